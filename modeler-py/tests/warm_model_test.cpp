#include "plovik/tables/session/warm_model.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kestro/utils/sha256.hpp"
#include "test_support.hpp"

namespace plovik::tables::warm_model_test {
namespace {

namespace fs = std::filesystem;
using kestro::TempDir;

ContentDigest digest_of(std::string_view bytes) {
  auto d = kestro::sha256(bytes);
  ContentDigest out{};
  std::copy(d.begin(), d.end(), out.begin());
  return out;
}

void write(const fs::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Sets the modification time, so that a rewrite can keep or change it.
void set_mtime(const fs::path& path, std::int64_t seconds) {
  struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST(WarmModel, NormalisingSortsCanonicalPathsAndKeepsUnreadableOnesAsWritten) {
  TempDir dir;
  fs::path a = dir.path() / "a.sysml", b = dir.path() / "b.sysml";
  write(a, "package A;");
  write(b, "package B;");
  fs::create_symlink(b, dir.path() / "link.sysml");
  std::string missing = (dir.path() / "sub" / ".." / "gone.sysml").string();
  auto list = normalize_model_paths({(dir.path() / "link.sysml").string(), missing, b.string(),
                                     (dir.path() / "." / "a.sysml").string()});
  auto canonical_dir = fs::canonical(dir.path());
  std::vector<std::string> expected = {(canonical_dir / "a.sysml").string(), (canonical_dir / "b.sysml").string(),
                                       missing};
  std::sort(expected.begin(), expected.end(), [](auto& x, auto& y) { return path_order(x, y) < 0; });
  EXPECT_EQ(list, expected);
}

TEST(WarmModel, DigestsOfFilesListsAndUnreadableFiles) {
  TempDir dir;
  SessionState state;
  fs::path a = dir.path() / "a.sysml";
  write(a, "package A;");
  EXPECT_EQ(file_content_digest(state, a.string()), digest_of("package A;"));
  // The missing file's digest is the "<unreadable>" form over its path.
  std::string gone = (dir.path() / "gone").string();
  EXPECT_EQ(file_content_digest(state, gone), digest_of(std::string("<unreadable>") + '\0' + gone));
  EXPECT_EQ(unreadable_file_digest("\xff"), digest_of(std::string("<unreadable>") + '\0' + "\xEF\xBF\xBD"));
  // The empty list, and the order of the entries, do not matter to the combination.
  EXPECT_EQ(fingerprint_model_files(state, {}), digest_of(""));
  ContentDigest one{}, two{};
  two[0] = 1;
  EXPECT_EQ(combine_file_digests({{"/b", two}, {"/a", one}}), combine_file_digests({{"/a", one}, {"/b", two}}));
  std::string fed = std::string("/a") + '\0' + std::string(32, '\0') + "/b" + '\0' + '\1' + std::string(31, '\0');
  EXPECT_EQ(combine_file_digests({{"/b", two}, {"/a", one}}), digest_of(fed));
}

TEST(WarmModel, CachedDigestsFollowTheStampNotTheBytes) {
  TempDir dir;
  SessionState state;
  fs::path a = dir.path() / "a.sysml";
  write(a, "package A;");
  set_mtime(a, 1'000'000);
  ContentDigest first = fingerprint_model_files(state, {a.string()});
  // Same size and time, other bytes: served from the cache.
  write(a, "package Z;");
  set_mtime(a, 1'000'000);
  EXPECT_EQ(fingerprint_model_files(state, {a.string()}), first);
  // A new time: read again.
  set_mtime(a, 1'000'100);
  EXPECT_NE(fingerprint_model_files(state, {a.string()}), first);
}

TEST(WarmModel, RecordingRaisesTheGenerationOnlyWhenTheDigestChanges) {
  TempDir dir;
  SessionState state;
  fs::path a = dir.path() / "a.sysml", b = dir.path() / "b.sysml";
  write(a, "package A;");
  write(b, "package B;");
  record_model_digest(state, {a.string()});
  EXPECT_EQ(state.generation.load(), 1u);
  record_model_digest(state, {a.string()});
  EXPECT_EQ(state.generation.load(), 1u);
  record_model_digest(state, {b.string()});
  record_model_digest(state, {a.string()});
  EXPECT_EQ(state.generation.load(), 3u);
  // The cache holds only the last list's files.
  state.file_digest_cache.with([&](auto& map) {
    EXPECT_EQ(map.size(), 1u);
    EXPECT_TRUE(map.contains(a.string()));
  });
}

TEST(WarmModel, StampsCompareTimeAndSizeAndUnavailableEqualsUnavailable) {
  TempDir dir;
  fs::path a = dir.path() / "a.sysml";
  write(a, "package A;");
  auto stamps = snapshot_file_stamps({a.string(), (dir.path() / "gone").string()});
  ASSERT_TRUE(stamps[0].second);
  EXPECT_FALSE(stamps[1].second);
  EXPECT_TRUE(stamps_unchanged(stamps));
  write(a, "package AB;");
  EXPECT_FALSE(stamps_unchanged(stamps));
  EXPECT_TRUE(same_roots(std::nullopt, std::nullopt));
  EXPECT_FALSE(same_roots(std::string("/x"), std::nullopt));
  EXPECT_TRUE(same_roots(std::string("/x/"), std::string("/x")));
}

}  // namespace
}  // namespace plovik::tables::warm_model_test
