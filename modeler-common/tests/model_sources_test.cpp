/*
 * Runs the resolver of model files against small trees built on disk and compares the paths or the
 * error text it returns. The fixture builds a temporary root, points the home and configuration
 * variables into it and enters its `work` directory, so relative patterns in the tests start
 * there. Tests write files first, then call the resolver, since each call reads the tree and the
 * configuration as they stand at that moment. The tests at the end need no tree: they check the
 * joining and merging of lists, and the rendering of errors built by hand.
 */
#include "kestro/modeler/model_sources.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "test_support.hpp"

namespace kestro::modeler::model_sources_test {
namespace {

namespace fs = std::filesystem;

using Paths = std::vector<fs::path>;

// Changes the current directory of the whole process for the lifetime of the object, so two
// overlapping instances must end in reverse order of their creation.
class ScopedCwd {
 public:
  explicit ScopedCwd(const fs::path& dir) : old_(fs::current_path()) { fs::current_path(dir); }
  ~ScopedCwd() {
    // The overload taking an error code keeps a failed return, say to a directory that is gone,
    // from throwing out of the destructor.
    std::error_code ec;
    fs::current_path(old_, ec);
  }

 private:
  fs::path old_;
};

// A temporary tree with a home and a configuration directory of its own,
// entered as the current directory.
class ModelSources : public ::testing::Test {
 protected:
  // The root is canonical so that expected paths built from it equal the resolver's even where the
  // temporary directory is reached through a link. The comma expression creates `work/.git` before
  // `work` is entered; that directory is what makes `work` count as a repository, whose
  // `.gitignore` then applies.
  ModelSources()
      : root_(fs::canonical(dir_.path())),
        env_({{"HOME", (root_ / "home").string()},
              {"XDG_CONFIG_HOME", (root_ / "xdg").string()},
              {"USERPROFILE", std::nullopt},
              {"GIT_CONFIG_NOSYSTEM", std::optional<std::string>("1")},
              {"GIT_CONFIG_GLOBAL", std::nullopt}}),
        cwd_((fs::create_directories(root_ / "work/.git"), root_ / "work")) {}

