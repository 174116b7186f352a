#include "kestro/env/replace_dirs.hpp"

#include <sys/stat.h>

#include <atomic>
#include <deque>
#include <initializer_list>
#include <span>
#include <functional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kestro/utils/log.hpp"
#include "support/log_capture.hpp"
#include "test_support.hpp"

namespace kestro::env::replace_dirs_test {
namespace {

namespace fs = std::filesystem;

// A (source, target) pair of paths, each below one of a test's roots.
using DirMove = std::pair<fs::path, fs::path>;

// replace_trees_transactionally for pairs of paths: each root is held as an
// owned tree, and each path becomes the place below the root it lies in.
std::expected<void, TryMoveError> replace_below(std::initializer_list<fs::path> roots,
                                                std::span<const DirMove> moves) {
  std::deque<OwnedTree> trees;
  for (const fs::path& root : roots) {
    auto tree = OwnedTree::open(root);
    if (!tree) return std::unexpected(TryMoveError(TryMoveError::RecoveredIO{std::move(tree.error())}));
    trees.push_back(std::move(*tree));
  }
  const auto spot = [&](const fs::path& path) {
    for (const OwnedTree& tree : trees)
      if (is_path_inside(path, tree.path())) return TreeSpot{&tree, path.lexically_relative(tree.path())};
    ADD_FAILURE() << path << " lies below no root";
    return TreeSpot{&trees.front(), path.filename()};
  };
  std::vector<TreeMove> tree_moves;
  for (const auto& [from, to] : moves) tree_moves.push_back(TreeMove{spot(from), spot(to)});
  return replace_trees_transactionally(tree_moves);
}

// A directory holding `name` with `text`, and a nested file.
void make_tree(const fs::path& dir, std::string_view text) {
  fs::create_directories(dir / "sub");
  write_text(dir / "name.txt", text);
  write_text(dir / "sub" / "deep.txt", std::string(text) + " deep");
}

// Targets on the tests' file system, the staged source (and with it the
// scratch directory beside it) on another one; `other` is empty when there
// is none.
class ReplaceDirsAcrossFileSystems : public ::testing::Test {
 protected:
  void SetUp() override {
    other = other_file_system_dir(dir.path());
    if (!other) return;
    source = *other / "staging";
    make_tree(source, "new");
  }
  void TearDown() override {
    std::error_code ec;
    if (other) fs::remove_all(*other, ec);
  }

