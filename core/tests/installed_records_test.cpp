// The installed copies' records read below the environment and ahead of
// their lookup agree with the records read by path.
#include "kestro/resolve/installed_records.hpp"

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "kestro/env/local_directory.hpp"
#include "kestro/project/record_files.hpp"
#include "support/records.hpp"
#include "test_support.hpp"

namespace kestro::resolve::installed_records_test {
namespace {

namespace fs = std::filesystem;
using testing::kMeta;

// Each case's copy is an entry of one environment; its records, read as a
// resolution reads them (the documents read ahead, in one batch below the
// environment's directory, or by path), are those read by path, and so are
// the failures, value or message.
TEST(InstalledRecords, ReadAheadAgreesWithTheReadByPath) {
  const std::string info = R"({"name":"A","publisher":"Acme","version":"1.0.0"})";
  const std::string large =
      R"({"name":"A","publisher":"Acme","version":"1.0.0","description":")" + std::string(1100000, 'd') + "\"}";
  TempDir dir;
  TempDir outside;
  const fs::path environment = dir.path() / ".kestro";
  // Both documents, well formed, of project "A".
  const auto both = [&](const fs::path& root) {
    write_text(root / ".project.json", info);
    write_text(root / ".meta.json", kMeta);
  };
  struct Case {
    const char* name;
    std::function<void(const fs::path& root)> make;
    std::optional<std::string> expected_name;
    bool editable = false;
  } cases[] = {
      {"both documents", both, "A"},
      {"no documents", [](auto& root) { fs::create_directories(root); }, std::nullopt},
      {"no metadata", [&](auto& root) { write_text(root / ".project.json", info); }, std::nullopt},
      {"an empty information document",
       [](auto& root) {
         write_text(root / ".project.json", "");
         write_text(root / ".meta.json", kMeta);
       },
       std::nullopt},
      {"broken metadata",
       [&](auto& root) {
         write_text(root / ".project.json", info);
         write_text(root / ".meta.json", "{\"index\":{}");
       },
       std::nullopt},
      {"a name that is not the expected one", both, "B"},
      {"documents behind links out of the environment",
       [&](auto& root) {
         write_text(outside.path() / "info", info);
         write_text(outside.path() / "meta", kMeta);
         fs::create_directories(root);
         fs::create_symlink(outside.path() / "info", root / ".project.json");
         fs::create_symlink(outside.path() / "meta", root / ".meta.json");
       },
       "A"},
      {"metadata that is a FIFO",
       [&](auto& root) {
         write_text(root / ".project.json", info);
         ::mkfifo((root / ".meta.json").c_str(), 0600);
       },
       std::nullopt},
      {"an information document too large to read ahead",
       [&](auto& root) {
         write_text(root / ".project.json", large);
         write_text(root / ".meta.json", kMeta);
       },
       "A"},
      {"both documents, read ahead", both, "A"},
      {"metadata listing a file checksum",
       [&](auto& root) {
         write_text(root / ".project.json", info);
         write_text(root / ".meta.json", R"({"index":{},"created":"2025-01-01T00:00:00Z",)"
                                         R"("checksum":{"a.sysml":{"value":"AB","algorithm":"sha256"}}})");
         write_text(root / "a.sysml", "package A;");
       },
       "A"},
      {"an editable entry outside the environment", both, "A", true},
  };
  std::string toml = "version = \"0.1\"\n";
  for (std::size_t k = 0; k < std::size(cases); ++k) {
    const std::string path = cases[k].editable ? "work/c" + std::to_string(k) : "lib/c" + std::to_string(k);
    cases[k].make((cases[k].editable ? dir.path() : environment) / path);
    toml += "\n[[project]]\nname = \"c" + std::to_string(k) + "\"\nversion = \"1.0.0\"\npath = \"" + path +
            "\"\nidentifiers = [\"urn:c" + std::to_string(k) + "\"]\n" + (cases[k].editable ? "editable = true\n" : "");
  }
  write_text(environment / "env.toml", toml);
  auto opened = env::LocalDirectoryEnv::open(environment);
  ASSERT_TRUE(opened) << opened.error().message();

  // The first read starts the reading ahead, which the others then find
  // done or under way. The checksums (and the records the copy keeps) are
  // those of the records read by path.
  InstalledRecords reads;
  InstalledRecords sums;
  for (std::size_t k = 0; k < std::size(cases); ++k) {
    project::LocalSrcProject project = env::env_entry_project(environment, opened->metadata.projects[k]);
    project.expected_name = cases[k].expected_name;
    auto by_path = project::read_local_src_project(project);
    auto read = reads.read(project, *opened);
    ASSERT_EQ(read.has_value(), by_path.has_value()) << cases[k].name;
    project::LocalSrcProject copy = project;
    std::string version;
    auto checksum = sums.checksum(copy, *opened, version);
    if (read) {
      EXPECT_EQ(*read, *by_path) << cases[k].name;
      auto expected = project::canonical_checksum_of_records(project, by_path->first, by_path->second,
                                                             project::RecordCheck::BeforeEntries);
      ASSERT_TRUE(checksum && expected) << cases[k].name;
      EXPECT_EQ(*checksum, *expected) << cases[k].name;
      ASSERT_TRUE(copy.known_records) << cases[k].name;
      EXPECT_EQ(*copy.known_records, *by_path) << cases[k].name;
      EXPECT_EQ(version, by_path->first ? by_path->first->version : "") << cases[k].name;
    } else {
      EXPECT_EQ(read.error().message(), by_path.error().message()) << cases[k].name;
      ASSERT_FALSE(checksum) << cases[k].name;
      EXPECT_EQ(checksum.error().message(), by_path.error().message()) << cases[k].name;
    }
    if (k == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace
}  // namespace kestro::resolve::installed_records_test
