#include "kestro/utils/git_config.hpp"

#include <array>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "kestro/utils/log.hpp"
#include "kestro/utils/log_targets.hpp"
#include "support/log_capture.hpp"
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
    EXPECT_EQ(git_config_value("core.sshCommand").value(), c.ssh_command);
    EXPECT_EQ(git_config_value("core.excludesFile").value(), c.excludes_file);
    if (c.git_refuses) continue;
    for (const char* key : kKeys) {
      SCOPED_TRACE(key);
      EXPECT_EQ(git_config_value(key).value(), git_answer(root / "outside", key, environment_of(c.env)));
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
  EXPECT_EQ(git_config_value("core.excludesFile").value(), "user");
  EXPECT_EQ(git_config_value("core.excludesFile", tmp.path() / "repo/config").value(), "repo");
  EXPECT_EQ(git_config_value("core.sshCommand").value(), "user");
}

// git's status and answer for `key` under `env`, run outside any repository.
testing::CommandResult git_get(const fs::path& outside, const std::string& key, const std::vector<std::string>& env) {
  return testing::run_command({"git", "-C", outside.string(), "config", "--get", key}, env);
}

// Each case's text is the user's file (with `inc` and `home/inc` beside it
// for the includes); our answer for core.sshCommand agrees with git's, and
// where git refuses the file we fail too, with the error git gives.
TEST(GitConfig, ReadsEachFileAsGitReadsIt) {
  TempDir tmp;
  const fs::path root = tmp.path();
  fs::create_directories(root / "outside");
  write(root / "inc", "[core]\n\tsshCommand = included\n");
  write(root / "home/inc", "[core]\n\tsshCommand = from-home\n");
  write(root / "loop", "[include]\n\tpath = loop\n");
  struct Case {
    const char* what;
    std::string text;
    const char* fails_with = nullptr;  // the start of our error, where git refuses the file too
  };
  const std::vector<Case> cases = {
      {"comment characters inside quotes", "[core]\n\tsshCommand = \"a # b ; c\" ; gone\n"},
      {"escapes, a joined line, inner blanks", "[core]\n sshCommand =  a\\tb \\\"q\\\\  x\\\n   y\t z  \n"},
      {"names in any case, a header and a setting on one line", "[CORE] SSHCommand=one\n"},
      {"a subsection is another section", "[core]\nsshCommand = plain\n[core \"x\"]\nsshCommand = sub\n"},
      {"the old dotted subsection", "[core.x]\nsshCommand = dotted\n[core]\nsshcommand = last\n"},
      {"a byte-order mark and CRLF lines", "\xEF\xBB\xBF[core]\r\n\tsshCommand = crlf\r\n"},
      {"a setting without a value", "[core]\n\tsshCommand\n"},
      {"an include beside the file, overridden after it",
       "[core]\nsshCommand = before\n[include]\npath = inc\n"},
      {"an include's value overridden later", "[include]\npath = inc\n[core]\nsshCommand = after\n"},
      {"an include at the home directory", "[include]\npath = ~/inc\n"},
      {"an include of no file", "[core]\nsshCommand = kept\n[include]\npath = none\n"},
      {"a conditional include is not followed", "[core]\nsshCommand = kept\n[includeIf \"gitdir:/\"]\npath = inc\n"},
      {"an open quote", "[core]\n\tsshCommand = \"open\n", "bad config line 2 in file"},
      {"an unknown escape", "[core]\n\tsshCommand = a\\qb\n", "bad config line 2 in file"},
      {"a setting before any section is of none", "sshCommand = x\n"},
      {"an unclosed header", "[core\nsshCommand = x\n", "bad config line 1 in file"},
      {"a name that starts with a digit", "[core]\n1x = y\n", "bad config line 2 in file"},
      {"a bare include", "[include]\n\tpath\n", "bad config line 2 in file"},
      {"a file that includes itself", "[include]\npath = loop\n",
       "exceeded maximum include depth (10) while including"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write(root / "config", c.text);
    const std::map<std::string, std::optional<std::string>> vars = {
        {"HOME", (root / "home").string()}, {"XDG_CONFIG_HOME", std::nullopt},
        {"GIT_CONFIG_GLOBAL", (root / "config").string()}, {"GIT_CONFIG_NOSYSTEM", "1"}, {"GIT_DIR", std::nullopt}};
    ScopedEnv env(vars);
    std::map<std::string, std::string> set;
    for (const auto& [name, value] : vars)
      if (value) set[name] = *value;
    auto git = git_get(root / "outside", "core.sshCommand", environment_of(set));
    const auto ours = git_config_value("core.sshCommand");
    if (c.fails_with) {
      EXPECT_EQ(git.status, 128) << git.out;
      ASSERT_FALSE(ours.has_value()) << ours->value_or("(none)");
      EXPECT_TRUE(ours.error().message().starts_with(c.fails_with)) << ours.error().message();
      continue;
    }
    ASSERT_TRUE(ours.has_value()) << ours.error().message();
    // git's status 1: the key is set nowhere.
    ASSERT_TRUE(git.status == 0 || git.status == 1) << git.out;
    if (git.out.ends_with('\n')) git.out.pop_back();
    EXPECT_EQ(*ours, git.status == 0 ? std::optional(git.out) : std::nullopt);
  }
}

// A file that is no regular file, or too large, is never opened to be
// read (a FIFO would wait for a writer that never comes): it is left out
// with a warning that names it, and the other files still count.
TEST(GitConfig, LeavesOutAFileItCannotReadAndSaysSo) {
  TempDir tmp;
  const fs::path root = tmp.path();
  write(root / "system", config_text({{"sshCommand", "system"}}));
  ASSERT_EQ(::mkfifo((root / "fifo").c_str(), 0600), 0);
  fs::create_directories(root / "dir");
  write(root / "large", "[core]\n");
  fs::resize_file(root / "large", std::uint64_t{5} << 20);
  write(root / "includes-fifo", "[core]\nsshCommand = before\n[include]\npath = fifo\n");
  const std::vector<std::pair<fs::path, std::optional<std::string>>> cases = {
      {root / "fifo", "system"},
      {"/dev/zero", "system"},
      {root / "dir", "system"},
      {root / "large", "system"},
      {root / "includes-fifo", "before"},
  };
  for (const auto& [file, expected] : cases) {
    SCOPED_TRACE(file.string());
    ScopedEnv env({{"GIT_CONFIG_GLOBAL", file.string()}, {"GIT_CONFIG_SYSTEM", (root / "system").string()},
                   {"GIT_CONFIG_NOSYSTEM", std::nullopt}});
    log::ScopedCapture capture;
    const auto ours = git_config_value("core.sshCommand");
    ASSERT_TRUE(ours.has_value()) << ours.error().message();
    EXPECT_EQ(*ours, expected);
    const auto warned = testing::leveled_messages_of(capture, {log::targets::kGitConfig});
    const fs::path named = file == root / "includes-fifo" ? root / "fifo" : file;
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_TRUE(warned[0].starts_with("warn: git's configuration file")) << warned[0];
    EXPECT_NE(warned[0].find(named.string()), std::string::npos) << warned[0];
  }
}

}  // namespace
}  // namespace kestro::git_config_test
