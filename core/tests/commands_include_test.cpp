#include "kestro/commands/project/include.hpp"

#include <gtest/gtest.h>

#include "kestro/model/records.hpp"
#include "kestro/utils/log.hpp"
#include "test_support.hpp"

namespace kestro::commands::commands_include_test {

using model::InterchangeProjectChecksumRaw;
using model::InterchangeProjectMetadataRaw;
using model::parse_project_meta;
using project::LocalSrcError;
using project::LocalSrcProject;

namespace {

class IncludeTest : public ::testing::Test {
 protected:
  TempDir dir;
  LocalSrcProject project{dir.path()};

  void write_meta(std::string_view members) {
    write_text(dir.path() / ".meta.json", fmt::format(R"({{"created": "2025-01-01T00:00:00Z"{}}})", members));
  }
  InterchangeProjectMetadataRaw meta() const {
    auto parsed = parse_project_meta(read_bytes(dir.path() / ".meta.json"));
    EXPECT_TRUE(parsed) << parsed.error().message();
    return *parsed;
  }
};

// What each excluded file took out, in the order the files were given; a
// later file that is not recorded fails the whole call, which writes
// nothing.
TEST_F(IncludeTest, ExcludeReportsWhatItRemoved) {
  write_meta(R"(, "index": {"A": "a.sysml", "B": "b.sysml", "A2": "a.sysml"},
                "checksum": {"b.sysml": {"value": "", "algorithm": "NONE"}, "c.sysml": {"value": "x", "algorithm": "SHA256"}})");
  const std::string before = read_bytes(dir.path() / ".meta.json");
  const std::vector<std::string> bad = {"a.sysml", "d.sysml"};
  auto failed = exclude_files(project, bad);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "could not find file `d.sysml` in project metadata");
  EXPECT_EQ(read_bytes(dir.path() / ".meta.json"), before);

  log::ScopedCapture capture;
  const std::vector<std::string> paths = {"a.sysml", "c.sysml", "b.sysml"};
  auto excluded = exclude_files(project, paths);
  ASSERT_TRUE(excluded) << excluded.error().message();
  ASSERT_EQ(excluded->size(), 3u);
  EXPECT_EQ((*excluded)[0].symbols, (std::vector<std::string>{"A", "A2"}));
  EXPECT_EQ((*excluded)[0].checksum, std::nullopt);
  EXPECT_TRUE((*excluded)[1].symbols.empty());
  EXPECT_EQ((*excluded)[1].checksum, (InterchangeProjectChecksumRaw{"x", "SHA256"}));
  EXPECT_EQ((*excluded)[2].symbols, std::vector<std::string>{"B"});
  EXPECT_TRUE(meta().index.empty());
  EXPECT_TRUE(meta().checksum && meta().checksum->empty());
  ASSERT_EQ(capture.records().size(), 3u);
  EXPECT_EQ(capture.records()[1].target, "kestro_core::commands::exclude");
  EXPECT_TRUE(capture.records()[1].message.ends_with("file: `c.sysml`")) << capture.records()[1].message;
}

// Paths that name the same file part by part are one file when its old
// symbols are dropped; the checksum entry is keyed by the text as given.
TEST_F(IncludeTest, IncludeDropsOldSymbolsOfTheSameFileSpelledOtherwise) {
  write_meta(R"(, "index": {"Old": "src//a.sysml", "Keep": "src/b.sysml", "Gone": "src/./a.sysml/"})");
  std::filesystem::create_directories(dir.path() / "src");
  write_text(dir.path() / "src" / "a.sysml", "package New;");
  const std::vector<std::string> paths = {"src/a.sysml"};
  ASSERT_TRUE(include_files(project, paths, false, true, std::nullopt));
  auto after = meta();
  ASSERT_EQ(after.index.size(), 2u);
  EXPECT_EQ(after.index.entries()[0], (std::pair<std::string, std::string>{"Keep", "src/b.sysml"}));
  EXPECT_EQ(after.index.entries()[1], (std::pair<std::string, std::string>{"New", "src/a.sysml"}));
  ASSERT_TRUE(after.checksum);
  EXPECT_EQ(after.checksum->entries().size(), 1u);
  EXPECT_TRUE(after.checksum->contains("src/a.sysml"));
}

// The metadata is written once at the end: a failure at a later file loses
// the changes made for earlier ones, and an empty list still creates a
// missing `.meta.json`, dated by the clock.
TEST_F(IncludeTest, IncludeWritesOnceAtTheEnd) {
  write_text(dir.path() / "a.sysml", "package A;");
  const std::vector<std::string> none;
  ASSERT_TRUE(include_files(project, none, true, true, std::nullopt, [] { return time::Timestamp{86400 + 59, 900'000'000}; }));
  EXPECT_EQ(meta().created, "1970-01-02T00:00:59Z");
  const std::string before = read_bytes(dir.path() / ".meta.json");
  const std::vector<std::string> paths = {"a.sysml", "missing.sysml"};
  auto failed = include_files(project, paths, true, true, std::nullopt);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().holds<IncludeError<LocalSrcError>::Project>());
  EXPECT_EQ(read_bytes(dir.path() / ".meta.json"), before);
}

// The command's paths are checked before anything is read or written: one
// that is not a regular file fails the whole request, named as typed.
TEST_F(IncludeTest, RequestChecksEveryPathFirst) {
  write_meta(R"(, "index": {})");
  write_text(dir.path() / "a.sysml", "package A;");
  std::filesystem::create_directories(dir.path() / "sub");
  const std::string before = read_bytes(dir.path() / ".meta.json");
  const std::string file = (dir.path() / "a.sysml").string();
  for (const std::string& refused : {(dir.path() / "sub").string(), (dir.path() / "none.sysml").string()}) {
    auto failed = command_include(IncludeRequest{project, {file, refused}, false, true});
    ASSERT_FALSE(failed) << refused;
    EXPECT_EQ(failed.error().message(), "`" + refused + "` does not exist or is not a file");
    EXPECT_EQ(read_bytes(dir.path() / ".meta.json"), before);
  }
  auto included = command_include(IncludeRequest{project, {file}, false, true});
  ASSERT_TRUE(included) << included.error().message();
  EXPECT_EQ(meta().index.entries().at(0), (std::pair<std::string, std::string>{"A", "a.sysml"}));
  auto excluded = command_exclude(ExcludeRequest{project, {file}});
  ASSERT_TRUE(excluded) << excluded.error().message();
  EXPECT_EQ(excluded->at(0).symbols, std::vector<std::string>{"A"});
}

}  // namespace
}  // namespace kestro::commands::commands_include_test
