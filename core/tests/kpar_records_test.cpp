/*
 * Checks how the two project records are read from an opened archive, and how a file path is
 * looked up in a symbol index. Each archive test writes a zip into its own temporary directory,
 * wraps its path with `opened` and reads it, then compares either the records or the kind and text
 * of the error. The last test needs no archive and calls the lookup on a map built in memory.
 */
#include <gtest/gtest.h>

#include "kestro/project/kpar_records.hpp"
#include "support/records.hpp"
#include "test_support.hpp"
#include "zip_fixture.hpp"

namespace kestro::project::kpar_records_test {
namespace {

using testing::kInfo;

// Without a root prefix the records are looked for at the top of the archive; with one, directly
// under that directory.
OpenedKpar opened(std::filesystem::path archive, std::optional<std::string> root) {
  OpenedKpar kpar;
  kpar.archive_path = std::move(archive);
  kpar.root_prefix = std::move(root);
  return kpar;
}

constexpr const char* kMeta = R"({"index":{"A":"a.sysml"},"created":"2025-01-01T00:00:00Z"})";

TEST(KparRecords, RootSelectsTheEntries) {
  TempDir dir;
  auto archive = dir.path() / "p.kpar";
  make_zip(archive, {{".project.json", R"({"name":"top","version":"0.0.1"})"},
                     {"proj/.project.json", kInfo, true},
                     {"proj/.meta.json", kMeta, true},
                     {"other/.Project.json", kInfo}});
  auto rooted = read_kpar_project_files(opened(archive, "proj"));
  ASSERT_TRUE(rooted) << rooted.error().message();
  EXPECT_EQ(rooted->first->name, "P");
  EXPECT_EQ(rooted->second->index.size(), 1u);

  // The top holds `.project.json` alone, so the second half of the pair is empty and the read
  // still succeeds: a missing record is no error at this level.
  auto top = read_kpar_project_files(opened(archive, std::nullopt));
  ASSERT_TRUE(top);
  EXPECT_EQ(top->first->name, "top");
  EXPECT_FALSE(top->second);

  // Entry names match by exact case: `.Project.json` does not count as `.project.json`, which
  // gives an empty result instead of a failure.
  auto capital = read_kpar_project_info(opened(archive, "other"));
  ASSERT_TRUE(capital);
  EXPECT_FALSE(*capital);
}

TEST(KparRecords, Failures) {
  TempDir dir;
  auto archive = dir.path() / "p.kpar";
  make_zip(archive, {{"proj/.project.json", kInfo}, {"proj/.meta.json", "{\"index\":", true}});
  auto broken = read_kpar_project_files(opened(archive, "proj"));
  ASSERT_FALSE(broken);
  // The text `{"index":` is nine characters long and stops where a value must follow, hence column
  // 9.
  EXPECT_EQ(broken.error().message(),
            "project deserialization error: failed to deserialize `.meta.json`: EOF while parsing a value at line 1 "
            "column 9");

  auto missing = read_kpar_project_meta(opened(dir.path() / "none.kpar", "proj"));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().holds<LocalKparError::Io>());
  EXPECT_NE(missing.error().message().find("failed to open file\n  `"), std::string::npos);

  write_text(dir.path() / "junk.kpar", "not a zip archive at all");
  auto junk = read_kpar_project_files(opened(dir.path() / "junk.kpar", "proj"));
  ASSERT_FALSE(junk);
  EXPECT_TRUE(junk.error().holds<LocalKparError::Zip>());
  EXPECT_TRUE(junk.error().message().starts_with("failed to parse zip archive `" + (dir.path() / "junk.kpar").string() + "`: "))
      << junk.error().message();
}

TEST(KparRecords, EntryNameListedTwiceIsRefused) {
  TempDir dir;
  auto archive = dir.path() / "p.kpar";
  // Both `.project.json` entries are well formed, so the refusal rests on the repeated name alone
  // and neither copy is picked.
  make_zip(archive, {{".project.json", kInfo}, {".meta.json", kMeta}, {".project.json", R"({"name":"x","version":"1"})"}});
  auto read = read_kpar_project_files(opened(archive, std::nullopt));
  ASSERT_FALSE(read);
  EXPECT_TRUE(read.error().holds<LocalKparError::Zip>());
  EXPECT_EQ(read.error().message(), "failed to parse zip archive `" + archive.string() +
                                        "`: invalid zip archive: duplicate entry name `.project.json`");
}

TEST(KparRecords, CorruptEntryIsADeserializeError) {
  TempDir dir;
  auto archive = dir.path() / "p.kpar";
  make_zip(archive, {{".project.json", kInfo}});
  // Flip a byte of the stored record: the CRC check fails while reading.
  patch_bytes(archive, "\"P\"", "\"Q\"");
  auto r = read_kpar_project_info(opened(archive, std::nullopt));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().holds<LocalKparError::Deserialize>());
}

// A record entry that claims more than a record may hold is refused before
// anything is inflated.
TEST(KparRecords, OversizedRecordIsRefused) {
  TempDir dir;
  auto archive = dir.path() / "p.kpar";
  make_zip(archive, {{".project.json", kInfo, true}});
  // 0xFFFFFFF0 is 4294967280, the number quoted in the message; the limit of 268435456 bytes is
  // 256 MiB.
  claim_entry_size(archive, 0xFFFFFFF0u);
  auto r = read_kpar_project_info(opened(archive, std::nullopt));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().holds<LocalKparError::Deserialize>());
  EXPECT_EQ(r.error().message(),
            "project deserialization error: failed to deserialize `.project.json`: the entry declares 4294967280 "
            "bytes, more than the 268435456 bytes a project record may hold");
}

TEST(IndexedSymbols, ExactPaths) {
  OrderedMap<std::string> index;
  index.insert_or_assign("A", "x.sysml");
  index.insert_or_assign("C", "y.sysml");
  index.insert_or_assign("B", "x.sysml");
  EXPECT_EQ(indexed_symbols_for_file(index, "x.sysml"), (std::set<std::string>{"A", "B"}));
  // Paths are compared as text, without normalising: `./x.sysml` names the same file but finds
  // nothing.
  EXPECT_TRUE(indexed_symbols_for_file(index, "./x.sysml").empty());
}

}  // namespace
}  // namespace kestro::project::kpar_records_test
