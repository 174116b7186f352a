// Start-up of a command-line run: the configuration files and their order,
// the user configuration directory, the context found from the current
// directory, and the environment a command gets.
#include "kestro/cli/run/startup.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestro/commands/lock/lock_setup.hpp"
#include "kestro/commands/lock/sync.hpp"
#include "kestro/commands/lock/sync_environment.hpp"
#include "kestro/commands/place.hpp"
#include "test_support.hpp"

namespace kestro::cli::cli_startup_test {

using commands::get_or_create_env;

namespace {

namespace fs = std::filesystem;

// Each call yields a complete `[[index]]` table, so joined results form one TOML array with the
// entries in that order.
std::string index_entry(std::string_view url) { return fmt::format("[[index]]\nurl = \"{}\"\n", url); }

// Keeps order and repeats, so comparing the result checks both the precedence of the files and
// that no entry is dropped.
std::vector<std::string> urls(const model::Config& config) {
  std::vector<std::string> out;
  for (const auto& entry : config.index) out.push_back(entry.url);
  return out;
}

// A home with a user file, a project with its file and an explicit file.
class ConfigFiles : public ::testing::Test {
 protected:
  // The explicit file repeats the user file's URL on purpose: a merge that removed duplicates
  // would give a shorter list.
  void SetUp() override {
    write_text(home() / ".config" / "kestro" / "kestro.toml", index_entry("https://user"));
    write_text(project() / "kestro.toml", index_entry("https://project"));
    write_text(explicit_file(), index_entry("https://explicit") + index_entry("https://user"));
  }
  fs::path home() const { return dir_.path() / "home"; }
  fs::path project() const { return dir_.path() / "proj"; }
  fs::path explicit_file() const { return dir_.path() / "explicit.toml"; }

