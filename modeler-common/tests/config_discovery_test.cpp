/*
 * Checks which configuration files are read for a directory, in what order they are merged and
 * where the upward search stops. Each tree is a temporary directory that serves as current
 * directory and holds HOME, and every file written through it puts its own path into `exclude`.
 * Because merging appends exclude lists, the merged list is a trace of the files read, and
 * comparing one record checks both selection and order. Explicit loading and the project search
 * through symbolic links use the same tree.
 */
#include "kestro/modeler/config_discovery.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "paths_test_support.hpp"
#include "config_test_support.hpp"
#include "test_support.hpp"

namespace kestro::modeler::config_discovery_test {
namespace {

namespace fs = std::filesystem;
using toml::Value;
using Strings = std::vector<std::string>;

// A temporary tree that is the current directory, with HOME at `home/`.
// Every file written there names itself in `exclude`, so the merged list
// shows which files were read, in order.
class ConfigTree {
 public:
  // An absent argument unsets its variable, while an empty home leaves HOME set but empty.
  // USERPROFILE points at a directory in which no test writes a file, so a lookup there would find
  // nothing.
  explicit ConfigTree(std::optional<std::string> xdg = std::nullopt, std::optional<std::string> home = "home")
      : env_({{"HOME", home ? std::optional(subst(*home)) : std::nullopt},
              {"XDG_CONFIG_HOME", xdg ? std::optional(subst(*xdg)) : std::nullopt},
              {"USERPROFILE", (root_.path() / "profile").string()}}) {}

  fs::path path(const std::string& rel) const { return root_.path() / rel; }
  // A file named by its path relative to the tree, holding `exclude = [rel]`
  // and then `extra`.
  void file(const std::string& rel, const std::string& extra = "") const {
    fs::create_directories(path(rel).parent_path());
    // The `exclude` line comes first because `extra` may open a table such as `[viz.t]`, and a key
    // written after that header would belong to the table.
    std::ofstream(path(rel)) << "exclude = ['" << rel << "']\n" << extra;
  }
  void dir(const std::string& rel) const { fs::create_directories(path(rel)); }

