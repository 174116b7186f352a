#include "kestro/modeler/ignore_rules.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "kestro/modeler/ignore_walk.hpp"
#include "support/process.hpp"
#include "support/relative_cost.hpp"
#include "test_support.hpp"

namespace kestro::modeler::ignore_rules_test {
namespace {

namespace fs = std::filesystem;

void write(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// A path of the table: a trailing `/` makes it a directory.
void create(const fs::path& root, const std::string& entry) {
  if (entry.ends_with('/'))
    fs::create_directories(root / entry);
  else
    write(root / entry, "x");
}

// Git run in `repo` with a home of the test's own and no system
// configuration, so that only the files the test writes count.
testing::CommandResult git(const fs::path& repo, const fs::path& home, std::vector<std::string> args,
                           const std::string& input = "") {
  std::vector<std::string> argv = {"git", "-C", repo.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  const auto env = testing::environment_with(
      {{"HOME", home.string()}, {"XDG_CONFIG_HOME", ""}, {"GIT_CONFIG_NOSYSTEM", "1"}, {"GIT_CONFIG_GLOBAL", ""}});
  return testing::run_command(argv, env, input);
}

std::set<std::string> lines_of(const std::string& text) {
  std::set<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.insert(line);
  return out;
}

// Our answer for a path below the file's directory: ignored when a leading
// directory is, as nothing below an ignored directory is ever looked at.
bool ignored(const IgnoreFile& file, const std::string& entry) {
  const bool is_dir = entry.ends_with('/');
  const std::string path = is_dir ? entry.substr(0, entry.size() - 1) : entry;
  for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1))
    if (file.match(path.substr(0, slash), true) == IgnoreVerdict::Ignore) return true;
  return file.match(path, is_dir) == IgnoreVerdict::Ignore;
}

// The walk from `start` with git's configuration taken from `home` alone,
// as paths relative to `root`.
std::set<std::string> walked_names(const fs::path& home, const fs::path& root, const fs::path& start) {
  ScopedEnv env({{"HOME", home.string()}, {"XDG_CONFIG_HOME", std::nullopt}, {"GIT_CONFIG_NOSYSTEM", "1"},
                 {"GIT_CONFIG_GLOBAL", std::nullopt}});
  const auto walked = walk_unignored(start);
  EXPECT_TRUE(walked.has_value()) << walked.error().message();
  std::set<std::string> out;
  if (walked)
    for (const auto& entry : *walked) out.insert(entry.path.lexically_relative(root).string());
  return out;
}

TEST(IgnoreRules, AgreesWithGitCheckIgnore) {
  struct Case {
    std::string patterns;
    std::vector<std::string> entries;
  };
  const std::vector<Case> cases = {
      {"*.log", {"a.log", "d/b.log", "d/b.logx", "c.log/"}},
      {"/build", {"build/", "d/build/", "buildx"}},
      {"doc/*.txt", {"doc/a.txt", "doc/x/a.txt", "x/doc/a.txt"}},
      {"**/foo", {"foo", "a/foo", "a/b/foo", "a/foox"}},
      {"a/**/b", {"a/b", "a/x/b", "a/x/y/b", "ab", "x/a/b"}},
      {"abc/**", {"abc/x", "abc/y/z", "abc/", "abcd/x"}},
      {"*.sysml\n!keep.sysml", {"a.sysml", "keep.sysml", "d/keep.sysml", "d/a.sysml"}},
      {"out/\n!out/x", {"out/x", "out/y"}},
      {"[a-c]?.txt", {"a1.txt", "d1.txt", "c/.txt", "b.txt"}},
      {"[!ab]*\n!*/", {"a", "c", "ab", "x/b", "x/c"}},
      {"[^a]", {"a", "b"}},
      {"\\#hash\n\\!bang\ntrail\\ \nspace   ", {"#hash", "!bang", "trail ", "space", "trail"}},
      {"dir/", {"x/dir/", "y/dir"}},
      {"a**b", {"axb", "ax/b", "ab"}},
      {"[[:digit:]]x\n[[:upper:]]", {"1x", "ax", "B", "b"}},
      {"*/b", {"a/b", "a/c/b", "b"}},
      {"#comment\n\n  \nx\r\n", {"#comment", "x", "  "}},
      {"foo/*", {"foo/a", "foo/b/c", "foo/"}},
      {"a\\*b\n[]]z\n[x-]y", {"a*b", "axb", "]z", "-y", "xy", "zy"}},
      {"**", {"a", "b/c"}},
      {"/*.c\nsub/**/*.h", {"a.c", "d/a.c", "sub/a.h", "sub/x/y/a.h", "x/sub/a.h"}},
      {"*\n!*.keep\n!*/", {"a", "a.keep", "d/a.keep", "d/a"}},
      {"a?c\n[b-]x", {"abc", "a/c", "bx", "-x", "cx"}},
  };
  for (const auto& c : cases) {
    TempDir repo, home;
    ASSERT_EQ(git(repo.path(), home.path(), {"init", "-q"}).status, 0);
    write(repo.path() / ".gitignore", c.patterns);
    std::string input;
    for (const auto& entry : c.entries) {
      create(repo.path(), entry);
      input += (entry.ends_with('/') ? entry.substr(0, entry.size() - 1) : entry) + "\n";
    }
    const auto answer = git(repo.path(), home.path(), {"check-ignore", "--stdin"}, input);
    ASSERT_TRUE(answer.status == 0 || answer.status == 1) << answer.out;
    const std::set<std::string> git_ignored = lines_of(answer.out);
    const IgnoreFile file = IgnoreFile::parse(c.patterns);
    for (const auto& entry : c.entries) {
      const std::string path = entry.ends_with('/') ? entry.substr(0, entry.size() - 1) : entry;
      EXPECT_EQ(ignored(file, entry), git_ignored.contains(path)) << "patterns:\n" << c.patterns << "\npath: " << entry;
    }
  }
}

// An ignore file comes with a checkout: a line of 100,000 runs of stars
// is matched, each run trying the rest of the pattern, with no stack taken
// per run.
TEST(IgnoreRules, ALineOfManyStarsTakesNoStackPerStar) {
  std::string pattern;
  for (int i = 0; i < 100'000; ++i) pattern += "a*";
  const std::string text = std::string(100'000, 'a');
  EXPECT_TRUE(ignore_pattern_matches(pattern + "b", text + "b"));
  EXPECT_TRUE(ignore_pattern_matches("**/" + pattern + "b", "x/y/" + text + "b"));
  EXPECT_FALSE(ignore_pattern_matches(pattern + "b", "b"));
}

// Cases git's own test could not state: bytes that are not a whole
// character, and lines that can never match.
TEST(IgnoreRules, PatternsMatchByteWise) {
  struct Case {
    std::string pattern, text;
    bool matches;
  };
  const std::vector<Case> cases = {
      // `?` and a class take one byte, not one character.
      {"caf?", "caf\xC3\xA9", false},
      {"caf??", "caf\xC3\xA9", true},
      {"caf[\xC3][\xA9]", "caf\xC3\xA9", true},
      {"?", "/", false},
      {"a?", "a", false},
      // Classes: never `/`, a trailing `-` is itself, a reversed range holds
      // its first character only, named classes side by side.
      {"[!/]", "/", false},
      {"[/]", "/", false},
      {"[!a]", "b", true},
      {"[a-]", "-", true},
      {"[z-a]", "m", false},
      {"[z-a]", "z", true},
      {"[[:digit:][:upper:]]", "Q", true},
      {"[[:digit:][:upper:]]", "q", false},
      {"[[:alpha:]-z]", "-", true},
      {"[[:a]", "[", true},
      {"[\\]]", "]", true},
      // A class never closed, an unknown named class and a lone `\` at the
      // end match nothing, not even themselves.
      {"a[b", "a[b", false},
      {"[[:nope:]]x", "nx", false},
      {"[[:]x", "x", false},
      {"ab\\", "ab\\", false},
      {"ab\\", "ab", false},
      {"[\\", "\\", false},
      // Escapes.
      {"a\\[b]", "a[b]", true},
      {"\\*", "*", true},
      {"\\*", "x", false},
      // Stars: within a name, across names only as a whole `**`, "**/" for
      // no directory too.
      {"a/*", "a/b/c", false},
      {"a/*", "a/", true},
      {"*", "a/b", false},
      {"**", "a/b", true},
      {"a/**", "a", false},
      {"a/**", "a/", true},
      {"**/", "a", false},
      {"d/**/e", "d/e", true},
      {"d/**/e", "d/x/y/e", true},
      {"d/**e", "d/x/e", false},
      {"d/**e", "d/xe", true},
      {"x**/y", "xz/y", true},
      {"x**/y", "x/z/y", false},
      {"**\\/e", "x/y/e", true},
      {"**\\/e", "/e", true},
      {"**\\/e", "e", false},
      {"*a*a*a*b", "aaab", true},
      {"*a*a*a*b", "aab", false},
      {"", "", true},
  };
  for (const auto& c : cases) EXPECT_EQ(ignore_pattern_matches(c.pattern, c.text), c.matches) << c.pattern << " on " << c.text;
}

// A line of stars each before a letter that every name has many of: every
// name is decided in time bounded by its length times the line's, where
// trying each way the stars could split a name took seconds for the longest
// names here. The walk under that line costs a few times at most what the
// same walk costs under a line of one star that keeps the same names.
TEST(IgnoreRules, StarsOverLongNamesAreDecidedQuickly) {
  TempDir stars, plain, home;
  std::string line;
  for (int i = 0; i < 9; ++i) line += "*a";
  write(stars.path() / ".ignore", line + "b\n");
  write(plain.path() / ".ignore", "*b\n");
  std::set<std::string> kept;
  for (int i = 0; i < 20; ++i) {
    const std::string name = std::string(20 + i, 'a') + (i % 2 == 0 ? "b" : "c");
    create(stars.path(), name);
    create(plain.path(), name);
    if (i % 2 != 0) kept.insert(name);
  }
  const fs::path stars_root = fs::canonical(stars.path()), plain_root = fs::canonical(plain.path());
  EXPECT_EQ(walked_names(home.path(), stars_root, stars_root), kept);
  EXPECT_EQ(walked_names(home.path(), plain_root, plain_root), kept);
  EXPECT_TRUE(kestro::testing::costs_at_most(
      10, [&] { (void)walked_names(home.path(), stars_root, stars_root); },
      [&] { (void)walked_names(home.path(), plain_root, plain_root); }));
}

TEST(IgnoreRules, WalkListsWhatGitListsAsUntrackedAndNotIgnored) {
  TempDir repo, home;
  ASSERT_EQ(git(repo.path(), home.path(), {"init", "-q"}).status, 0);
  write(home.path() / ".gitconfig", "[core]\n\texcludesFile = ~/global-ignore\n");
  write(home.path() / "global-ignore", "*.bak\n");
  write(repo.path() / ".git/info/exclude", "secret*\n");
  write(repo.path() / ".gitignore", "*.tmp\nbuild/\n!keep.tmp\n");
  write(repo.path() / "sub/.gitignore", "local.sysml\n!important.tmp\n/deep/skip/\n");
  for (const std::string entry : {"a.sysml", "x.tmp", "keep.tmp", "build/b.sysml", "sub/local.sysml",
                                  "sub/important.tmp", "sub/other.sysml", "secret.sysml", "sub/secret2", "z.bak",
                                  "sub/deep/c.sysml", "sub/deep/skip/d.sysml", "sub/deep/local.sysml", "n/build"})
    create(repo.path(), entry);
  const auto listed = git(repo.path(), home.path(), {"ls-files", "--others", "--exclude-standard"});
  ASSERT_EQ(listed.status, 0) << listed.out;
  std::set<std::string> expected;
  for (const auto& line : lines_of(listed.out))
    if (!line.starts_with('.') && line.find("/.") == std::string::npos) expected.insert(line);

  const fs::path root = fs::canonical(repo.path());
  const std::set<std::string> ours = walked_names(home.path(), root, root);
  EXPECT_EQ(ours, expected);
  EXPECT_TRUE(expected.contains("sub/important.tmp"));
  EXPECT_FALSE(expected.contains("z.bak"));
}

TEST(IgnoreRules, DeeperFilesWinThenIgnoreOverGitignoreThenExcludeThenGlobal) {
  TempDir repo, home;
  ASSERT_EQ(git(repo.path(), home.path(), {"init", "-q"}).status, 0);
  write(home.path() / ".config/git/ignore", "!s.sysml\nt.sysml\n");
  write(repo.path() / ".git/info/exclude", "s.sysml\n");
  write(repo.path() / ".gitignore", "p.sysml\nq.sysml\n!t.sysml\nu.sysml\n");
  write(repo.path() / ".ignore", "!p.sysml\nr.sysml\n");
  write(repo.path() / "sub/.gitignore", "!q.sysml\n!r.sysml\n");
  for (const std::string entry : {"p.sysml", "q.sysml", "sub/q.sysml", "r.sysml", "sub/r.sysml", "s.sysml", "t.sysml",
                                  "sub/u.sysml"})
    create(repo.path(), entry);
  const fs::path root = fs::canonical(repo.path());
  auto names = [&](const fs::path& start) { return walked_names(home.path(), root, start); };
  EXPECT_EQ(names(root), (std::set<std::string>{"p.sysml", "sub/q.sysml", "sub/r.sysml", "t.sysml"}));
  // The files of the start directory's parents count too.
  EXPECT_EQ(names(root / "sub"), (std::set<std::string>{"sub/q.sysml", "sub/r.sysml"}));
}

// git's configuration and the global excludes file it names are read
// without waiting on what is no regular file: a user file that is a FIFO is
// left out (the walk goes on), an excludes file that is one ends the walk
// naming it, and includes that loop end it as git ends.
TEST(IgnoreRules, AWalkNeverWaitsOnGitsConfiguration) {
  TempDir repo, home;
  ASSERT_EQ(git(repo.path(), home.path(), {"init", "-q"}).status, 0);
  create(repo.path(), "a.sysml");
  const fs::path fifo = home.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  write(home.path() / "excludes-fifo", "[core]\n\texcludesFile = " + fifo.string() + "\n");
  write(home.path() / "loop", "[include]\n\tpath = loop\n");
  struct Case {
    const char* what;
    fs::path global;
    std::vector<std::string> error;  // what the failure's chain says, none when the walk goes on
  };
  const std::vector<Case> cases = {
      {"the user's file is a FIFO", fifo, {}},
      {"core.excludesFile names a FIFO", home.path() / "excludes-fifo",
       {"failed to read file", fifo.string(), "not a regular file (a FIFO)"}},
      {"the user's file includes itself", home.path() / "loop",
       {"cannot read core.excludesFile of git's configuration", "exceeded maximum include depth (10)"}},
  };
  const fs::path root = fs::canonical(repo.path());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedEnv env({{"HOME", home.path().string()}, {"XDG_CONFIG_HOME", std::nullopt}, {"GIT_CONFIG_NOSYSTEM", "1"},
                   {"GIT_CONFIG_GLOBAL", c.global.string()}});
    const auto walked = walk_unignored(root);
    if (c.error.empty()) {
      ASSERT_TRUE(walked.has_value()) << walked.error().message();
      EXPECT_EQ(walked->size(), 1u);
      continue;
    }
    ASSERT_FALSE(walked.has_value());
    std::string chain;
    for (const Error* e = &walked.error(); e; e = e->cause()) chain += e->message() + "\n";
    for (const auto& part : c.error) EXPECT_NE(chain.find(part), std::string::npos) << chain;
  }
}

}  // namespace
}  // namespace kestro::modeler::ignore_rules_test