  TempDir dir_;
  // Must stay below `dir_`: members are initialized in order of declaration, and this one reads
  // the directory's path. `XDG_CONFIG_HOME` is unset so that the user file is looked up under the
  // temporary `HOME`, not in the configuration of whoever runs the tests.
  ScopedEnv env_{{{"HOME", (dir_.path() / "home").string()}, {"XDG_CONFIG_HOME", std::nullopt}}};
};

TEST_F(ConfigFiles, ExplicitThenUserThenProjectNothingDeduplicated) {
  auto config = load_run_config(false, explicit_file().string(), project(), dir_.path());
  ASSERT_TRUE(config) << config.error().message();
  EXPECT_EQ(urls(*config),
            (std::vector<std::string>{"https://explicit", "https://user", "https://user", "https://project"}));
}

TEST_F(ConfigFiles, ProjectFileFromTheCurrentDirectoryWithoutAProject) {
  // With no project root given, the current directory stands in for it. The second load starts one
  // level up, where there is no `kestro.toml`, and so leaves just the user entry: subdirectories
  // are not searched.
  auto config = load_run_config(false, std::nullopt, std::nullopt, project());
  ASSERT_TRUE(config);
  EXPECT_EQ(urls(*config), (std::vector<std::string>{"https://user", "https://project"}));
  auto elsewhere = load_run_config(false, std::nullopt, std::nullopt, dir_.path());
  ASSERT_TRUE(elsewhere);
  EXPECT_EQ(urls(*elsewhere), (std::vector<std::string>{"https://user"}));
}

TEST_F(ConfigFiles, NoConfigKeepsOnlyTheExplicitFile) {
  auto config = load_run_config(true, explicit_file().string(), project(), dir_.path());
  ASSERT_TRUE(config);
  EXPECT_EQ(urls(*config), (std::vector<std::string>{"https://explicit", "https://user"}));
  auto none = load_run_config(true, std::nullopt, project(), dir_.path());
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->index.empty());
}

TEST_F(ConfigFiles, AMissingOrDirectoryExplicitFileIsEmpty) {
  // A path that does not exist and one that is a directory both load as an empty configuration
  // instead of an error. The flag is true so that no other file can add entries.
  for (const fs::path& path : {dir_.path() / "absent.toml", dir_.path()}) {
    auto config = load_run_config(true, path.string(), project(), dir_.path());
    ASSERT_TRUE(config) << path;
    EXPECT_TRUE(config->index.empty());
  }
}

TEST_F(ConfigFiles, ABrokenFileNamesItself) {
  // This is valid TOML with a number where a string is needed, so it is the conversion that fails.
  // Only the start of the message is compared, as the rest is the parser's own wording.
  write_text(project() / "kestro.toml", "[[index]]\nurl = 3\n");
  auto config = load_run_config(false, std::nullopt, project(), dir_.path());
  ASSERT_FALSE(config);
  EXPECT_TRUE(config.error().message().starts_with(
      fmt::format("failed to deserialize TOML file `{}`: ", (project() / "kestro.toml").string())));
}

TEST(UserConfigFile, XdgWhenAbsoluteElseHomeEmptyHomeIsUnset) {
  {
    ScopedEnv env({{"XDG_CONFIG_HOME", "/xdg"}, {"HOME", "/home/u"}});
    EXPECT_EQ(user_config_file(), fs::path("/xdg/kestro/kestro.toml"));
  }
  {
    // A relative `XDG_CONFIG_HOME` is passed over as if it were unset, and the path is built from
    // `HOME` and `.config`.
    ScopedEnv env({{"XDG_CONFIG_HOME", "relative"}, {"HOME", "/home/u"}});
    EXPECT_EQ(user_config_file(), fs::path("/home/u/.config/kestro/kestro.toml"));
  }
  {
    // An empty HOME is an unset one: the account's home directory.
    ScopedEnv env({{"XDG_CONFIG_HOME", std::nullopt}, {"HOME", std::nullopt}});
    // Taken while `HOME` is unset, before the nested scope makes it empty, so that the two results
    // can be compared. The later check that it holds a value matters: two empty optionals would
    // also be equal.
    const std::optional<fs::path> unset = user_config_file();
    ScopedEnv empty({{"HOME", std::string()}});
    EXPECT_EQ(user_config_file(), unset);
    ASSERT_TRUE(unset);
    EXPECT_NE(unset->string(), "/.config/kestro/kestro.toml");
  }
  {
    // The byte 0xff can't occur in UTF-8. An absolute path that is not UTF-8 gives no file at all;
    // it does not fall back to `HOME`, although that is usable here.
    ScopedEnv env({{"XDG_CONFIG_HOME", "/xdg/\xff"}, {"HOME", "/home/u"}});
    EXPECT_EQ(user_config_file(), std::nullopt);
  }
}

// A workspace holding a project with a subdirectory.
class StartupTree : public ::testing::Test {
 protected:
  // Starts as a lone project without an environment. Tests call `make_workspace` when they want
  // the workspace around it, so one test can look at the same tree both ways.
  void SetUp() override {
    write_text(project() / ".project.json", R"({"name":"p","version":"1.0.0","usage":[]})");
    fs::create_directories(project() / "sub");
  }
  void make_workspace() {
    write_text(dir_.path() / ".workspace.json", R"({"projects":[{"path":"proj","iris":[]}]})");
  }
  fs::path project() const { return dir_.path() / "proj"; }
  // The environment a command in `place` installs into once it holds the
  // place's environment directory, as the sync does; none after a failure.
  static std::optional<env::LocalDirectoryEnv> held_env(commands::Place& place) {
    // The directory is held first, since the environment is created or returned through that hold.
    // Failures use `ADD_FAILURE` and an empty result because the `ASSERT_` macros need a function
    // that returns void.
    auto held = commands::hold_environment(place);
    if (!held) {
      ADD_FAILURE() << held.error().message();
      return std::nullopt;
    }
    // Moves the environment out of `place`, so callers must not read `place.environment`
    // afterwards; they discover the place again instead.
    auto environment = get_or_create_env(std::move(place.environment), *held);
    if (!environment) {
      ADD_FAILURE() << environment.error().message();
      return std::nullopt;
    }
    return std::move(*environment);
  }

