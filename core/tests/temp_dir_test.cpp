// Temporary directories: removed with their owner, and what a killed
// process left is swept by the next one, never anything it did not make.
#include "kestro/utils/temp_dir.hpp"

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace kestro::temp_dir_test {
namespace {

TEST(OwnedTempDir, GoesWithItsOwnerAndLeavesNothing) {
  ScopedTmpdir tmp;
  {
    auto dir = OwnedTempDir::create();
    ASSERT_TRUE(dir) << dir.error().message();
    EXPECT_EQ(dir->path().filename().string().substr(0, 4), ".tmp");
    EXPECT_EQ(dir->path().filename().string().size(), 10u);
    auto tree = dir->tree();
    ASSERT_TRUE(tree);
    ASSERT_TRUE(tree->create_dirs("a"));
    ASSERT_TRUE(tree->write_atomic("a/b", "x"));
    EXPECT_EQ(tmp.directories(), 1u);
    OwnedTempDir moved = std::move(*dir);
    EXPECT_TRUE(fs::is_directory(moved.path()));
  }
  EXPECT_EQ(tmp.entries(), 0u);
}

TEST(OwnedTempDir, TheNextProcessSweepsWhatAKilledOneLeft) {
  ScopedTmpdir tmp;
  // Not ours: a look-alike with no mark, and a marked one whose maker lives.
  fs::create_directories(tmp.path() / ".tmpAbCdEf/keep");
  const int left = run_in_child([] {
    auto dir = OwnedTempDir::create();
    if (!dir) return 1;
    write_text(dir->path() / "f", "x");
    ::kill(::getpid(), SIGKILL);
    return 0;
  });
  EXPECT_EQ(left, 126);
  EXPECT_EQ(tmp.directories(), 2u);  // the killed child's and the look-alike
  const int swept = run_in_child([] {
    auto dir = OwnedTempDir::create();  // the first in this process sweeps
    return dir ? 0 : 1;
  });
  EXPECT_EQ(swept, 0);
  EXPECT_EQ(tmp.directories(), 1u);
  EXPECT_TRUE(fs::is_directory(tmp.path() / ".tmpAbCdEf/keep"));
  EXPECT_EQ(tmp.entries(), 1u);
}

TEST(OwnedTempDir, ALiveMakersDirectoriesStay) {
  ScopedTmpdir tmp;
  auto mine = OwnedTempDir::create();
  ASSERT_TRUE(mine);
  write_text(mine->path() / "f", "x");
  auto area = OwnedTree::open(tmp.path());
  ASSERT_TRUE(area);
  sweep_abandoned_temp_dirs(*area);
  EXPECT_EQ(read_bytes(mine->path() / "f"), "x");
}

}  // namespace
}  // namespace kestro::temp_dir_test
