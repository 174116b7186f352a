/*
 * Writes `.workspace.json` into a temporary directory, reads it back through `read_workspace_file`
 * and compares what comes out. The first test flattens each result to one line of text and checks
 * it together with the warnings logged during the read. The second looks at the errors themselves,
 * their kind, message and causes, for a file that is missing, cut short or really a directory.
 * Both reuse one path, so each step replaces what the step before left there.
 */
#include "kestro/env/workspace.hpp"
#include "kestro/utils/log_targets.hpp"

#include <gtest/gtest.h>

#include "support/log_capture.hpp"
#include "test_support.hpp"

namespace kestro::env::workspace_test {
namespace {

namespace fs = std::filesystem;
using testing::leveled_messages_of;

// What a read gave, in one comparable shape: the projects' paths and IRIs
// and the metamodel, or the error's message.
std::string outcome(const std::expected<LoadedWorkspace, WorkspaceError>& r) {
  // Projects are written as `path[iri;iri;] `, so one without IRIs shows as `c[]`. A missing
  // `meta` and a `meta` without metamodel end in different words, which keeps the two apart in the
  // table.
  if (!r) return "error: " + r.error().message();
  std::string out;
  for (const auto& p : r->info.projects) {
    out += p.path + "[";
    for (const auto& iri : p.iris) out += iri.as_str() + ";";
    out += "] ";
  }
  if (!r->info.meta) return out + "no meta";
  if (!r->info.meta->metamodel) return out + "no metamodel";
  return out + "metamodel " + r->info.meta->metamodel->as_str();
}

TEST(ReadWorkspaceFile, Cases) {
  TempDir tmp;
  // The full path is needed because a refused IRI is reported with it, while JSON errors give the
  // bare file name.
  const std::string file = (tmp.path() / ".workspace.json").string();
  // The message includes that of its cause, and both begin with the same words, hence the
  // repetition.
  const std::string twice = "failed to deserialize `.workspace.json`: workspace deserialization error: failed to "
                            "deserialize `.workspace.json`: ";
  const std::string warn = "warn: workspace uses an unknown metamodel `{}`";
  // An array may stand for an object, its elements taken in field order, so `[[], null]` is
  // accepted but a third element is trailing text. Columns count from 1 and show where reading
  // stopped: in `{"meta": {}}` the missing `projects` is noticed at the closing brace, column 12.
  // A leading byte order mark is refused at column 1.
  struct Case {
    std::string text;
    std::string outcome;
    std::vector<std::string> logged = {};
  } cases[] = {
      {R"({"projects": []})", "no meta"},
      {R"([[], null])", "no meta"},
      {R"({"projects": [], "meta": null})", "no meta"},
      {R"({"projects": [], "meta": {}})", "no metamodel"},
      {R"({"projects": [], "meta": {"metamodel": null}})", "no metamodel"},
      {R"({"projects": [], "meta": ["https://www.omg.org/spec/SysML/20250201"]})",
       "metamodel https://www.omg.org/spec/SysML/20250201"},
      {R"({"projects": [], "meta": {"metamodel": "https://www.omg.org/spec/KerML/20250201"}})",
       "metamodel https://www.omg.org/spec/KerML/20250201"},
      // Unknown keys are ignored at every level; IRIs are kept as written.
      {R"({"version": 2, "projects": [{"name": "x", "path": "a/../b", "iris": ["URN:Kestro:A", "pkg:kestro/a/b"]},
           ["c", []]]})",
       "a/../b[URN:Kestro:A;pkg:kestro/a/b;] c[] no meta"},
      {R"({"meta": {}})", twice + "missing field `projects` at line 1 column 12"},
      {R"({"projects": [{}]})", twice + "missing field `path` at line 1 column 16"},
      {R"({"projects": [{"path": "a"}]})", twice + "missing field `iris` at line 1 column 27"},
      {R"({"projects": [], "projects": []})", twice + "duplicate field `projects` at line 1 column 27"},
      {R"({"projects": null})", twice + "invalid type: null, expected a sequence at line 1 column 17"},
      {R"([[]])", twice + "invalid length 1, expected struct WorkspaceInfoG with 2 elements at line 1 column 4"},
      {R"([[], null, 1])", twice + "trailing characters at line 1 column 12"},
      {R"({"projects": []} {})", twice + "trailing characters at line 1 column 18"},
      {"\xEF\xBB\xBF{\"projects\": []}", twice + "expected value at line 1 column 1"},
      // The second project's IRI is refused with its full text; the
      // metamodel after it is never reached.
      {R"({"projects": [{"path": "a", "iris": ["urn:kestro:a"]}, {"path": "b", "iris": ["urn:kestro:b", "not an iri"]}],
          "meta": {"metamodel": "urn:other"}})",
       fmt::format("error: invalid workspace configuration in `{}`: failed to parse `not an iri` as IRI: {}", file,
                   "no scheme found in an absolute IRI")},
      // An unknown metamodel is warned about and kept, or warned about and
      // then refused when it is no IRI.
      {R"({"projects": [], "meta": {"metamodel": "https://www.omg.org/spec/SysML/20250201/"}})",
       "metamodel https://www.omg.org/spec/SysML/20250201/",
       {"warn: workspace uses an unknown metamodel `https://www.omg.org/spec/SysML/20250201/`"}},
      {R"({"projects": [], "meta": {"metamodel": "no iri"}})",
       fmt::format("error: invalid workspace configuration in `{}`: failed to parse `no iri` as IRI: {}", file,
                   "no scheme found in an absolute IRI"),
       {"warn: workspace uses an unknown metamodel `no iri`"}},
  };
  for (const Case& c : cases) {
    write_text(tmp.path() / ".workspace.json", c.text);
    // Begun after the file is written and just before the read, so it holds the lines of this case
    // only.
    log::ScopedCapture capture;
    auto r = read_workspace_file(tmp.path());
    std::string expected = c.outcome;
    // The JSON rows leave out the `error: ` that `outcome` puts before every failure; the IRI rows
    // already contain it.
    if (expected.starts_with(twice)) expected = "error: " + expected;
    EXPECT_EQ(outcome(r), expected) << c.text;
    if (r) {
      // The root is the directory passed in, not the file found in it.
      EXPECT_EQ(r->root, tmp.path());
    }
    // Rows that name no log lines expect none, so a stray warning fails the case too.
    EXPECT_EQ(leveled_messages_of(capture, {log::targets::kWorkspace}), c.logged) << c.text;
  }
}

