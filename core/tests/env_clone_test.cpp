/*
 * Exercises copying a project from a directory or an archive into an existing directory, then
 * compares the files left there, the returned records and the log. A clone needs both records; it
 * writes them first, then copies the files the metadata names, and stops with an error if one of
 * those cannot be read. The README and licence texts are optional, so their absence is only
 * logged. Tests that read the log start capturing before they clone. Failures are told apart by
 * whether the source could not be read or the target could not be written.
 */
#include "kestro/env/clone.hpp"

#include <gtest/gtest.h>

#include "kestro/project/local_kpar.hpp"
#include "kestro/utils/log.hpp"
#include "support/log_capture.hpp"
#include "support/records.hpp"
#include "test_support.hpp"
#include "zip_fixture.hpp"

namespace kestro::env::env_clone_test {

using project::LocalKparError;
using project::LocalKparProject;
using project::LocalSrcError;
using project::LocalSrcProject;

namespace {

namespace fs = std::filesystem;

// Captured messages are filtered by this log target, so lines logged elsewhere do not disturb the
// comparisons.
constexpr std::string_view kTarget = "kestro_core::env::utils";

// `.project.json` of project P with the given `license` member (none when
// empty).
std::string info_with_license(std::string_view license) {
  // The object is left open here and closed on return, so the `license` member can be added in
  // between. The licence is inserted without escaping and must not contain quotes.
  std::string json = R"({"name":"P","version":"1.0.0")";
  if (!license.empty()) json += R"(,"license":")" + std::string(license) + "\"";
  return json + "}";
}

// A metadata record naming `a.sysml` both as a checksum key and in the index,
// and `sub/b.sysml` in the index twice.
constexpr char kMetaWithFiles[] =
    R"({"index":{"A":"a.sysml","B":"sub/b.sysml","B2":"sub/b.sysml"},"created":"2025-01-01T00:00:00Z",)"
    R"("checksum":{"a.sysml":{"value":"00","algorithm":"NONE"}}})";

// Every regular file under `dir`, relative, sorted.
std::vector<std::string> files_under(const fs::path& dir) {
  // The iterator throws if `dir` does not exist, so callers check first where the directory is
  // optional.
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) out.push_back(fs::relative(e.path(), dir).generic_string());
  // Directory iteration has no defined order; sorting lets results be compared with a fixed list.
  std::ranges::sort(out);
  return out;
}

TEST(SourcePaths, ChecksumKeysThenIndexValuesEachOnce) {
  auto meta = model::parse_project_meta(kMetaWithFiles);
  ASSERT_TRUE(meta.has_value());
  // `a.sysml` appears as a checksum key and an index value, and `sub/b.sysml` as two index values.
  // Each must come out once, or the clone would copy it twice.
  EXPECT_EQ(source_paths(*meta), (std::vector<std::string>{"a.sysml", "sub/b.sysml"}));
}

TEST(CloneProjectInto, CopiesRecordsListedFilesAndReadme) {
  TempDir dir;
  const fs::path src = dir.path() / "src";
  testing::write_project(src, testing::kInfo, kMetaWithFiles);
  write_text(src / "a.sysml", "package A;");
  write_text(src / "sub" / "b.sysml", "package B;");
  write_text(src / "README.md", "# P");
  // Present in the source but not named by the metadata, so it must not turn up in the target.
  write_text(src / "unlisted.sysml", "not copied");
  const fs::path dst = dir.path() / "dst";
  fs::create_directory(dst);
  // A file already in the target must survive, since cloning adds to the directory and does not
  // clear it.
  write_text(dst / "stays.txt", "mine");
  auto records = clone_project_into(LocalSrcProject(src), LocalSrcProject(dst));
  ASSERT_TRUE(records.has_value()) << records.error().message();
  EXPECT_EQ(records->first->name, "P");
  EXPECT_EQ(files_under(dst), (std::vector<std::string>{".meta.json", ".project.json", "README.md", "a.sysml",
                                                        "stays.txt", "sub/b.sysml"}));
  // Only `dst` itself was created, so the clone must have made `sub` for this file.
  EXPECT_EQ(read_bytes(dst / "sub" / "b.sysml"), "package B;");
}

