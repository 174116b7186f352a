// The lock file a command holds its project, environment or index by: a
// second holder waits, saying once what for, until the first lets go or the
// host stops it; nothing but a regular file at the path is ever taken.
#include "kestro/utils/file_lock.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kestro/utils/interrupt.hpp"
#include "kestro/utils/log.hpp"
#include "kestro/utils/log_targets.hpp"
#include "kestro/utils/temp_dir.hpp"
#include "support/log_capture.hpp"

namespace kestro::file_lock_test {
namespace {

namespace fs = std::filesystem;

// The first holder, and what the waiter's probe does with it: it answers
// "stop" or lets the first holder go once asked `kAskedBeforeActing` times,
// so the waiter has looked again several times by then.
std::optional<FileLock> g_first;
int g_asked = 0;
constexpr int kAskedBeforeActing = 4;

bool release_after_a_while() {
  if (++g_asked == kAskedBeforeActing) g_first.reset();
  return false;
}

bool stop_after_a_while() { return ++g_asked >= kAskedBeforeActing; }

std::vector<std::string> waiting_lines(const log::ScopedCapture& capture) {
  return testing::messages_of(capture, {log::targets::kFileLock});
}

class FileLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_first.reset();
    g_asked = 0;
    auto made = OwnedTempDir::create();
    ASSERT_TRUE(made);
    dir_.emplace(std::move(*made));
    path_ = dir_->path() / ".some.lock";
  }
  void TearDown() override { g_first.reset(); }

  std::optional<OwnedTempDir> dir_;
  fs::path path_;
};

TEST_F(FileLockTest, ASecondHolderWaitsSayingSoOnceAndTakesTheLockWhenTheFirstLetsGo) {
  g_first.emplace(hold_file_lock(path_).value());
  log::ScopedCapture capture;
  std::optional<FileLock> second;
  {
    InterruptScope scope(&release_after_a_while);
    auto held = hold_file_lock(path_);
    ASSERT_TRUE(held) << held.error().message();
    second.emplace(std::move(*held));
  }
  EXPECT_GE(g_asked, kAskedBeforeActing);
  const auto lines = waiting_lines(capture);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("waiting for file lock on `" + path_.string() + "`"), std::string::npos) << lines[0];
  EXPECT_TRUE(fs::exists(path_));
  second.reset();
  // The lock file goes with its last holder.
  EXPECT_FALSE(fs::exists(path_));
}

TEST_F(FileLockTest, AnInterruptionEndsTheWaitAndLeavesTheHolderAlone) {
  g_first.emplace(hold_file_lock(path_).value());
  log::ScopedCapture capture;
  std::optional<std::expected<FileLock, FsIoError>> held;
  {
    InterruptScope scope(&stop_after_a_while);
    held.emplace(hold_file_lock(path_));
  }
  ASSERT_FALSE(*held);
  EXPECT_TRUE(held->error().holds<FsIoError::LockFile>());
  EXPECT_NE(held->error().message().find(std::string(kInterruptedText)), std::string::npos) << held->error().message();
  EXPECT_EQ(waiting_lines(capture).size(), 1u);
  EXPECT_TRUE(fs::exists(path_));
  g_first.reset();
  EXPECT_TRUE(hold_file_lock(path_));
}

TEST_F(FileLockTest, AFreeLockIsTakenWithoutAWord) {
  log::ScopedCapture capture;
  EXPECT_TRUE(hold_file_lock(path_));
  EXPECT_TRUE(waiting_lines(capture).empty());
}

TEST_F(FileLockTest, NothingButARegularFileAtThePathIsTakenOrRemoved) {
  const fs::path target = dir_->path() / "elsewhere";
  struct Case {
    const char* what;
    void (*make)(const fs::path& at, const fs::path& to);
  };
  const Case cases[] = {
      {"a link to a missing file", [](const fs::path& at, const fs::path& to) { fs::create_symlink(to, at); }},
      {"a link to a file",
       [](const fs::path& at, const fs::path& to) {
         std::ofstream(to) << "kept";
         fs::create_symlink(to, at);
       }},
      {"a directory", [](const fs::path& at, const fs::path&) { fs::create_directory(at); }},
      {"a FIFO", [](const fs::path& at, const fs::path&) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.make(path_, target);
    const auto type = fs::symlink_status(path_).type();
    auto held = hold_file_lock(path_);
    ASSERT_FALSE(held);
    EXPECT_TRUE(held.error().holds<FsIoError::LockFile>());
    EXPECT_EQ(fs::symlink_status(path_).type(), type);
    if (fs::exists(target)) {
      std::ifstream in(target);
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      EXPECT_EQ(text, "kept");
    }
    fs::remove(path_);
    fs::remove(target);
  }
}

}  // namespace
}  // namespace kestro::file_lock_test
