/*
 * Checks how the enclosing project or workspace is found from a starting path, using real
 * directory trees in temporary directories. The first cases settle what makes a single directory a
 * project; the later ones follow the walk from the start up through its parents, which works on
 * the path's text and turns to the real file system only when a relative path is used up. Many
 * cases compare the walk's log lines as well as its result, because the lines show which
 * directories were tested and in what order. Relative starts depend on the process's current
 * directory, which a scope guard changes and puts back. Cases that expect no result need the
 * directories above the temporary one to hold no project or workspace.
 */
#include "kestro/env/discover.hpp"
#include "kestro/utils/log_targets.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/log_capture.hpp"
#include "test_support.hpp"

namespace kestro::env::discover_test {
namespace {

namespace fs = std::filesystem;
using testing::messages_of;

// Runs in another current directory for one scope.
class ScopedCwd {
 public:
  // The old directory is saved in the initialiser, before the body changes it. Declare the guard
  // after the TempDir it enters: it is then destroyed first, and the process has left the tree
  // before the tree goes away.
  explicit ScopedCwd(const fs::path& dir) : old_(fs::current_path()) { fs::current_path(dir); }
  ~ScopedCwd() { fs::current_path(old_); }
  // A copy would put the directory back a second time, at a moment nobody expects.
  ScopedCwd(const ScopedCwd&) = delete;
  ScopedCwd& operator=(const ScopedCwd&) = delete;

