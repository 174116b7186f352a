#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kestro/utils/file_prefetch.hpp"
#include "kestro/utils/fs.hpp"
#include "test_support.hpp"

namespace kestro::file_prefetch_test {
namespace {

// A directory of `count` regular files "d<i % 7>/f<i>" holding "file <i>",
// their paths, and the directory opened.
struct Files {
  TempDir dir;
  std::vector<std::string> relative;
  UniqueFd fd;
  explicit Files(int count) {
    for (int i = 0; i < count; ++i) {
      relative.push_back("d" + std::to_string(i % 7) + "/f" + std::to_string(i));
      write_text(dir.path() / relative.back(), "file " + std::to_string(i));
    }
    fd = std::move(*open_path(dir.path(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  }
};

// What prepare kept for each item: its files' texts joined by "|", "-" for
// a file not read whole.
struct Kept {
  std::vector<std::string> items;
  explicit Kept(std::size_t count) : items(count) {}
  FilePrefetch::Prepare prepare() {
    return [this](std::size_t item, std::span<const std::optional<std::string_view>> texts) {
      std::string joined;
      for (const auto& text : texts) joined += (joined.empty() ? "" : "|") + std::string(text ? *text : "-");
      items[item] = joined;
    };
  }
};

// Every item is prepared once from what was read whole, each file in its
// place; a file that is not a regular file of 1 to `max_size` bytes inside
// the directory is none, for the caller to read the usual way. Each item
// is handed out once.
TEST(FilePrefetch, PreparesEachItemFromWhatWasReadWhole) {
  Files files(150);
  TempDir outside;
  write_text(outside.path() / "secret", "outside");
  write_text(files.dir.path() / "empty", "");
  write_text(files.dir.path() / "large", std::string(300, 'x'));
  std::filesystem::create_symlink(outside.path() / "secret", files.dir.path() / "link");
  ::mkfifo((files.dir.path() / "fifo").c_str(), 0600);
  std::filesystem::create_directories(files.dir.path() / "dir");
  for (const char* odd : {"absent", "empty", "large", "link", "fifo", "dir"}) {
    files.relative.push_back(odd);
    files.relative.push_back("d0/f0");
  }
  const std::size_t items = files.relative.size() / 2;
  Kept kept(items);
  auto prefetch = FilePrefetch::start(files.fd.get(), files.relative, 2, 200, 1 << 20, kept.prepare());
  ASSERT_TRUE(prefetch);
  prefetch->wait_until_read();
  for (std::size_t k = 0; k < 75; ++k) {
    ASSERT_TRUE(prefetch->take(k)) << k;
    EXPECT_EQ(kept.items[k], "file " + std::to_string(2 * k) + "|file " + std::to_string(2 * k + 1));
  }
  for (std::size_t k = 75; k < items; ++k) {
    ASSERT_TRUE(prefetch->take(k)) << k;
    EXPECT_EQ(kept.items[k], "-|file 0") << files.relative[2 * k];
  }
  for (std::size_t k = 0; k < items + 2; ++k) EXPECT_FALSE(prefetch->take(k)) << k;
}

// Items taken while the thread reads were prepared with their content or,
// when the taker came first, not at all (the thread then never prepares
// them); past the budget nothing more is prepared.
TEST(FilePrefetch, TakersRaceTheThreadAndTheBudgetStopsIt) {
  Files files(400);
  Kept racing_kept(400);
  auto racing = FilePrefetch::start(files.fd.get(), files.relative, 1, 1 << 10, 1 << 20, racing_kept.prepare());
  ASSERT_TRUE(racing);
  for (std::size_t k = files.relative.size(); k-- > 0;) {
    if (racing->take(k)) EXPECT_EQ(racing_kept.items[k], "file " + std::to_string(k)) << k;
    else EXPECT_EQ(racing_kept.items[k], "") << k;
  }
  racing.reset();

  // "file 0" … "file 9" are 6 bytes each, "file 10" … 7: the budget holds
  // the first eleven; the rest of their batch is prepared without its text
  // and no batch follows.
  Kept kept(400);
  auto budgeted = FilePrefetch::start(files.fd.get(), files.relative, 1, 1 << 10, 10 * 6 + 7, kept.prepare());
  ASSERT_TRUE(budgeted);
  budgeted->wait_until_read();
  for (std::size_t k = 0; k < 11; ++k) EXPECT_EQ(kept.items[k], "file " + std::to_string(k)) << k;
  for (std::size_t k = 11; k < 64; ++k) EXPECT_EQ(kept.items[k], "-") << k;
  for (std::size_t k = 64; k < files.relative.size(); ++k) {
    EXPECT_FALSE(budgeted->take(k)) << k;
    EXPECT_EQ(kept.items[k], "") << k;
  }
}

// Dropping a thread that is still reading stops it.
TEST(FilePrefetch, StopsWhenDropped) {
  Files files(2000);
  Kept kept(2000);
  auto dropped = FilePrefetch::start(files.fd.get(), files.relative, 1, 1 << 10, 1 << 20, kept.prepare());
  ASSERT_TRUE(dropped);
  dropped.reset();
  EXPECT_EQ(FilePrefetch::start(files.fd.get(), {"d0/f0"}, 2, 1 << 10, 1 << 20, kept.prepare()), nullptr);
}

}  // namespace
}  // namespace kestro::file_prefetch_test