  TempDir dir_;
};

TEST_F(StartupTree, EnvironmentOfTheProjectRootThenOfTheWorkspace) {
  auto context = discover_run_place(project() / "sub");
  ASSERT_TRUE(context) << context.error()->message();
  ASSERT_TRUE(context->project);
  EXPECT_EQ(context->project->project_path, project());
  EXPECT_FALSE(context->workspace);
  EXPECT_FALSE(context->environment);

  auto made = held_env(*context);
  ASSERT_TRUE(made);
  auto found = discover_run_place(project() / "sub");
  ASSERT_TRUE(found && found->environment);
  // The stored path has its symbolic links resolved, so the expected one must be canonical too, or
  // a linked temporary directory would fail the comparison.
  EXPECT_EQ(found->environment->environment_path, fs::canonical(project() / ".kestro"));

  // Inside a workspace only the workspace's `.kestro` counts.
  make_workspace();
  // The project's own `.kestro` from the steps above is still on disk, which makes the missing
  // environment below meaningful: it is ignored, not absent.
  auto in_workspace = discover_run_place(project() / "sub");
  ASSERT_TRUE(in_workspace) << in_workspace.error()->message();
  ASSERT_TRUE(in_workspace->workspace);
  EXPECT_FALSE(in_workspace->environment);
  auto created = held_env(*in_workspace);
  ASSERT_TRUE(created);
  EXPECT_EQ(created->environment_path, fs::canonical(dir_.path() / ".kestro"));
}

// One rule per kind of command: `kestro env` alone makes the project's own
// environment, every other command the workspace's.
TEST_F(StartupTree, EnvironmentHomesAndAPlaceThatNeedsAProject) {
  make_workspace();
  auto place = commands::discover_place(project() / "sub");
  ASSERT_TRUE(place);
  using commands::EnvHome;
  EXPECT_EQ(commands::environment_dir(EnvHome::WorkspaceFirst, place->workspace, place->project, dir_.path()),
            place->workspace->root / ".kestro");
  EXPECT_EQ(commands::environment_dir(EnvHome::ProjectFirst, place->workspace, place->project, dir_.path()),
            project() / ".kestro");
  // Without a project, `ProjectFirst` still yields a directory and does not fail.
  EXPECT_EQ(commands::environment_dir(EnvHome::ProjectFirst, place->workspace, std::nullopt, dir_.path()),
            dir_.path() / ".kestro");

  // Outside any project the place is found, unless one is needed.
  const fs::path outside = dir_.path() / "elsewhere";
  // This directory lies under the workspace root but outside its one listed project, so being
  // within a workspace does not satisfy `ProjectNeed::Required`.
  fs::create_directories(outside);
  EXPECT_TRUE(commands::discover_place(outside));
  auto needed = commands::discover_place(outside, commands::ProjectNeed::Required);
  ASSERT_FALSE(needed);
  EXPECT_TRUE(needed.error().holds<commands::PlaceError::NoProjectAround>());
  EXPECT_EQ(render_error_chain(needed.error()),
            "`" + outside.string() +
                "` is not inside a project - neither it nor any of its parent directories contain a SysML v2 or KerML "
                "project");
}

// A directory without `env.toml` (as the environment's hold makes it) is no
// environment yet: one starts in it. An `env.toml` there is never
// overwritten.
TEST_F(StartupTree, AnExistingDirectoryIsNoEnvironmentAndEnvTomlIsNotOverwritten) {
  // An empty `.kestro` made in advance must be neither taken for an environment nor an obstacle to
  // creating one.
  fs::create_directories(project() / ".kestro");
  auto context = discover_run_place(project());
  ASSERT_TRUE(context);
  EXPECT_FALSE(context->environment);
  auto made = held_env(*context);
  ASSERT_TRUE(made);
  EXPECT_TRUE(fs::is_regular_file(project() / ".kestro" / "env.toml"));
  auto hold = commands::hold_environment_tree(project() / ".kestro");
  ASSERT_TRUE(hold) << hold.error().message();
  // Passing no environment claims that none was found, while `env.toml` now exists. Creation has
  // to refuse then, or it would replace the record of what is installed.
  auto again = get_or_create_env(std::nullopt, *hold);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), fmt::format("refusing to overwrite `{}`", (project() / ".kestro").string()));
}

// A found environment is returned as it is, writing through the hold's
// tree; nothing is created, there or anywhere else.
TEST_F(StartupTree, AFoundEnvironmentIsReturnedAndNothingIsCreated) {
  auto hold = commands::hold_environment_tree(dir_.path() / ".kestro");
  ASSERT_TRUE(hold) << hold.error().message();
  auto first = get_or_create_env(std::nullopt, *hold);
  ASSERT_TRUE(first);
  // The bytes are kept so that the second call can be shown to leave the file unchanged, not
  // merely present.
  const std::string text = read_bytes(dir_.path() / ".kestro" / "env.toml");
  auto again = get_or_create_env(std::move(*first), *hold);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->environment_path, fs::canonical(dir_.path() / ".kestro"));
  // The returned environment shares the hold's own tree, compared here by equality, and not one
  // opened separately for the same path.
  EXPECT_EQ(again->tree, hold->tree);
  EXPECT_EQ(read_bytes(dir_.path() / ".kestro" / "env.toml"), text);
  EXPECT_FALSE(fs::exists(project() / ".kestro"));
}

TEST(CurrentDir, IsTheProcessDirectoryWhenUtf8) {
  auto cwd = current_dir_utf8();
  ASSERT_TRUE(cwd);
  EXPECT_EQ(*cwd, fs::current_path());

  TempDir dir;
  const fs::path odd = dir.path() / "\xff";
  // The name is a single byte that is not valid UTF-8, which needs a file system that takes
  // arbitrary bytes in names.
  fs::create_directory(odd);
  const fs::path before = fs::current_path();
  // The current directory belongs to the whole process, so it is put back before any assertion: a
  // failing `ASSERT_` returns early and would leave later tests inside a directory that is about
  // to be removed.
  fs::current_path(odd);
  auto refused = current_dir_utf8();
  fs::current_path(before);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message().starts_with("failed to get path to current directory:\n  "))
      << refused.error().message();
}

}  // namespace
}  // namespace kestro::cli::cli_startup_test