TEST(CloneProjectInto, LicenceTexts) {
  struct Case {
    std::string license;
    std::vector<std::string> present;     // under LICENSES/ in the source
    std::vector<std::string> copied;      // under LICENSES/ in the target
    std::vector<std::string> unreadable;  // logged as missing
    bool invalid = false;
  };
  // The expression decides which texts are looked up. `Apache-2.0+` drops the plus and reads
  // `Apache-2.0.txt`, while an exception after `WITH` has a text of its own. `MIT AND MIT` is
  // looked up once, so it is logged once. `MIT OR` does not parse, so nothing is copied even
  // though the MIT text exists.
  const Case cases[] = {
      {"MIT OR Apache-2.0", {"MIT"}, {"MIT"}, {"Apache-2.0"}},
      {"Apache-2.0+", {"Apache-2.0"}, {"Apache-2.0"}, {}},
      {"GPL-2.0-or-later WITH Classpath-exception-2.0",
       {"GPL-2.0-or-later", "Classpath-exception-2.0"},
       {"Classpath-exception-2.0", "GPL-2.0-or-later"},
       {}},
      {"LicenseRef-Custom", {"LicenseRef-Custom"}, {"LicenseRef-Custom"}, {}},
      {"MIT AND MIT", {}, {}, {"MIT"}},
      {"MIT OR", {"MIT"}, {}, {}, true},
      {"", {"MIT"}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.license);
    TempDir dir;
    const fs::path src = dir.path() / "src";
    testing::write_project(src, info_with_license(c.license));
    for (const auto& id : c.present) write_text(src / "LICENSES" / (id + ".txt"), id + " text");
    const fs::path dst = dir.path() / "dst";
    fs::create_directory(dst);
    log::ScopedCapture capture;
    auto records = clone_project_into(LocalSrcProject(src), LocalSrcProject(dst));
    ASSERT_TRUE(records.has_value()) << records.error().message();
    std::vector<std::string> copied;
    // The directory is missing when no text was copied. `stem` removes just the last extension, so
    // `Apache-2.0.txt` gives `Apache-2.0`.
    if (fs::exists(dst / "LICENSES"))
      for (const auto& f : files_under(dst / "LICENSES")) copied.push_back(fs::path(f).stem().string());
    EXPECT_EQ(copied, c.copied);
    for (const auto& id : c.copied) EXPECT_EQ(read_bytes(dst / "LICENSES" / (id + ".txt")), id + " text");
    const auto lines = testing::leveled_messages_of(capture, {kTarget});
    std::vector<std::string> missing;
    bool invalid_line = false;
    for (const auto& line : lines) {
      // The source has no README, so its message is among these lines too; it passes the level
      // check and is ignored by the licence prefix below.
      EXPECT_TRUE(line.starts_with("debug: ")) << line;
      const std::string head = "debug: failed to read `LICENSES/";
      // Takes the identifier between the prefix and the extension. The prefix is 32 characters, so
      // for `Apache-2.0` the extension is found at 42 and 42 - 32 = 10 characters are kept.
      if (line.starts_with(head)) missing.push_back(line.substr(head.size(), line.find(".txt`") - head.size()));
      if (line.starts_with("debug: project's license `" + c.license + "` is not a valid SPDX license expression:\n"))
        invalid_line = true;
    }
    EXPECT_EQ(missing, c.unreadable);
    EXPECT_EQ(invalid_line, c.invalid);
  }
}

// The README and licence texts the source lacks are logged with the
// source's error and its causes, then skipped.
TEST(CloneProjectInto, MissingOptionalFileIsLoggedWithItsError) {
  TempDir dir;
  const fs::path src = dir.path() / "src";
  testing::write_project(src);
  const fs::path dst = dir.path() / "dst";
  fs::create_directory(dst);
  log::ScopedCapture capture;
  ASSERT_TRUE(clone_project_into(LocalSrcProject(src), LocalSrcProject(dst)).has_value());
  const auto lines = testing::messages_of(capture, {kTarget});
  ASSERT_FALSE(lines.empty());
  // The first line must be about the README, and each nested cause is indented below the one
  // before.
  EXPECT_EQ(lines[0], "failed to read `README.md` from a project: failed to open file\n  `" +
                          (src / "README.md").string() + "`:\n  No such file or directory (os error 2)");
}

