#include "kestro/utils/git_config.hpp"

#include <array>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/process.hpp"
#include "test_support.hpp"

namespace kestro::git_config_test {
namespace {

namespace fs = std::filesystem;

// The variables that choose git's configuration files (and GIT_DIR, so
// that git run beside us reads no repository).
constexpr std::array kChoosers = {"HOME", "XDG_CONFIG_HOME", "GIT_CONFIG_GLOBAL", "GIT_CONFIG_SYSTEM",
                                  "GIT_CONFIG_NOSYSTEM", "GIT_DIR"};
constexpr std::array kKeys = {"core.sshCommand", "core.excludesFile"};

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A file that sets each key of `values` to its value.
std::string config_text(const std::map<std::string, std::string>& values) {
  std::string text = "[core]\n";
  for (const auto& [name, value] : values) text += "\t" + name + " = " + value + "\n";
  return text;
}

// The environment of a case: the current one with every chooser replaced by
// the case's own (unset where the case leaves it out, empty where it says so).
std::vector<std::string> environment_of(const std::map<std::string, std::string>& vars) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry(*e);
    const std::string name = entry.substr(0, entry.find('='));
    bool chooser = false;
    for (const char* c : kChoosers) chooser = chooser || name == c;
    if (!chooser) env.push_back(entry);
  }
  for (const auto& [name, value] : vars) env.push_back(name + "=" + value);
  return env;
}

// git's own answer for `key` under `env`, run outside any repository.
std::optional<std::string> git_answer(const fs::path& outside, const std::string& key,
                                      const std::vector<std::string>& env) {
  auto result = testing::run_command({"git", "-C", outside.string(), "config", "--get", key}, env);
  if (result.status != 0) return std::nullopt;
  if (result.out.ends_with('\n')) result.out.pop_back();
  return result.out;
}