 private:
  // An absolute path, so going back works from wherever the scope ended up.
  fs::path old_;
};

// Keeps only the discovery target's messages, so that the exact list comparisons do not break when
// other code logs something.
std::vector<std::string> discover_lines(const log::ScopedCapture& capture) {
  return messages_of(capture, {log::targets::kDiscover});
}

TEST(HasProjectFiles, WhatMarksAProject) {
  TempDir tmp;
  const fs::path& t = tmp.path();
  struct Case {
    std::string what;
    // Fills a new, empty directory with the case's files before it is looked at.
    std::function<void(const fs::path&)> make;
    bool expected;
  } cases[] = {
      {"empty directory", [](const fs::path&) {}, false},
      {"information record", [](const fs::path& d) { write_text(d / ".project.json", ""); }, true},
      {"only the metadata record", [](const fs::path& d) { write_text(d / ".meta.json", "{"); }, true},
      {"information record is a directory", [](const fs::path& d) { fs::create_directory(d / ".project.json"); },
       false},
      {"a directory, then the metadata record",
       [](const fs::path& d) {
         // A `.project.json` that is not a regular file does not end the look: the metadata record
         // is still tried, and alone it is enough.
         fs::create_directory(d / ".project.json");
         write_text(d / ".meta.json", "");
       },
       true},
      {"both directories",
       [](const fs::path& d) {
         fs::create_directory(d / ".project.json");
         fs::create_directory(d / ".meta.json");
       },
       false},
      {"link to a regular file",
       [](const fs::path& d) {
         write_text(d / "real.json", "");
         // The target is relative to the link's own directory. The check follows links, so a link
         // to a regular file counts, while a dangling one counts as absent and is not an error.
         fs::create_symlink("real.json", d / ".project.json");
       },
       true},
      {"dangling link", [](const fs::path& d) { fs::create_symlink("gone.json", d / ".project.json"); }, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    // Numbered directories 0, 1, 2 and so on keep one case's files out of the next.
    const fs::path dir = t / std::to_string(n++);
    fs::create_directory(dir);
    c.make(dir);
    auto r = has_project_files(dir);
    // The result has two layers: whether the lookup worked, and only then the yes or no that it
    // found.
    ASSERT_TRUE(r) << c.what << ": " << r.error().message();
    EXPECT_EQ(*r, c.expected) << c.what;
  }
  // A directory that does not exist gives a plain no, unlike the failures in the next test.
  auto missing = has_project_files(t / "missing");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
}

// A file where a directory is expected, or a directory that may not be
// searched, is a failure, not an absent project; `.meta.json` is then not
// looked at.
TEST(HasProjectFiles, LookupFailuresAreErrors) {
  TempDir tmp;
  write_text(tmp.path() / "file.txt", "x");
  auto on_file = has_project_files(tmp.path() / "file.txt");
  ASSERT_FALSE(on_file);
  EXPECT_EQ(on_file.error().message(),
            fmt::format("failed to get metadata to determine if\n  `{}/file.txt/.project.json` is a regular file:\n  "
                        "Not a directory (os error 20)",
                        tmp.path().string()));

  const fs::path locked = tmp.path() / "locked";
  // Written before the permissions are taken away. This record alone would make the directory a
  // project, so an error instead of a yes shows that the search stopped at `.project.json`.
  write_text(locked / ".meta.json", "");
  // Lets the second user pass through the temporary directory, so that the refusal comes from
  // `locked` itself. Mode 0600 has no search bit, and names inside it cannot be looked up.
  fs::permissions(tmp.path(), fs::perms::all, fs::perm_options::add);
  ::chmod(locked.c_str(), 0600);
  if (auto why = second_user_cannot(SecondUserNeeds::Reach, tmp.path())) GTEST_SKIP() << *why;
  const std::string expected =
      fmt::format("failed to get metadata to determine if\n  `{}/.project.json` is a regular file:\n  "
                  "Permission denied (os error 13)",
                  locked.string());
  // The statuses tell the failures apart: 1 means that the lookup succeeded, 2 that it failed with
  // other text or another kind of error.
  EXPECT_EQ(run_unprivileged([&] {
              auto r = has_project_files(locked);
              if (r) return 1;
              return r.error().message() == expected && r.error().holds<FsIoError::IsFile>() ? 0 : 2;
            }),
            0);
}

TEST(DiscoverProjectRoot, RelativeStartClimbsLexically) {
  TempDir tmp;
  write_text(tmp.path() / "proj/.project.json", "{}");
  fs::create_directories(tmp.path() / "proj/a/b");
  ScopedCwd cwd(tmp.path());
  log::ScopedCapture capture;
  // The start itself is tested without a "checking in" line; only its parents get one. From
  // `proj/a/b` the walk therefore reports `proj/a` and then `proj`.
  auto found = discover_project_root("proj/a/b");
  ASSERT_TRUE(found) << found.error().message();
  ASSERT_TRUE(*found);
  // A relative start gives a relative root, spelled as the walk reached it and not made absolute.
  EXPECT_EQ((*found)->project_path, fs::path("proj"));
  EXPECT_EQ((*found)->nominal_path, ".");
  EXPECT_EQ(discover_lines(capture), (std::vector<std::string>{
                                         "trying to discover project in `proj/a/b`",
                                         "discover: checking in `proj/a`",
                                         "discover: checking in `proj`",
                                         "discover: found in `proj`",
                                     }));
}

// Trailing separators and `.` parts are no components; a `..` takes away
// the name before it before the walk starts, without looking at the disk.
TEST(DiscoverProjectRoot, LexicalParentsOfSpellings) {
  TempDir tmp;
  write_text(tmp.path() / "proj/.project.json", "{}");
  fs::create_directories(tmp.path() / "proj/a/b");
  ScopedCwd cwd(tmp.path());
  struct Case {
    std::string start;
    // The parents expected in the log, innermost first. For `proj/a/../a/b` the `..` cancels the
    // first `a`, leaving `proj/a/b`, so the list is `proj/a`, `proj`. A doubled separator inside
    // the path stays, which is why `proj//a//b` reports `proj//a`.
    std::vector<std::string> checked;
    std::string root = "proj";
  } cases[] = {
      {"proj/a/b/", {"proj/a", "proj"}},
      {"proj/a/./b/.", {"proj/a", "proj"}},
      {"proj//a//b", {"proj//a", "proj"}},
      {"proj/a/../a/b", {"proj/a", "proj"}},
      {"proj/a/b/../../a/b/.", {"proj/a", "proj"}},
  };
  for (const Case& c : cases) {
    log::ScopedCapture capture;
    auto found = discover_project_root(c.start);
    ASSERT_TRUE(found && *found) << c.start;
    EXPECT_EQ((*found)->project_path, fs::path(c.root)) << c.start;
    // The first line repeats the start exactly as given; resolved spellings appear only in the
    // lines after it.
    std::vector<std::string> expected = {fmt::format("trying to discover project in `{}`", c.start)};
    for (const std::string& dir : c.checked) expected.push_back(fmt::format("discover: checking in `{}`", dir));
    expected.push_back(fmt::format("discover: found in `{}`", c.root));
    EXPECT_EQ(discover_lines(capture), expected) << c.start;
  }
}

// A path names the directory its `.` and `..` parts lead to: the walk never
// reaches a project the path only passes through (`app/../e2` is not in
// `app`), nor one below where a leading `..` climbs to.
TEST(DiscoverProjectRoot, DotPartsAreAppliedBeforeTheWalk) {
  TempDir tmp;
  // Results are made canonical before they are compared with base, so base must be canonical too.
  // If the temporary directory were reached through a link, the relative names would otherwise not
  // match.
  const fs::path base = fs::canonical(tmp.path());
  write_text(base / "app/.project.json", "{}");
  write_text(base / "lib/.meta.json", "{}");
  write_text(base / "ws/.workspace.json", R"({"projects": []})");
  fs::create_directories(base / "app/in/deep");
  fs::create_directories(base / "e2");
  fs::create_directories(base / "ws/member");
  const std::string b = base.string();
  // Each row is resolved by text first and walked afterwards. From `e2`, `../app/x/..` becomes
  // `../app` and finds the project although `x` does not exist, while `../app/../e2` becomes
  // `../e2` and must not find it. From base, `app/in/../../ws/member` becomes `ws/member`, which
  // lies in the workspace but in no project.
  struct Case {
    std::string cwd;  // below base
    std::string start;
    std::string project;  // below base; empty for none
    // Defaults to none, so only rows that end inside `ws` have to name it.
    std::string workspace = "";  // likewise
  } cases[] = {
      {"", "app/../e2", ""},
      {"", "./e2", ""},
      {"", "app/./x/..", "app"},
      {"", "lib/..", ""},
      {"", "e2/../lib/.", "lib"},
      {"", "ws/../app/in", "app"},
      {"", "app/in/../../ws/member", "", "ws"},
      {"app/in", "../../e2", ""},
      {"app/in", "../../lib", "lib"},
      {"app/in/deep", "../..", "app"},
      {"app/in/deep", "../../..", ""},
      {"e2", "../app/../e2", ""},
      {"e2", "../app/x/..", "app"},
      {"e2", "../ws/../e2", "", ""},
      {"e2", b + "/app/../e2", ""},
      {"e2", b + "/e2/../app/in/deep", "app"},
      {"e2", b + "/app/../ws/member/..", "", "ws"},
      {"e2", b + "/app/in/../../../" + base.filename().string() + "/lib", "lib"},
  };
  // A directory found, as its name below base; "" for none.
  auto below_base = [&](const std::optional<fs::path>& dir) {
    // canonical resolves a relative result against the current directory, so this must run while
    // the case's ScopedCwd is in force. A result equal to base would give ".", which stays
    // distinct from the empty string for none.
    return dir ? fs::canonical(*dir).lexically_relative(base).string() : std::string();
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cwd + " : " + c.start);
    ScopedCwd cwd(base / c.cwd);
    auto project = discover_project_root(c.start);
    ASSERT_TRUE(project) << project.error().message();
    // The outer result holds an optional. transform picks the path out of it if there is one and
    // passes an empty optional on, so both kinds of search share the same helper.
    EXPECT_EQ(below_base(project->transform([](const auto& p) { return p.project_path; })), c.project);
    auto workspace = discover_workspace_root(c.start);
    ASSERT_TRUE(workspace) << workspace.error().message();
    EXPECT_EQ(below_base(workspace->transform([](const auto& w) { return w.root; })), c.workspace);
  }
}

// What the walk says it tests: the resolved start, and a walk that comes
// down to leading `..` parts canonicalises there instead of climbing down.
TEST(DiscoverProjectRoot, LeadingParentsAreCanonicalised) {
  TempDir tmp;
  const fs::path base = fs::canonical(tmp.path());
  write_text(base / "app/.project.json", "{}");
  fs::create_directories(base / "app/in/deep");
  fs::create_directories(base / "e2");
  ScopedCwd cwd(base / "app/in/deep");
  log::ScopedCapture capture;
  // `x/..` cancels out, which leaves `../../../e2`. From `app/in/deep` that is `e2` below base,
  // and its parent by text is `../../..`, base itself. The project in `app` lies on the way there
  // but not above `e2`, so it must not be found.
  auto found = discover_project_root("../../x/../../e2");
  ASSERT_TRUE(found);
  EXPECT_FALSE(*found);
  const auto lines = discover_lines(capture);
  // Only the first four lines are fixed; how many follow depends on how deep the temporary
  // directory lies.
  ASSERT_GE(lines.size(), 4U);
  // The step right after canonicalising has no "checking in" line. With base at `/tmp/t`, `/tmp`
  // is tested silently and the next line names `/`, hence the two parent_path calls below.
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 4),
            (std::vector<std::string>{
                "trying to discover project in `../../x/../../e2`",
                "discover: checking in `../../..`",
                "discover: hit empty relative path, trying to canonicalize",
                // The canonical `../../..` is base, tested already: the walk
                // goes on above it.
                fmt::format("discover: checking in `{}`", base.parent_path().parent_path().string()),
            }));
}