 private:
  // `{tmp}` stands for the tree's root.
  std::string subst(std::string text) const {
    // `{tmp}` is replaced in place, so the odd spelling in `{tmp}/home//.config/.` survives. A
    // plain `xdg` becomes an absolute path in the tree; an absolute path, an empty text and the
    // word `rel` stay as they are, the last one to give a relative value.
    if (auto at = text.find("{tmp}"); at != std::string::npos) text.replace(at, 5, root_.path().string());
    else if (!text.empty() && text[0] != '/' && text != "rel") text = (root_.path() / text).string();
    return text;
  }
  // The order of these three members matters: the other two are built from root_'s path, and being
  // destroyed in reverse order they are gone before the directory is.
  TempDir root_;
  ScopedCwd cwd_{root_.path()};
  ScopedEnv env_;
};

constexpr const char* kHomeFile = "home/.config/plovik/plovik.toml";
constexpr const char* kXdgFile = "xdg/plovik/plovik.toml";

// The project fields default to none, which is what user-wide files alone must give.
struct Found {
  Found(PlovikConfig c, std::optional<std::string> file = std::nullopt, std::optional<std::string> dir = std::nullopt)
      : config(std::move(c)), project_file(std::move(file)), project_dir(std::move(dir)) {}
  PlovikConfig config;
  std::optional<std::string> project_file;  // relative to the tree
  std::optional<std::string> project_dir;
};

TEST(DiscoverConfig, ReadsUserWideProjectAndPersonalFilesInOrder) {
  struct Case {
    std::string name;
    std::optional<std::string> xdg;  // XDG_CONFIG_HOME: a tree path, `{tmp}…` or "rel" (relative)
    std::vector<std::pair<std::string, std::string>> files;
    std::vector<std::string> dirs;
    std::optional<Found> expected;
    // A case that stops before this member gets `home`. An empty HOME differs from an unset one:
    // the second file is then looked up as `.config/plovik/plovik.toml` from the current
    // directory, which is the tree itself, while an unset HOME gives no second file.
    std::optional<std::string> home = "home";  // HOME, a tree path; none unsets it
  };
  // When both user-wide files set `std`, the HOME-based one wins because it is read later, and
  // `kestro-dir` from the first survives. A `.git` or lock file in `proj/sub` hides the file in
  // `proj`, but `proj/.git` does not hide the file beside it, so a directory's own files are
  // looked at before its marker ends the walk. In the viz case table `t` gains `c` beside `a`,
  // while table `u` is replaced by a string.
  const std::vector<Case> cases = {
      {"nothing anywhere", std::nullopt, {}, {"proj/sub"}, std::nullopt},
      {"only a user-wide file, read once",
       std::nullopt,
       {{kHomeFile, ""}},
       {"proj/sub"},
       Found{config().exclude(Strings{kHomeFile})}},
      {"XDG elsewhere: both read, the HOME-based one second",
       "xdg",
       {{kXdgFile, "std = 'xdg'\nkestro-dir = 'k'\n"}, {kHomeFile, "std = 'home'\n"}},
       {"proj/sub"},
       Found{config().exclude(Strings{kXdgFile, kHomeFile}).std_dir("home").kestro_dir("k")}},
      {"XDG naming HOME/.config in other spelling: read once",
       "{tmp}/home//.config/.",
       {{kHomeFile, ""}},
       {"proj/sub"},
       Found{config().exclude(Strings{kHomeFile})}},
      {"relative XDG ignored", "rel", {{"rel/plovik/plovik.toml", ""}, {kHomeFile, ""}}, {"proj/sub"},
       Found{config().exclude(Strings{kHomeFile})}},
      {"empty HOME taken as it stands for the second file",
       "xdg",
       {{kXdgFile, ""}, {".config/plovik/plovik.toml", ""}},
       {"proj/sub"},
       Found{config().exclude(Strings{kXdgFile, ".config/plovik/plovik.toml"})},
       ""},
      {"HOME unset: only the configuration directory's file",
       "xdg",
       {{kXdgFile, ""}, {kHomeFile, ""}},
       {"proj/sub"},
       Found{config().exclude(Strings{kXdgFile})},
       std::nullopt},
      {"project file and the personal file beside it",
       std::nullopt,
       {{"proj/plovik.toml", "std = 'p'\nkestro-dir = 'p'\n"}, {"proj/plovik.user.toml", "std = 'u'\n"}},
       {"proj/sub"},
       Found{config().exclude(Strings{"proj/plovik.toml", "proj/plovik.user.toml"}).std_dir("u").kestro_dir("p"),
             "proj/plovik.toml",
             "proj"}},
      {"a lone personal file is the project file",
       std::nullopt,
       {{"proj/plovik.user.toml", ""}},
       {"proj/sub"},
       Found{config().exclude(Strings{"proj/plovik.user.toml"}), "proj/plovik.user.toml", "proj"}},
      {"all four, in order",
       "xdg",
       {{kXdgFile, ""}, {kHomeFile, ""}, {"proj/plovik.toml", ""}, {"proj/plovik.user.toml", ""}},
       {"proj/sub"},
       Found{config().exclude(Strings{kXdgFile, kHomeFile, "proj/plovik.toml", "proj/plovik.user.toml"}),
             "proj/plovik.toml",
             "proj"}},
      {"a .git directory stops the walk", std::nullopt, {{"proj/plovik.toml", ""}}, {"proj/sub/.git"}, std::nullopt},
      {"a .git file stops the walk",
       std::nullopt,
       {{"proj/plovik.toml", ""}, {"proj/sub/.git", ""}},
       {},
       std::nullopt},
      {"a lock file stops the walk",
       std::nullopt,
       {{"proj/plovik.toml", ""}, {"proj/sub/kestro-lock.toml", ""}},
       {},
       std::nullopt},
      {"a repository's own file is found",
       std::nullopt,
       {{"proj/plovik.toml", ""}},
       {"proj/.git", "proj/sub"},
       Found{config().exclude(Strings{"proj/plovik.toml"}), "proj/plovik.toml", "proj"}},
      {"a directory named plovik.toml is passed over",
       std::nullopt,
       {{"proj/plovik.toml", ""}},
       {"proj/sub/plovik.toml"},
       Found{config().exclude(Strings{"proj/plovik.toml"}), "proj/plovik.toml", "proj"}},
      {"an empty include in the project replaces the user's",
       std::nullopt,
       {{kHomeFile, "include = ['a.sysml']\n"}, {"proj/plovik.toml", "include = []\n"}},
       {"proj/sub"},
       Found{config().include(Strings{}).exclude(Strings{kHomeFile, "proj/plovik.toml"}), "proj/plovik.toml", "proj"}},
      {"viz merged at every depth",
       std::nullopt,
       {{kHomeFile, "[viz.t]\na = 1\n[viz.u]\nk = 1\n"}, {"proj/plovik.toml", "[viz.t]\nc = 2\n[viz]\nu = 's'\n"}},
       {"proj/sub"},
       Found{config()
                 .exclude(Strings{kHomeFile, "proj/plovik.toml"})
                 .viz(TomlTable{{"t", Value::table({{"a", Value::integer(1)}, {"c", Value::integer(2)}})},
                                {"u", Value::string("s")}}),
             "proj/plovik.toml",
             "proj"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh tree for each case keeps the files of one from being found by the next.
    ConfigTree tree(c.xdg, c.home);
    for (const auto& d : c.dirs) tree.dir(d);
    for (const auto& [rel, extra] : c.files) tree.file(rel, extra);
    const auto got = discover_config(tree.path("proj/sub"));
    ASSERT_TRUE(got.has_value()) << got.error().message();
    // There are two layers: the outer one tells a failed read from success, the inner one whether
    // any file was found. This check also guards the double dereference below.
    ASSERT_EQ(got->has_value(), c.expected.has_value());
    if (!c.expected) continue;
    const DiscoveredConfig& found = **got;
    EXPECT_EQ(found.config, c.expected->config);
    // Expected paths are kept relative because the temporary root is known only while the test
    // runs.
    auto in_tree = [&](const std::optional<std::string>& rel) {
      return rel ? std::optional(tree.path(*rel)) : std::nullopt;
    };
    EXPECT_EQ(found.project_file, in_tree(c.expected->project_file));
    EXPECT_EQ(found.project_dir, in_tree(c.expected->project_dir));
  }
}

// All three files are present and well formed before one is overwritten, so the error has to come
// from that one, and the two good files must not be returned in its place.
TEST(DiscoverConfig, AnyBrokenFileFailsTheWholeDiscovery) {
  struct Case {
    std::string broken;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {kHomeFile, "failed to parse "},
      {"proj/plovik.toml", "failed to parse "},
      {"proj/plovik.user.toml", "failed to read "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.broken);
    ConfigTree tree;
    tree.file(kHomeFile);
    tree.file("proj/plovik.toml");
    tree.file("proj/plovik.user.toml");
    tree.dir("proj/sub");
    // The byte 0xff occurs nowhere in UTF-8, so that file fails while it is read as text. The
    // other content is valid TOML with a wrong type for `include`, which is reported as a parse
    // failure.
    const std::string bytes = c.reason == "failed to read " ? "std = '\xff'\n" : "include = 'x'\n";
    std::ofstream(tree.path(c.broken), std::ios::trunc) << bytes;
    const auto got = discover_config(tree.path("proj/sub"));
    ASSERT_FALSE(got.has_value());
    // Searching backwards from position 0 can match only at the start, so this is a prefix test;
    // the detail after the colon is left open.
    EXPECT_EQ(got.error().message().rfind(c.reason + tree.path(c.broken).string() + ": ", 0), 0u)
        << got.error().message();
  }
}

// The user-wide file and the personal file beside the named one are decoys: discovery would merge
// both, but here `exclude` may hold the named file alone.
TEST(LoadExplicitConfig, ReadsTheNamedFileAlone) {
  ConfigTree tree;
  tree.file(kHomeFile);
  tree.file("proj/plovik.toml", "std = 'lib'\n");
  tree.file("proj/plovik.user.toml");
  const auto got = load_explicit_config(tree.path("proj/plovik.toml"));
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(got->config, (PlovikConfig(config().exclude(Strings{"proj/plovik.toml"}).std_dir("lib"))));
  EXPECT_EQ(got->project_file, tree.path("proj/plovik.toml"));
  // Unlike discovery, which would report `proj`, an explicit file sets no project directory.
  EXPECT_EQ(got->project_dir, std::nullopt);
}

TEST(LoadExplicitConfig, AMissingFileFailsEvenWhereOneWouldBeDiscovered) {
  ConfigTree tree;
  tree.file("proj/plovik.toml");
  // The relative path is looked up from the tree, which is the current directory, and the message
  // repeats it as given. The existing `proj/plovik.toml` must not be used instead.
  const auto got = load_explicit_config("proj/other.toml");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "config file not found: proj/other.toml");
  // A directory does exist, so it gives a read failure and not the message for a missing file.
  const auto broken = load_explicit_config(tree.path("proj"));
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().message(), "failed to read " + tree.path("proj").string() + ": Is a directory (os error 21)");
}

TEST(FindProjectConfig, FollowsLinksToRegularFiles) {
  ConfigTree tree;
  tree.file("real.toml");
  tree.dir("proj/sub");
  fs::create_symlink(tree.path("real.toml"), tree.path("proj/plovik.toml"));
  fs::create_symlink(tree.path("nowhere"), tree.path("proj/sub/plovik.toml"));  // dangling: passed over
  // The walk starts in `proj/sub` and moves up past the dangling link there; the result names the
  // link in `proj`, not its target.
  EXPECT_EQ(find_project_config(tree.path("proj/sub")), tree.path("proj/plovik.toml"));
}

}  // namespace
}  // namespace kestro::modeler::config_discovery_test