  // Returns the absolute path. The unnamed stream closes at the end of its statement, so the
  // content is on disk on return, and a second call for the same path replaces the first content.
  fs::path write(const std::string& relative, const std::string& content = "x") {
    const fs::path path = root_ / relative;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  std::expected<Paths, ModelSourceError> resolve(std::vector<std::string> patterns,
                                                  std::vector<std::string> include = {},
                                                  std::vector<std::string> exclude = {},
                                                  std::optional<fs::path> config = std::nullopt) {
    return resolve_model_files({std::move(patterns), std::move(include), std::move(exclude), std::move(config)});
  }

  // The order of these members matters: each is initialized from those above it, and destruction
  // runs backwards, so the old current directory and environment return before the temporary tree
  // goes.
  TempDir dir_;
  fs::path root_;
  ScopedEnv env_;
  ScopedCwd cwd_;
};

// A success gives a fixed text instead of reaching for an error that is not there, so an
// unexpected success shows up as a plain mismatch.
std::string error_of(const std::expected<Paths, ModelSourceError>& result) {
  return result ? std::string("no error") : result.error().message();
}

TEST_F(ModelSources, DirectoryWalkLeavesOutHiddenAndIgnoredEntriesAndListsLinksAsThemselves) {
  const fs::path w = root_ / "work";
  write("work/.gitignore", "ignored.sysml\n");
  write("work/a.sysml");
  write("work/notes.txt");
  write("work/ignored.sysml");
  write("work/.hidden/h.sysml");
  write("work/.dot.kerml");
  write("work/sub/b.kerml");
  write("work/sub/B.SYSML");
  write("target/t.sysml");
  fs::create_symlink(root_ / "target/t.sysml", w / "l.sysml");
  fs::create_directory_symlink(root_ / "target", w / "linked-dir");

  auto found = resolve({"."});
  ASSERT_TRUE(found.has_value()) << error_of(found);
  // `sub/B.SYSML` is missing because the extension is compared with its case. The linked file
  // appears under the link's path, not its target's, and `linked-dir` is not entered, or
  // `linked-dir/t.sysml` would be here.
  EXPECT_EQ(*found, (Paths{w / "a.sysml", w / "l.sysml", w / "sub/b.kerml"}));

  // Outside a repository `.ignore` counts and `.gitignore` does not.
  write("plain/.ignore", "skip.sysml\n");
  // `plain` lies beside `work`, not below it, so `work/.git` does not make it part of a
  // repository.
  write("plain/.gitignore", "kept.sysml\n");
  write("plain/skip.sysml");
  write("plain/kept.sysml");
  found = resolve({(root_ / "plain").string()});
  ASSERT_TRUE(found.has_value()) << error_of(found);
  EXPECT_EQ(*found, (Paths{root_ / "plain/kept.sysml"}));
}

TEST_F(ModelSources, GlobWalkReadsNoIgnoreFiles) {
  const fs::path w = root_ / "work";
  write("work/.gitignore", "ignored.sysml\n");
  write("work/ignored.sysml");
  write("work/.h.sysml");
  write("work/x/.h.sysml");
  write("work/x/y/c.kerml");
  write("work/x/y/c.txt");
  write("work/.hidden/d.sysml");

  auto found = resolve({"*.sysml"});
  ASSERT_TRUE(found.has_value()) << error_of(found);
  // A leading `*` does not match a leading dot here, which leaves out `.h.sysml`.
  EXPECT_EQ(*found, (Paths{w / "ignored.sysml"}));

  found = resolve({"**/*.*ml"});
  ASSERT_TRUE(found.has_value()) << error_of(found);
  // The star after the consumed `/` of `**/` may begin with a dot, at any depth.
  EXPECT_EQ(*found, (Paths{w / ".h.sysml", w / "ignored.sysml", w / "x/.h.sysml", w / "x/y/c.kerml"}));
}

TEST_F(ModelSources, PathsNamedDirectlyAndTheOrderOfTheList) {
  const fs::path w = root_ / "work";
  write("work/notes.txt");
  write("work/b/c.sysml");
  write("work/b.sysml");
  auto found = resolve({"b.sysml", "b", "notes.txt", "./b.sysml"}, {(w / "b/c.sysml").string()});
  ASSERT_TRUE(found.has_value()) << error_of(found);
  // A file named directly needs no model extension, so `notes.txt` stays, and files reached twice
  // are listed once. Paths sort by component: `b` comes before `b.sysml`, while as plain strings
  // `b.sysml` would come first, `.` being less than `/`.
  EXPECT_EQ(*found, (Paths{w / "b/c.sysml", w / "b.sysml", w / "notes.txt"}));
}

TEST_F(ModelSources, ExclusionsRemoveFilesOfBothLists) {
  const fs::path w = root_ / "work";
  write("work/a.sysml");
  write("work/build/b.sysml");
  write("work/gen/build/c.sysml");
  write("work/inc/d.sysml");
  auto found = resolve({"."}, {"inc"}, {"build/"});
  ASSERT_TRUE(found.has_value()) << error_of(found);
  // `build/` removes the directory at any depth, `gen/build` included.
  EXPECT_EQ(*found, (Paths{w / "a.sysml", w / "inc/d.sysml"}));
  for (const std::string everything : {"./", "/"}) {
    found = resolve({"."}, {"inc"}, {everything});
    ASSERT_TRUE(found.has_value()) << error_of(found);
    EXPECT_EQ(*found, Paths{}) << everything;
  }
  // The 36 characters compared end inside "regex parse", which leaves the regex engine's own
  // wording out of the test.
  EXPECT_EQ(error_of(resolve({"."}, {}, {"[{]}"})).substr(0, 36), "invalid glob pattern [{]}: regex par");
}

TEST_F(ModelSources, MissingPathsFailWithTheirLabels) {
  const std::string cwd = (root_ / "work").string();
  struct Case {
    std::vector<std::string> patterns, include;
    std::string message;
  };
  // With two missing include entries the first is reported, but a malformed glob after a missing
  // entry is reported in its place.
  const std::vector<Case> cases = {
      // A positional miss fails at once, before any include entry.
      {{"models/x.sysml"}, {"also-missing.sysml"},
       "failed to canonicalize positional pattern models/x.sysml: No such file or directory (os error 2)"},
      // A missing include entry waits until every pattern was tried.
      {{}, {"nope.sysml", "gone/*.sysml"},
       "failed to canonicalize `include` entry nope.sysml from --include / plovik.include setting: No such file or "
       "directory (os error 2)"},
      {{}, {"nope.sysml", "[{]}"}, "invalid glob pattern [{]}: "},
      // A glob's missing walk root is a miss of the root's text.
      {{"gone/*.sysml"}, {}, "failed to canonicalize positional pattern gone/: No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    const std::string message = error_of(resolve(c.patterns, c.include));
    // Compares as many characters as the case states, so a case may give just the start of a
    // message.
    EXPECT_EQ(message.substr(0, c.message.size()), c.message);
  }
}

TEST_F(ModelSources, CallListsReplaceTheConfigurationsLists) {
  const fs::path w = root_ / "work";
  write("work/plovik.toml", "include = [\"cfg\"]\nexclude = [\"skip.sysml\"]\n");
  write("work/cfg/a.sysml");
  write("work/cfg/skip.sysml");
  write("work/call/b.sysml");
  write("work/call/skip.sysml");

  auto found = resolve({});
  ASSERT_TRUE(found.has_value()) << error_of(found);
  EXPECT_EQ(*found, (Paths{w / "cfg/a.sysml"}));

  // The two lists are replaced independently: the call's include displaces `cfg`, while the file's
  // exclude still removes `call/skip.sysml`.
  found = resolve({}, {"call"});
  ASSERT_TRUE(found.has_value()) << error_of(found);
  EXPECT_EQ(*found, (Paths{w / "call/b.sysml"}));

  // Now the file's include stays and its exclude is gone, which brings `cfg/skip.sysml` back.
  found = resolve({}, {}, {"a.sysml"});
  ASSERT_TRUE(found.has_value()) << error_of(found);
  EXPECT_EQ(*found, (Paths{w / "cfg/skip.sysml"}));

  write("work/plovik.toml", "include = [\"nope.sysml\"]\n");
  // An entry from the file is reported as an absolute path with the file's name; one from the call
  // is reported as it was given.
  EXPECT_EQ(error_of(resolve({})), "failed to canonicalize `include` entry " + (w / "nope.sysml").string() + " from " +
                                       (w / "plovik.toml").string() + ": No such file or directory (os error 2)");
  EXPECT_EQ(error_of(resolve({}, {"nope.sysml"})),
            "failed to canonicalize `include` entry nope.sysml from --include / plovik.include setting: No such file or "
            "directory (os error 2)");
}

TEST_F(ModelSources, ConfigurationFailuresAndTheUserWideLabel) {
  const fs::path w = root_ / "work";
  // Relative entries of the user-wide file start at the current directory, not at the file's own.
  write("xdg/plovik/plovik.toml", "include = [\"nope.sysml\", \"/abs/gone.sysml\"]\n");
  EXPECT_EQ(error_of(resolve({})), "failed to canonicalize `include` entry " + (w / "nope.sysml").string() +
                                       " from a user-wide plovik.toml configuration (no project-level plovik.toml was "
                                       "found): No such file or directory (os error 2)");

  write("work/plovik.toml", "include = \"lone\"\n");
  // The fixed text takes 57 characters and the path's first 13 make up the 70 compared; the
  // parser's details after it are not checked.
  EXPECT_EQ(error_of(resolve({})).substr(0, 70),
            "failed to canonicalize path plovik.toml: failed to parse " + (w / "plovik.toml").string().substr(0, 13));

  const fs::path missing = root_ / "none.toml";
  EXPECT_EQ(error_of(resolve({}, {}, {}, missing)),
            "failed to canonicalize path " + missing.string() + ": config file not found: " + missing.string());

  // An explicit file's entries are resolved against the current directory.
  write("other/explicit.toml", "include = [\"a.sysml\"]\n");
  write("work/a.sysml");
  // The malformed `work/plovik.toml` is still in place, so this success also shows that an
  // explicit file is read instead of it.
  auto found = resolve({}, {}, {}, root_ / "other/explicit.toml");
  ASSERT_TRUE(found.has_value()) << error_of(found);
  EXPECT_EQ(*found, (Paths{w / "a.sysml"}));
}

TEST(ModelSourceLists, IncludeEntriesAndMerging) {
  // Entries are joined as text: none of these paths has to exist, glob characters pass through,
  // and `~` is an ordinary name.
  EXPECT_EQ(resolve_include_entry("/p", "a/*.sysml"), "/p/a/*.sysml");
  EXPECT_EQ(resolve_include_entry("/", "a.sysml"), "/a.sysml");
  EXPECT_EQ(resolve_include_entry("/p", "/abs.sysml"), "/abs.sysml");
  EXPECT_EQ(resolve_include_entry("/p", "~/x.sysml"), "/p/~/x.sysml");
  EXPECT_EQ(merge_source_lists({"/m/b.sysml", "/m/b/c.sysml"}, {"/m/b/c.sysml", "/m/a.sysml"}),
            (Paths{"/m/a.sysml", "/m/b/c.sysml", "/m/b.sysml"}));
}

// Each failure of the resolution and of the walk under it, as one line:
// the file system's errors and the configuration's sit inside the text.
TEST(ModelSourceErrorText, Variants) {
  const IoError enoent = IoError::from_errno(ENOENT);
  const std::string gone = "No such file or directory (os error 2)";
  const std::string collect = "failed to collect sysml and kerml files for directory /m: ";
  // Offset 7 counts from zero: `(?s)(?:` fills 0 to 6, so it points at the `[` of the glob inside
  // its wrapping.
  const RegexError refused = RegexError::Refused{"syntax error", 7, "(?s)(?:[)"};
  const std::pair<ModelSourceError, std::string> cases[] = {
      {ModelSourceError::CollectDirectory{"/m", enoent}, collect + gone},
      {ModelSourceError::WalkDirectory{"/m", WalkError::ReadDir{"/m/a", enoent}},
       collect + "failed to read directory /m/a: " + gone},
      {ModelSourceError::WalkDirectory{"/m", WalkError::FileType{"/m/a", enoent}},
       collect + "failed to read file type of /m/a: " + gone},
      {ModelSourceError::WalkDirectory{"/m", WalkError::ReadIgnoreFile{FsIoError::ReadFile{"/m/.ignore", enoent}}},
       collect + FsIoError(FsIoError::ReadFile{"/m/.ignore", enoent}).message()},
      {ModelSourceError::FileType{"/m/a", enoent}, "failed to get file type for path /m/a: " + gone},
      {ModelSourceError::CanonicalizePath{"/m/a", enoent}, "failed to canonicalize path /m/a: " + gone},
      {ModelSourceError::LoadConfig{"/m/p.toml", ConfigError::NotFound{"/m/p.toml"}},
       "failed to canonicalize path /m/p.toml: config file not found: /m/p.toml"},
      {ModelSourceError::Canonicalize{"positional pattern x", enoent}, "failed to canonicalize positional pattern x: " + gone},
      {ModelSourceError::InvalidGlob{GlobError::InvalidExpression{"[", refused}},
       "invalid glob pattern [: regex parse error: syntax error at offset 7 of `(?s)(?:[)`"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(render_error_chain(error), text) << error.index();
}

}  // namespace
}  // namespace kestro::modeler::model_sources_test