TEST(CloneProjectInto, Failures) {
  struct Case {
    std::string what;
    std::string info;
    std::string meta;
    std::string message;
    // Shows how far the clone got. Nothing is written while a record is missing, but once both
    // exist they are written before the listed files, so a later failure leaves them behind.
    std::vector<std::string> left;  // files in the target afterwards
  };
  const Case cases[] = {
      {"no records", "", "", "incomplete project: missing `.project.json` and `.meta.json`", {}},
      {"no information", "", testing::kMeta, "incomplete project: missing `.project.json`", {}},
      {"no metadata", testing::kInfo, "", "incomplete project: missing `.meta.json`", {}},
      {"listed file missing",
       testing::kInfo,
       R"({"index":{"A":"gone.sysml"},"created":"c"})",
       "project read error: failed to open file\n  `{src}/gone.sysml`:\n  No such file or directory (os error 2)",
       {".meta.json", ".project.json"}},
      {"listed path leaves the root",
       testing::kInfo,
       R"({"index":{"A":"../outside.sysml"},"created":"c"})",
       "project read error: path `../outside.sysml` is unsafe: path attempts to escape original path",
       {".meta.json", ".project.json"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const fs::path src = dir.path() / "src";
    fs::create_directories(src);
    testing::write_project(src, c.info, c.meta);
    // The file that `../outside.sysml` points to really exists, so that case can fail only because
    // the path is refused.
    write_text(dir.path() / "outside.sysml", "outside");
    const fs::path dst = dir.path() / "dst";
    fs::create_directory(dst);
    auto records = clone_project_into(LocalSrcProject(src), LocalSrcProject(dst));
    ASSERT_FALSE(records.has_value());
    std::string expected = c.message;
    // The temporary directory differs on each run, so the five characters of `{src}` are replaced
    // by the real path just before comparing.
    if (auto at = expected.find("{src}"); at != std::string::npos) expected.replace(at, 5, src.string());
    EXPECT_EQ(records.error().message(), expected);
    EXPECT_EQ(files_under(dst), c.left);
  }
}

// From an archive: its files and licence text come out of the archive; the
// archive's own error for the missing README is logged and skipped.
TEST(CloneProjectInto, FromAKpar) {
  TempDir dir;
  const fs::path archive = dir.path() / "p.kpar";
  // The archive has no README entry, so the clone must get past that failed read and still deliver
  // the licence text.
  make_zip(archive, {{".project.json", info_with_license("MIT")},
                     {".meta.json", kMetaWithFiles},
                     {"a.sysml", "package A;"},
                     {"sub/b.sysml", "package B;"},
                     {"LICENSES/MIT.txt", "MIT text"}});
  const fs::path dst = dir.path() / "dst";
  fs::create_directory(dst);
  log::ScopedCapture capture;
  auto records = clone_project_into(LocalKparProject(archive), LocalSrcProject(dst));
  ASSERT_TRUE(records.has_value()) << records.error().message();
  EXPECT_EQ(files_under(dst),
            (std::vector<std::string>{".meta.json", ".project.json", "LICENSES/MIT.txt", "a.sysml", "sub/b.sysml"}));
  EXPECT_EQ(read_bytes(dst / "LICENSES" / "MIT.txt"), "MIT text");
  const auto lines = testing::messages_of(capture, {kTarget});
  ASSERT_FALSE(lines.empty());
  // Only the prefix is fixed, because the rest is the archive reader's own wording.
  EXPECT_TRUE(lines[0].starts_with("failed to read `README.md` from a project: ")) << lines[0];
}

// An archive's files come straight out of its one opening: a small file as
// inflated bytes, one past the in-memory bound through an extracted file;
// either way the copy is whole, and a damaged entry is the source's read
// error, not a failed write of the copy.
TEST(CloneProjectInto, FromAKparLargeAndDamagedFiles) {
  // `5 << 20` is 5,242,880 bytes, or 5 MiB.
  const std::string large(std::size_t{5} << 20, 'x');
  struct Case {
    const char* what;
    std::string content;
    // Bytes to find in the finished archive and their replacement. Both have the same length, so
    // entry offsets stay valid and only the content stops matching its stored checksum.
    std::optional<std::pair<std::string, std::string>> patch;
    bool copied;
  };
  const Case cases[] = {
      {"small", "package A;", std::nullopt, true},
      {"past the in-memory bound", large, std::nullopt, true},
      {"damaged small", "package A;", std::pair<std::string, std::string>{"package A;", "packagE A;"}, false},
      {"damaged large", "package A;" + large,
       std::pair<std::string, std::string>{"package A;xx", "packagE A;xx"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const fs::path archive = dir.path() / "p.kpar";
    make_zip(archive, {{".project.json", info_with_license("")},
                       {".meta.json", R"({"index":{"A":"a.sysml"},"created":"2025-01-01T00:00:00Z"})"},
                       {"a.sysml", c.content}});
    if (c.patch) patch_bytes(archive, c.patch->first, c.patch->second);
    const fs::path dst = dir.path() / "dst";
    fs::create_directory(dst);
    auto records = clone_project_into(LocalKparProject(archive), LocalSrcProject(dst));
    if (c.copied) {
      ASSERT_TRUE(records.has_value()) << records.error().message();
      // Comparing inside `EXPECT_TRUE` keeps a failure from printing two strings of 5 MiB.
      EXPECT_TRUE(read_bytes(dst / "a.sysml") == c.content);
      continue;
    }
    ASSERT_FALSE(records.has_value());
    // The damage may only surface while the copy is being written, yet it must still be reported
    // as a failure to read the source.
    EXPECT_TRUE(records.error().holds<InstallationError<LocalKparError>::ProjectRead>()) << records.error().message();
  }
}

TEST(CloneProjectInto, MissingTargetRootIsEnvWrite) {
  TempDir dir;
  testing::write_project(dir.path() / "src");
  // The source is complete and the target root was never created. The clone must not create it,
  // and the error has to name the writing side.
  auto records = clone_project_into(LocalSrcProject(dir.path() / "src"), LocalSrcProject(dir.path() / "absent"));
  ASSERT_FALSE(records.has_value());
  EXPECT_TRUE(records.error().holds<InstallationError<LocalSrcError>::EnvWrite>()) << records.error().message();
}

}  // namespace
}  // namespace kestro::env::env_clone_test
