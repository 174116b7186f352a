/*
 * Exercises writing an archive to a target path: entries are added one at a time, and the target
 * appears only once the archive is finished. The tests read a finished archive back, abandon one
 * after a failed entry, and try a target whose directory does not exist. Listing the directory
 * afterwards shows whether a temporary was left behind.
 */
#include "kestro/commands/kpar/kpar_output.hpp"

#include <algorithm>

#include <gtest/gtest.h>

#include "kestro/utils/zip_reader.hpp"
#include "test_support.hpp"

namespace kestro::commands::kpar_output_test {
namespace {

time::Timestamp utc(int y, unsigned mo, unsigned d, unsigned h, unsigned mi, unsigned s) {
  return {time::days_since_epoch(y, mo, d) * time::kSecondsPerDay + h * 3600 + mi * 60 + s, 0};
}

// Directory iteration has no set order, so the names are sorted before they are compared.
std::vector<std::string> dir_names(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::ranges::sort(out);
  return out;
}

class KparOutputTest : public ::testing::Test {
 protected:
  TempDir dir;
  // Built from `dir`, so it must be declared after it.
  std::filesystem::path path = dir.path() / "p.kpar";
};

TEST_F(KparOutputTest, FinishedArchiveCarriesTheStartTimeOnEveryEntry) {
  for (auto compression : {project::KparCompression::Stored, project::KparCompression::Deflated}) {
    // Without this the second round would find the first round's archive and fail the check that
    // nothing exists before finishing.
    std::filesystem::remove(path);
    auto out = KparOutput::create(path, compression, utc(2026, 12, 11, 10, 0, 59));
    ASSERT_TRUE(out) << out.error().message();
    ASSERT_TRUE(out->add("src/a.sysml", "package A;\n"));
    ASSERT_TRUE(out->add(".meta.json", "{}\n"));
    EXPECT_FALSE(std::filesystem::exists(path));  // only the finished archive appears
    ASSERT_TRUE(std::move(*out).finish());

    auto archive = zip::ZipArchive::open(path);
    ASSERT_TRUE(archive) << archive.error().message();
    ASSERT_EQ(archive->entries().size(), 2u);
    for (const auto& e : archive->entries()) {
      SCOPED_TRACE(e.name);
      // DOS time packs hours from bit 11, minutes from bit 5 and seconds halved: 59 / 2 gives 29,
      // read back as 58.
      EXPECT_EQ(e.dos_time, (10u << 11) | 29u);  // 10:00:58
      // Octal: a regular file, writable by its owner and readable by everyone.
      EXPECT_EQ(e.unix_mode(), 0100644u);
      EXPECT_EQ(e.method, compression == project::KparCompression::Stored ? zip::kMethodStored
                                                                          : zip::kMethodDeflated);
    }
    EXPECT_EQ(*archive->read_entry("src/a.sysml"), "package A;\n");
    EXPECT_EQ(dir_names(dir.path()), std::vector<std::string>{"p.kpar"});
  }
}

// A build that fails part-way leaves the target as it was: absent, or the
// previous archive byte for byte, and no temporary behind.
TEST_F(KparOutputTest, FailedArchiveLeavesTheTargetAsItWas) {
  for (bool previous : {false, true}) {
    SCOPED_TRACE(previous ? "previous archive" : "no previous archive");
    std::filesystem::remove(path);
    if (previous) write_text(path, "an earlier archive");
    {
      // `out` goes out of scope without being finished, and the directory is looked at only after
      // that, so the checks below cover what its destruction leaves.
      auto out = KparOutput::create(path, project::KparCompression::Deflated, utc(2026, 1, 1, 0, 0, 0));
      ASSERT_TRUE(out);
      ASSERT_TRUE(out->add("a.sysml", "package A;\n"));
      // The repeated name is what fails the build, after one entry has already been accepted.
      auto again = out->add("a.sysml", "package B;\n");
      ASSERT_FALSE(again);
      EXPECT_EQ(again.error().message(),
                "failed to write file `a.sysml` to zip archive: invalid zip archive: duplicate entry name `a.sysml`");
    }
    if (previous) {
      EXPECT_EQ(read_bytes(path), "an earlier archive");
      EXPECT_EQ(dir_names(dir.path()), std::vector<std::string>{"p.kpar"});
    } else {
      EXPECT_TRUE(dir_names(dir.path()).empty());
    }
  }
}

TEST_F(KparOutputTest, UncreatableTemporaryIsCreateFileNamingTheTarget) {
  // The parent directory is absent, so creation fails before any entry is added. The message must
  // give the target's path, which is the one the caller knows.
  auto out = KparOutput::create(dir.path() / "missing" / "p.kpar", project::KparCompression::Stored, {});
  ASSERT_FALSE(out);
  EXPECT_TRUE(out.error().message().starts_with("failed to create file\n  `")) << out.error().message();
  EXPECT_NE(out.error().message().find("missing/p.kpar`"), std::string::npos) << out.error().message();
}

}  // namespace
}  // namespace kestro::commands::kpar_output_test