// A match at the start gives just two log lines, with no "checking in" between them. The metadata
// record alone is enough to qualify.
TEST(DiscoverProjectRoot, StartItselfQualifies) {
  TempDir tmp;
  write_text(tmp.path() / ".meta.json", "{}");
  log::ScopedCapture capture;
  auto found = discover_project_root(tmp.path());
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->project_path, tmp.path());
  EXPECT_EQ(discover_lines(capture),
            (std::vector<std::string>{fmt::format("trying to discover project in `{}`", tmp.path().string()),
                                      fmt::format("discover: found in `{}`", tmp.path().string())}));
}

// A used-up relative path is canonicalised and the walk goes on above the
// directory just tested, without a "checking in" line for that step.
TEST(DiscoverProjectRoot, CanonicalisesAUsedUpRelativePath) {
  TempDir tmp;
  // The walk returns a canonical path once the relative one is used up, so the expected root has
  // to be canonical as well.
  const fs::path root = fs::canonical(tmp.path());
  write_text(root / ".project.json", "{}");
  fs::create_directories(root / "x");
  ScopedCwd cwd(root / "x");
  log::ScopedCapture capture;
  // `.` tests `x` and has no parent by text. Its canonical form is root/x, already tested, so the
  // walk goes on at root and returns an absolute path although the start was relative.
  auto found = discover_project_root(".");
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->project_path, root);
  EXPECT_EQ(discover_lines(capture), (std::vector<std::string>{
                                         "trying to discover project in `.`",
                                         "discover: hit empty relative path, trying to canonicalize",
                                         fmt::format("discover: found in `{}`", root.string()),
                                     }));
}

