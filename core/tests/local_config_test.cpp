/*
 * Checks how the configuration is put together from a user-wide file and the one in the project
 * directory. A table of cases places files, directories or nothing at both paths inside a
 * temporary tree, points `HOME`, `XDG_CONFIG_HOME` and the current directory there, and loads.
 * Success is compared as a flat list of entries, failure by its full error text. The remaining
 * tests check the user path alone and two further error texts.
 */
#include "kestro/model/local_config.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "test_support.hpp"

namespace kestro::model::local_config_test {
namespace {

// Makes `dir` the current directory for the guard's lifetime.
class ScopedCwd {
 public:
  // The old directory is stored before the body switches, as members are initialised first; in the
  // reverse order there would be nothing to return to.
  explicit ScopedCwd(const std::filesystem::path& dir) : saved_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~ScopedCwd() { std::filesystem::current_path(saved_); }

 private:
  std::filesystem::path saved_;
};

// The index URLs and the project identifiers of a configuration, in order.
std::vector<std::string> entries_of(const Config& config) {
  std::vector<std::string> out;
  for (const auto& index : config.index) out.push_back("index " + index.url);
  for (const auto& project : config.project)
    for (const auto& id : project.identifiers) out.push_back("project " + id);
  return out;
}

// A configuration with one index and one project, both carrying `label`, so an entry in the result
// tells which file it came from: `user` gives the project `urn:user`.
std::string config_text(const std::string& label) {
  return "[[index]]\nurl = \"https://" + label + "/\"\n[[project]]\nidentifiers = [\"urn:" + label +
         "\"]\nsources = [{ src_path = \"" + label + "\" }]\n";
}

struct LocalConfigCase {
  std::string name;
  // XDG_CONFIG_HOME: unset, "{abs}" (an absolute directory of the test) or
  // a relative text.
  std::optional<std::string> xdg;
  // What lies at the user file's place (under the XDG directory when it is
  // absolute, else under $HOME/.config) and at the local one: none, "dir",
  // or a file's text.
  std::optional<std::string> user_file;
  std::optional<std::string> local_file;
  std::vector<std::string> expected;  // entries, or the error text with {user} / {local}
  bool fails = false;
};

TEST(LocalConfig, UserThenLocal) {
  // The positions in the error texts follow from the inputs: `[[index]` has eight characters, so
  // the missing bracket is reported at column 9, and in `url = 1` the value starts at column 7.
  // The byte `\xE9` opens a longer UTF-8 sequence that the quote after it breaks off.
  const std::vector<LocalConfigCase> cases = {
      {"neither file", std::nullopt, std::nullopt, std::nullopt, {}},
      {"user file alone", std::nullopt, config_text("user"), std::nullopt,
       {"index https://user/", "project urn:user"}},
      {"user entries first, lists appended", "{abs}", config_text("user"), config_text("local"),
       {"index https://user/", "index https://local/", "project urn:user", "project urn:local"}},
      {"the same entry twice is kept twice", std::nullopt, config_text("same"), config_text("same"),
       {"index https://same/", "index https://same/", "project urn:same", "project urn:same"}},
      {"relative XDG_CONFIG_HOME is ignored", "rel", config_text("home"), std::nullopt,
       {"index https://home/", "project urn:home"}},
      {"a directory in the local file's place", std::nullopt, std::nullopt, "dir", {}},
      {"a directory in the user file's place", std::nullopt, "dir", config_text("local"),
       {"index https://local/", "project urn:local"}},
      {"invalid local TOML", std::nullopt, config_text("user"), "[[index]\n",
       {"failed to parse configuration file at `{local}`:\nTOML parse error at line 1, column 9\n  |\n1 | "
        "[[index]\n  |         ^\nexpected `]]` to close the array-of-tables header\n"},
       true},
      {"local file not UTF-8", std::nullopt, std::nullopt, "x = \"caf\xE9\"\n",
       {"failed to read file\n  `{local}`:\n  stream did not contain valid UTF-8"}, true},
      {"a broken user file fails before the local one is read", std::nullopt, "[[index]]\nurl = 1\n", "[[[",
       {"failed to parse configuration file at `{user}`:\nTOML parse error at line 2, column 7\n  |\n2 | url = "
        "1\n  |       ^\ninvalid type: integer `1`, expected a string\n"},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    const auto home = tmp.path() / "home";
    const auto xdg_abs = tmp.path() / "xdg";
    const auto project = tmp.path() / "project";
    std::filesystem::create_directories(project);
    std::optional<std::string> xdg = c.xdg;
    if (xdg == "{abs}") xdg = xdg_abs.string();
    // Only an absolute XDG directory moves the user file; unset and relative values both lead to
    // `.config` under the home directory.
    const auto user_dir = (c.xdg == "{abs}" ? xdg_abs : home / ".config") / "kestro";
    const auto user_path = user_dir / "kestro.toml";
    const auto local_path = project / "kestro.toml";
    // Places nothing for an empty optional, so a missing file differs from an empty one; the
    // parents are made first, whichever kind follows.
    auto place = [](const std::filesystem::path& path, const std::optional<std::string>& what) {
      if (!what) return;
      std::filesystem::create_directories(path.parent_path());
      if (*what == "dir")
        std::filesystem::create_directory(path);
      else
        write_text(path, *what);
    };
    place(user_path, c.user_file);
    place(local_path, c.local_file);
    // A relative XDG_CONFIG_HOME resolves against the current directory:
    // give it a file there that must not be read.
    if (c.xdg == "rel") place(tmp.path() / "rel" / "kestro" / "kestro.toml", config_text("relative"));
    // Declared after `tmp`, so the old directory is back in force before the temporary tree goes
    // away.
    ScopedCwd cwd(tmp.path());
    ScopedEnv env({{"HOME", home.string()}, {"XDG_CONFIG_HOME", xdg}});

    auto loaded = load_local_config(project);
    if (c.fails) {
      ASSERT_FALSE(loaded);
      std::string expected = c.expected.at(0);
      // The paths are known only at run time, so `{user}` or `{local}` in the expected text is
      // replaced here. `key` has decayed to `const char*`, hence the `strlen` for its length.
      for (auto [key, value] : {std::pair{"{user}", user_path.string()}, std::pair{"{local}", local_path.string()}})
        if (auto at = expected.find(key); at != std::string::npos) expected.replace(at, std::strlen(key), value);
      EXPECT_EQ(loaded.error().message(), expected);
      // The message holds the whole story, path and parser text included; no further cause hangs
      // below it.
      EXPECT_EQ(loaded.error().cause(), nullptr);
    } else {
      ASSERT_TRUE(loaded) << loaded.error().message();
      EXPECT_EQ(entries_of(*loaded), c.expected);
    }
  }
}

TEST(LocalConfig, UserPathFromTheEnvironment) {
  {
    ScopedEnv env({{"HOME", "/h"}, {"XDG_CONFIG_HOME", "/x/y"}});
    EXPECT_EQ(user_config_path(), std::filesystem::path("/x/y/kestro/kestro.toml"));
  }
  {
    ScopedEnv env({{"HOME", "/h"}, {"XDG_CONFIG_HOME", std::nullopt}});
    EXPECT_EQ(user_config_path(), std::filesystem::path("/h/.config/kestro/kestro.toml"));
  }
}

TEST(LocalConfig, OtherFileErrorTexts) {
  EXPECT_EQ(ConfigFileError(ConfigFileError::NotAFile{"/a/kestro.toml"}).message(), "`/a/kestro.toml` is not a file");
  EXPECT_EQ(ConfigFileError(ConfigFileError::InvalidProjects{"bad entry"}).message(), "bad entry");
}

}  // namespace
}  // namespace kestro::model::local_config_test
