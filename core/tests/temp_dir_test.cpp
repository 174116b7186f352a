// Temporary directories: removed with their owner, and what a killed
// process left is swept by the next one, never anything it did not make.
#include "kestro/utils/temp_dir.hpp"

#include <signal.h>
#include <unistd.h>

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "kestro/utils/interrupt.hpp"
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

// Removed as the command unwinds from a Ctrl-C (the stop already seen): a
// small directory still goes whole; a large one is left as a killed process
// leaves it, marked, and the process's next directory there sweeps it, once
// no stop is asked (under one, the sweep stops before it).
TEST(OwnedTempDir, AStoppedRemovalFinishesSmallAndLeavesLargeToTheNextSweep) {
  struct Case {
    int files;
    bool left;
  };
  for (const Case& c : {Case{20, false}, Case{3 * static_cast<int>(CleanupStop::kCleanupGraceSteps), true}}) {
    SCOPED_TRACE(c.files);
    ScopedTmpdir tmp;
    auto dir = OwnedTempDir::create();
    ASSERT_TRUE(dir) << dir.error().message();
    auto tree = dir->tree();
    ASSERT_TRUE(tree);
    for (int i = 0; i < c.files; ++i) ASSERT_TRUE(tree->write_directly(std::to_string(i), "x"));
    {
      const InterruptScope stop(+[] { return true; });
      ASSERT_TRUE(interrupted());
      {
        OwnedTempDir dropped = std::move(*dir);
      }
      EXPECT_EQ(tmp.directories(), c.left ? 1u : 0u);
      if (c.left) {
        // Made all the same; the sweep waits for a call without a stop.
        auto again = OwnedTempDir::create();
        ASSERT_TRUE(again) << again.error().message();
        EXPECT_EQ(tmp.directories(), 2u);
      }
    }
    EXPECT_EQ(tmp.entries(), c.left ? 2u : 0u);  // the directory and its mark
    {
      auto next = OwnedTempDir::create();
      ASSERT_TRUE(next) << next.error().message();
      EXPECT_EQ(tmp.directories(), 1u);
    }
    EXPECT_EQ(tmp.entries(), 0u);
  }
}

// Made inside a place the caller owns: no mark and nothing at all in the
// temporary area, every step through the place (a link standing at the
// directory's name is never followed), and the directory goes with its
// owner, also when the place's path no longer leads to it.
TEST(OwnedTempDir, MadeInAPlaceLeavesTheTemporaryAreaAlone) {
  TempDir dir;  // outside the temporary area below
  ScopedTmpdir tmp;
  fs::create_directories(dir.path() / "place");
  auto opened = OwnedTree::open(dir.path() / "place");
  ASSERT_TRUE(opened);
  auto place = std::make_shared<const OwnedTree>(std::move(*opened));
  {
    auto made = OwnedTempDir::create_in(place);
    ASSERT_TRUE(made) << made.error().message();
    EXPECT_EQ(made->path().parent_path(), dir.path() / "place");
    EXPECT_EQ(made->path().filename().string().substr(0, 4), ".tmp");
    EXPECT_EQ(made->path().filename().string().size(), 10u);
    auto tree = made->tree();
    ASSERT_TRUE(tree);
    ASSERT_TRUE(tree->write_atomic("f", "x"));
    EXPECT_EQ(read_bytes(made->path() / "f"), "x");
    EXPECT_EQ(tmp.entries(), 0u);
    // The place's path now names another directory: the owner still
    // removes its own below the place it holds open.
    fs::rename(dir.path() / "place", dir.path() / "moved");
    fs::create_directories(dir.path() / "place");
    OwnedTempDir moved = std::move(*made);
  }
  EXPECT_TRUE(fs::is_empty(dir.path() / "moved"));
  EXPECT_EQ(tmp.entries(), 0u);
  // Without a place: the temporary area, as create().
  auto plain = OwnedTempDir::create_in(nullptr);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->path().parent_path(), tmp.path());
}

}  // namespace
}  // namespace kestro::temp_dir_test