TEST(DiscoverProjectRoot, EndsWithoutAProject) {
  TempDir tmp;
  fs::create_directories(tmp.path() / "x");
  ScopedCwd cwd(tmp.path() / "x");
  {
    // The empty path tests the current directory and has no parent.
    log::ScopedCapture capture;
    // Unlike `.`, the empty path is not canonicalised: the walk ends after one test and does not
    // look above the current directory.
    auto found = discover_project_root("");
    ASSERT_TRUE(found);
    EXPECT_FALSE(*found);
    EXPECT_EQ(discover_lines(capture),
              (std::vector<std::string>{"trying to discover project in ``", "discover: not found"}));
  }
  {
    // A relative path whose first component does not exist.
    log::ScopedCapture capture;
    // Neither `missing/dir` nor `missing` exists, which is no error while testing them.
    // Canonicalising `missing` then fails, and that ends the walk with no project instead of an
    // error. The last line gives the reason, and no "not found" line follows.
    auto found = discover_project_root("missing/dir");
    ASSERT_TRUE(found);
    EXPECT_FALSE(*found);
    EXPECT_EQ(discover_lines(capture), (std::vector<std::string>{
                                           "trying to discover project in `missing/dir`",
                                           "discover: checking in `missing`",
                                           "discover: hit empty relative path, trying to canonicalize",
                                           "discover: unable to canonicalize path `missing`: No such file or "
                                           "directory (os error 2)",
                                       }));
  }
  {
    // An absolute path ends after the root.
    log::ScopedCapture capture;
    auto found = discover_project_root(tmp.path() / "x");
    ASSERT_TRUE(found);
    EXPECT_FALSE(*found);
    const auto lines = discover_lines(capture);
    // Guards the index below: size() is unsigned, so subtracting 2 from a shorter list would wrap
    // round.
    ASSERT_GE(lines.size(), 3U);
    // Only the end of the log is compared, since the lines before it depend on where the temporary
    // directory lies.
    EXPECT_EQ(lines[lines.size() - 2], "discover: checking in `/`");
    EXPECT_EQ(lines.back(), "discover: not found");
  }
}