  TempDir dir;
  std::optional<fs::path> other;
  fs::path source;
};

// `depth` nested directories `d/d/...` made below `root`, a file in the last;
// the path of that file.
fs::path make_deep(const fs::path& root, int depth) {
  fs::path at = root;
  EXPECT_EQ(::mkdir(at.c_str(), 0777), 0);
  for (int i = 0; i < depth; ++i) {
    at /= "d";
    EXPECT_EQ(::mkdir(at.c_str(), 0777), 0);
  }
  write_text(at / "f", "deep");
  return at / "f";
}

TEST(ReplaceDirs, PutsTreesInPlaceAndDiscardsPreviousOnes) {
  struct Case {
    std::string what;
    bool target_exists;
  };
  for (const Case& c : {Case{"new target", false}, Case{"replaced target", true}}) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    ScopedTmpdir tmp;
    const fs::path source = dir.path() / "staging";
    const fs::path target = dir.path() / "lib" / "p";
    make_tree(source, "new");
    if (c.target_exists) {
      make_tree(target, "old");
      write_text(target / "only-old.txt", "x");
    } else {
      fs::create_directories(target.parent_path());
    }
    const DirMove moves[] = {{source, target}};
    ASSERT_TRUE(replace_below({dir.path()}, moves).has_value());
    EXPECT_FALSE(fs::exists(source));
    EXPECT_EQ(read_bytes(target / "name.txt"), "new");
    EXPECT_EQ(read_bytes(target / "sub" / "deep.txt"), "new deep");
    EXPECT_FALSE(fs::exists(target / "only-old.txt"));
    EXPECT_EQ(tmp.entries(), 0u) << "the scratch directory goes away";
  }
}

// A target replaced on its own file system is exchanged with its new tree in
// one step: a reader looking all the while never finds the target missing
// (which it would in the moment between setting the old tree aside and
// moving the new one in).
TEST(ReplaceDirs, ExistingTargetNeverStandsEmpty) {
  TempDir dir;
  ScopedTmpdir tmp;
  const fs::path target = dir.path() / "lib" / "p";
  make_tree(target, "v0");
  std::atomic<bool> done = false;
  std::atomic<int> missing = 0;
  std::thread reader([&] {
    while (!done) {
      struct ::stat st {};
      if (::stat(target.c_str(), &st) != 0) ++missing;
    }
  });
  for (int round = 1; round <= 300; ++round) {
    const fs::path source = dir.path() / "staging";
    make_tree(source, "v" + std::to_string(round));
    const DirMove moves[] = {{source, target}};
    ASSERT_TRUE(replace_below({dir.path()}, moves).has_value());
  }
  done = true;
  reader.join();
  EXPECT_EQ(missing, 0);
  EXPECT_EQ(read_bytes(target / "name.txt"), "v300");
}

TEST(ReplaceDirs, NoPairsSucceedsAndLeavesNoScratch) {
  ScopedTmpdir tmp;
  EXPECT_TRUE(replace_trees_transactionally({}).has_value());
  EXPECT_EQ(tmp.entries(), 0u);
}

// A placing move that fails puts the staged tree back at its source and the
// previous target back at its place.
TEST(ReplaceDirs, FailedPlacingRollsBack) {
  struct Case {
    std::string what;
    std::function<fs::path(const fs::path&)> target;  // from the test directory
  };
  const Case cases[] = {
      {"parent of target missing", [](const fs::path& d) { return d / "missing" / "p"; }},
      {"lib is a regular file",
       [](const fs::path& d) {
         write_text(d / "lib", "not a directory");
         return d / "lib" / "p";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    ScopedTmpdir tmp;
    const fs::path source = dir.path() / "staging";
    make_tree(source, "new");
    const DirMove moves[] = {{source, c.target(dir.path())}};
    auto result = replace_below({dir.path()}, moves);
    ASSERT_FALSE(result.has_value());
    ASSERT_TRUE(result.error().holds<TryMoveError::RecoveredIO>()) << result.error().message();
    EXPECT_TRUE(result.error().message().starts_with("recovered from failure: failed to move\n  `"))
        << result.error().message();
    EXPECT_EQ(read_bytes(source / "name.txt"), "new");
    EXPECT_EQ(tmp.entries(), 0u);
  }
}

// The second pair fails to be placed after the first was: both targets get
// their previous trees back and both sources their staged ones.
TEST(ReplaceDirs, RollbackUndoesEveryPairAlreadyPlaced) {
  TempDir dir;
  ScopedTmpdir tmp;
  const fs::path a_src = dir.path() / "a-new", b_src = dir.path() / "b-new";
  const fs::path a_trg = dir.path() / "lib" / "a", b_trg = dir.path() / "nowhere" / "b";
  make_tree(a_src, "a new");
  make_tree(b_src, "b new");
  make_tree(a_trg, "a old");
  const DirMove moves[] = {{a_src, a_trg}, {b_src, b_trg}};
  auto result = replace_below({dir.path()}, moves);
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().holds<TryMoveError::RecoveredIO>()) << result.error().message();
  EXPECT_EQ(read_bytes(a_trg / "name.txt"), "a old");
  EXPECT_EQ(read_bytes(a_src / "name.txt"), "a new");
  EXPECT_EQ(read_bytes(b_src / "name.txt"), "b new");
  EXPECT_EQ(tmp.entries(), 0u);
}

// With the scratch directory on another file system every move is a copy
// and a removal; links inside the tree arrive as regular files.
TEST_F(ReplaceDirsAcrossFileSystems, MovesEveryTreeByCopying) {
  if (!other) GTEST_SKIP() << "no second file system at /dev/shm";
  const fs::path target = dir.path() / "lib" / "p";
  fs::create_symlink("name.txt", source / "link.txt");
  ::chmod((source / "name.txt").c_str(), 0640);
  make_tree(target, "old");
  const DirMove moves[] = {{source, target}};
  ASSERT_TRUE(replace_below({dir.path(), *other}, moves).has_value());
  EXPECT_FALSE(fs::exists(source));
  EXPECT_EQ(read_bytes(target / "sub" / "deep.txt"), "new deep");
  EXPECT_FALSE(fs::is_symlink(target / "link.txt"));
  EXPECT_EQ(read_bytes(target / "link.txt"), "new");
  EXPECT_EQ(fs::status(target / "name.txt").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_TRUE(fs::is_empty(*other)) << "the scratch directory goes away";
}

// A copy across file systems that fails midway (a link to a directory cannot
// be copied as a file) is undone: the staged tree goes back to its source,
// and neither the partial copy beside the target nor the scratch directory
// stays.
TEST_F(ReplaceDirsAcrossFileSystems, FailedCopyIsUndone) {
  if (!other) GTEST_SKIP() << "no second file system at /dev/shm";
  fs::create_symlink("sub", source / "zz-dir-link");
  fs::create_directories(dir.path() / "lib");
  const DirMove moves[] = {{source, dir.path() / "lib" / "p"}};
  auto result = replace_below({dir.path(), *other}, moves);
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().holds<TryMoveError::RecoveredIO>()) << result.error().message();
  EXPECT_EQ(read_bytes(source / "name.txt"), "new");
  EXPECT_TRUE(fs::is_empty(dir.path() / "lib"));
  std::vector<fs::path> left;
  for (const auto& entry : fs::directory_iterator(*other)) left.push_back(entry.path());
  EXPECT_EQ(left, std::vector<fs::path>{source});
}

// A tree a thousand directories deep is copied across file systems and
// emptied on a thread with a 256 KiB stack: neither walk costs stack per
// level.
TEST_F(ReplaceDirsAcrossFileSystems, DeepTreeOnASmallStack) {
  if (!other) GTEST_SKIP() << "no second file system at /dev/shm";
  const fs::path deep = make_deep(source / "deep", 1000);
  const fs::path target = dir.path() / "lib" / "p";
  fs::create_directories(target.parent_path());
  on_small_stack(256 * 1024, [&] {
    const DirMove moves[] = {{source, target}};
    auto moved = replace_below({dir.path(), *other}, moves);
    ASSERT_TRUE(moved.has_value()) << moved.error().message();
    EXPECT_EQ(read_bytes(target / deep.lexically_relative(source)), "deep");
    EXPECT_TRUE(fs::is_empty(*other)) << "the staged tree and the scratch directory go";
    auto emptied = OwnedTree::open(target);
    ASSERT_TRUE(emptied);
    EXPECT_TRUE(emptied->clear_contents(".", warn_remove_failure));
  });
  EXPECT_TRUE(fs::is_empty(target));
}

// The moves and copies a replacement is built from go through owned trees:
// a failed rename is Move, a copy onto an existing directory MkDir.
TEST(OwnedTreeMoves, FailuresNameTheirStep) {
  TempDir dir;
  make_tree(dir.path() / "a", "x");
  fs::create_directory(dir.path() / "b");
  auto tree = OwnedTree::open(dir.path());
  ASSERT_TRUE(tree);
  auto moved = tree->rename("absent", "there");
  ASSERT_FALSE(moved.has_value());
  EXPECT_TRUE(moved.error().holds<FsIoError::Move>()) << moved.error().message();
  auto copied = tree->copy_tree("a", *tree, "b");
  ASSERT_FALSE(copied.has_value());
  EXPECT_TRUE(copied.error().holds<FsIoError::MkDir>()) << copied.error().message();
}

// A link inside the cleared directory goes; what it leads to, outside,
// stays untouched.
TEST(ClearContents, RemovesLinksWithoutTouchingTheirTargets) {
  TempDir dir;
  const fs::path cleared = dir.path() / "lib" / "p";
  const fs::path outside = dir.path() / "outside";
  make_tree(cleared, "x");
  make_tree(outside, "keep");
  fs::create_directory_symlink(outside, cleared / "dir-link");
  fs::create_symlink(outside / "name.txt", cleared / "sub" / "file-link");
  auto tree = OwnedTree::open(cleared);
  ASSERT_TRUE(tree);
  EXPECT_TRUE(tree->clear_contents(".", warn_remove_failure));
  EXPECT_TRUE(fs::is_directory(cleared));
  EXPECT_TRUE(fs::is_empty(cleared));
  EXPECT_EQ(read_bytes(outside / "name.txt"), "keep");
  EXPECT_EQ(read_bytes(outside / "sub" / "deep.txt"), "keep deep");
}

// Each failed step of an emptying is one WARN line naming the entry.
TEST(ClearContents, FailuresAreWarnings) {
  TempDir dir;
  const fs::path absent = dir.path() / "absent";
  const IoError enoent = IoError::from_errno(ENOENT);
  using Step = OwnedTree::RemoveFailure::Step;
  log::ScopedCapture capture;
  for (Step step : {Step::ReadDir, Step::FileType, Step::RemoveDir, Step::RemoveFile})
    warn_remove_failure({step, absent, enoent});
  const auto lines = testing::messages_of(capture, {"kestro_core::env::local_directory::utils"});
  const std::string end = "`" + absent.string() + "`: No such file or directory (os error 2)";
  const std::vector<std::string> expected = {"failed to read directory entries for " + end,
                                             "failed to get file type of " + end,
                                             "failed to remove empty dir " + end,
                                             "failed to remove file/symlink " + end};
  EXPECT_EQ(lines, expected);
}

}  // namespace
}  // namespace kestro::env::replace_dirs_test