TEST(ReadWorkspaceFile, ErrorShapes) {
  TempDir tmp;
  // Nothing has been written yet, so opening the file is what fails. This is the only one of the
  // three failures checked to be an I/O error.
  auto missing = read_workspace_file(tmp.path());
  ASSERT_FALSE(missing);
  ASSERT_TRUE(missing.error().holds<WorkspaceError::Io>());
  EXPECT_EQ(missing.error().message(), fmt::format("failed to open file\n  `{}/.workspace.json`:\n  No such file or "
                                                   "directory (os error 2)",
                                                   tmp.path().string()));
  EXPECT_EQ(listed_cause(missing.error()), nullptr);

  // A parse failure names its cause once more; the cause has none.
  write_text(tmp.path() / ".workspace.json", "{");
  auto bad = read_workspace_file(tmp.path());
  ASSERT_FALSE(bad);
  ASSERT_NE(bad.error().cause(), nullptr);
  EXPECT_EQ("failed to deserialize `.workspace.json`: " + bad.error().cause()->message(), bad.error().message());
  EXPECT_EQ(listed_cause(*listed_cause(bad.error())), nullptr);

  // Reading the file fails after it was opened.
  fs::remove(tmp.path() / ".workspace.json");
  // The plain file had to go first, as a directory cannot be created over it. Opening a directory
  // for reading works on Linux and the read then fails with error 21, so the failure is worded as
  // a deserialization error, not as a failed open.
  fs::create_directory(tmp.path() / ".workspace.json");
  auto dir = read_workspace_file(tmp.path());
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error().message(),
            "failed to deserialize `.workspace.json`: workspace deserialization error: failed to deserialize "
            "`.workspace.json`: Is a directory (os error 21)");
}

}  // namespace
}  // namespace kestro::env::workspace_test