// A file is not treated as if its directory had been given. Looking up `.project.json` below the
// file fails, and the error ends the search although `proj`, one level up, is a project.
TEST(DiscoverProjectRoot, RegularFileAsStartFails) {
  TempDir tmp;
  write_text(tmp.path() / "proj/.project.json", "{}");
  write_text(tmp.path() / "proj/model.sysml", "package P;");
  auto found = discover_project_root(tmp.path() / "proj/model.sysml");
  ASSERT_FALSE(found);
  ASSERT_TRUE(found.error().holds<FsIoError::IsFile>());
  // The error names the path that was looked up, with the record's name appended to the file's,
  // and not the start.
  EXPECT_EQ(found.error().path(), tmp.path() / "proj/model.sysml/.project.json");
}

// The walk climbs the path as written: through a link it finds the project
// the link names, and never the one above the link's target.
TEST(DiscoverProjectRoot, SymlinkedDirectories) {
  TempDir tmp;
  const fs::path& t = tmp.path();
  write_text(t / "real/proj/.project.json", "{}");
  fs::create_directories(t / "real/proj/src");
  fs::create_directory_symlink(t / "real/proj", t / "alias");
  // The parent of `alias/src` by text is `alias`, where the record is visible through the link.
  // The root is reported as `alias` and not as `real/proj`.
  auto via_link = discover_project_root(t / "alias/src");
  ASSERT_TRUE(via_link && *via_link);
  EXPECT_EQ((*via_link)->project_path, t / "alias");

  fs::create_directories(t / "outside");
  fs::create_directory_symlink(t / "real/proj/src", t / "outside/src");
  // Here the start is itself a link into `real/proj`. Its parent by text is `outside`, which has
  // no record, while `..` on the disk would lead to `real/proj` and find one.
  auto above_target = discover_project_root(t / "outside/src");
  ASSERT_TRUE(above_target);
  EXPECT_FALSE(*above_target);
}

TEST(DiscoverWorkspaceRoot, FindsAndReadsTheInnermost) {
  TempDir tmp;
  const fs::path& t = tmp.path();
  write_text(t / "ws/.workspace.json", R"({"projects": [{"path": "a", "iris": ["urn:kestro:a"]}]})");
  fs::create_directories(t / "ws/a/.workspace.json");  // a directory: passed over
  fs::create_directories(t / "ws/a/src");
  log::ScopedCapture capture;
  // The walk goes from `src` to `a` to `ws`. The `.workspace.json` in `a` is a directory, so it
  // neither ends the search nor causes an error.
  auto found = discover_workspace_root(t / "ws/a/src");
  ASSERT_TRUE(found) << found.error().message();
  ASSERT_TRUE(*found);
  EXPECT_EQ((*found)->root, t / "ws");
  // An ASSERT, because the next line reads the first project. The content check shows that
  // discovery also parses the file and does not merely locate it.
  ASSERT_EQ((*found)->info.projects.size(), 1U);
  EXPECT_EQ((*found)->info.projects[0].iris[0].as_str(), "urn:kestro:a");
  EXPECT_EQ(discover_lines(capture).front(), fmt::format("trying to discover workspace in `{}`", (t / "ws/a/src").string()));
  EXPECT_EQ(discover_lines(capture).back(), fmt::format("discover: found in `{}`", (t / "ws").string()));
}

TEST(DiscoverWorkspaceRoot, MalformedInnerFileFailsDespiteAValidOuterOne) {
  TempDir tmp;
  const fs::path& t = tmp.path();
  write_text(t / "ws/.workspace.json", R"({"projects": []})");
  write_text(t / "ws/inner/.workspace.json", R"({"projects": [)");
  // The innermost file decides. One that cannot be parsed is an error, because carrying on to the
  // outer workspace would quietly pick the wrong one.
  auto found = discover_workspace_root(t / "ws/inner");
  ASSERT_FALSE(found);
  ASSERT_TRUE(found.error().holds<WorkspaceError::Deserialize>());
  // Only the fixed beginning is compared, as the text after it is the parser's own. The file is
  // named twice because the outer error repeats the message of the one it wraps.
  EXPECT_TRUE(found.error().message().starts_with(
      "failed to deserialize `.workspace.json`: workspace deserialization error: failed to deserialize "
      "`.workspace.json`: "))
      << found.error().message();

  // A regular file as the start fails here as it does for projects, and as an input/output error,
  // which keeps it apart from a malformed workspace file.
  write_text(t / "file", "");
  auto on_file = discover_workspace_root(t / "file");
  ASSERT_FALSE(on_file);
  EXPECT_TRUE(on_file.error().holds<WorkspaceError::Io>());
}

}  // namespace
}  // namespace kestro::env::discover_test