// Each file of the tree sets the keys to its own name, some only one of
// them, so that the answer names the file that won; the answer agrees with
// git's under the same environment.
TEST(GitConfig, ReadsTheFilesGitReadsUnderEachEnvironment) {
  TempDir tmp;
  const fs::path root = tmp.path();
  const std::string home = (root / "home").string(), xdg = (root / "xdg").string();
  const std::string system = (root / "system").string(), global = (root / "global").string();
  write(root / "system", config_text({{"sshCommand", "system"}, {"excludesFile", "system"}}));
  write(root / "home/.config/git/config", config_text({{"sshCommand", "home-xdg"}}));
  write(root / "home/.gitconfig", config_text({{"sshCommand", "gitconfig"}}));
  write(root / "xdg/git/config", config_text({{"excludesFile", "xdg"}}));
  write(root / "global", config_text({{"sshCommand", "global"}}));
  fs::create_directories(root / "outside");

  struct Case {
    const char* what;
    std::map<std::string, std::string> env;
    std::optional<std::string> ssh_command, excludes_file;
    bool git_refuses = false;  // git stops on the environment itself
  };
  const std::vector<Case> cases = {
      {"the system's file, then ~/.config/git/config, then ~/.gitconfig",
       {{"HOME", home}, {"GIT_CONFIG_SYSTEM", system}}, "gitconfig", "system"},
      {"XDG_CONFIG_HOME in place of ~/.config",
       {{"HOME", home}, {"GIT_CONFIG_SYSTEM", system}, {"XDG_CONFIG_HOME", xdg}}, "gitconfig", "xdg"},
      {"an empty XDG_CONFIG_HOME counts as unset",
       {{"HOME", home}, {"GIT_CONFIG_SYSTEM", system}, {"XDG_CONFIG_HOME", ""}}, "gitconfig", "system"},
      {"GIT_CONFIG_GLOBAL in place of both user files",
       {{"HOME", home}, {"GIT_CONFIG_SYSTEM", system}, {"XDG_CONFIG_HOME", xdg}, {"GIT_CONFIG_GLOBAL", global}},
       "global", "system"},
      {"GIT_CONFIG_GLOBAL naming no file: no user file",
       {{"HOME", home}, {"GIT_CONFIG_SYSTEM", system}, {"GIT_CONFIG_GLOBAL", root.string() + "/none"}}, "system",
       "system"},
      {"an empty GIT_CONFIG_GLOBAL: no user file",
       {{"HOME", home}, {"GIT_CONFIG_SYSTEM", system}, {"XDG_CONFIG_HOME", xdg}, {"GIT_CONFIG_GLOBAL", ""}},
       "system", "system"},
      {"GIT_CONFIG_NOSYSTEM true",
       {{"HOME", home}, {"GIT_CONFIG_SYSTEM", system}, {"GIT_CONFIG_NOSYSTEM", "1"}}, "gitconfig", std::nullopt},
      {"GIT_CONFIG_NOSYSTEM as a word",
       {{"GIT_CONFIG_SYSTEM", system}, {"GIT_CONFIG_NOSYSTEM", "yes"}}, std::nullopt, std::nullopt},
      {"GIT_CONFIG_NOSYSTEM false", {{"GIT_CONFIG_SYSTEM", system}, {"GIT_CONFIG_NOSYSTEM", "0"}}, "system", "system"},
      {"GIT_CONFIG_NOSYSTEM false as a word",
       {{"GIT_CONFIG_SYSTEM", system}, {"GIT_CONFIG_NOSYSTEM", "off"}}, "system", "system"},
      {"an empty GIT_CONFIG_NOSYSTEM is false",
       {{"GIT_CONFIG_SYSTEM", system}, {"GIT_CONFIG_NOSYSTEM", ""}}, "system", "system"},
      {"a GIT_CONFIG_NOSYSTEM that is no boolean leaves the system's file out",
       {{"GIT_CONFIG_SYSTEM", system}, {"GIT_CONFIG_NOSYSTEM", "maybe"}}, std::nullopt, std::nullopt, true},
      {"an empty GIT_CONFIG_SYSTEM: no system file",
       {{"HOME", home}, {"GIT_CONFIG_SYSTEM", ""}, {"XDG_CONFIG_HOME", xdg}}, "gitconfig", "xdg"},
      {"no HOME: XDG_CONFIG_HOME still read",
       {{"GIT_CONFIG_SYSTEM", system}, {"XDG_CONFIG_HOME", xdg}}, "system", "xdg"},
      {"an empty HOME names no home",
       {{"HOME", ""}, {"GIT_CONFIG_SYSTEM", system}}, "system", "system"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::map<std::string, std::optional<std::string>> scoped;
    for (const char* name : kChoosers) scoped[name] = std::nullopt;
    for (const auto& [name, value] : c.env) scoped[name] = value;
    ScopedEnv env(scoped);
    EXPECT_EQ(git_config_value("core.sshCommand"), c.ssh_command);
    EXPECT_EQ(git_config_value("core.excludesFile"), c.excludes_file);
    if (c.git_refuses) continue;
    for (const char* key : kKeys) {
      SCOPED_TRACE(key);
      EXPECT_EQ(git_config_value(key), git_answer(root / "outside", key, environment_of(c.env)));
    }
  }
}

// A repository's own file, when the caller names it, is read after the
// user's; without it, what the repository sets is never seen.
TEST(GitConfig, ReadsARepositorysFileOnlyWhenNamed) {
  TempDir tmp;
  write(tmp.path() / "home/.gitconfig", config_text({{"sshCommand", "user"}, {"excludesFile", "user"}}));
  write(tmp.path() / "repo/config", config_text({{"sshCommand", "repo"}, {"excludesFile", "repo"}}));
  ScopedEnv env({{"HOME", (tmp.path() / "home").string()}, {"XDG_CONFIG_HOME", std::nullopt},
                 {"GIT_CONFIG_GLOBAL", std::nullopt}, {"GIT_CONFIG_NOSYSTEM", "1"}});
  EXPECT_EQ(git_config_value("core.excludesFile"), "user");
  EXPECT_EQ(git_config_value("core.excludesFile", tmp.path() / "repo/config"), "repo");
  EXPECT_EQ(git_config_value("core.sshCommand"), "user");
}

}  // namespace
}  // namespace kestro::git_config_test
