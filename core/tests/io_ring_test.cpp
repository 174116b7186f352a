#include <fcntl.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kestro/utils/fs.hpp"
#include "kestro/utils/io_ring.hpp"
#include "test_support.hpp"

namespace kestro::io_ring_test {
namespace {

// Reads every file of `names` below `dir` in one batch; how many were read
// whole with the content "file <name>", or -1 when the thread has no ring.
int read_all_whole(int dir, const std::vector<std::string>& names) {
  int whole = 0;
  const bool ringed = read_files_beneath(dir, names, 1 << 16, [&](std::size_t k, std::string_view content) {
    if (content == "file " + names[k]) ++whole;
  });
  return ringed ? whole : -1;
}

// A process forked after its thread read through its ring reads through a
// ring of its own: its copy of the parent's ring takes no submissions.
TEST(ReadFilesBeneath, ForkedChildReadsAfterItsParent) {
  TempDir dir;
  std::vector<std::string> names;
  for (int i = 0; i < 20; ++i) {
    names.push_back("d" + std::to_string(i % 3) + "/f" + std::to_string(i));
    write_text(dir.path() / names.back(), "file " + names.back());
  }
  auto root = open_path(dir.path(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_TRUE(root);
  const int parent = read_all_whole(root->get(), names);
  if (parent < 0) GTEST_SKIP() << "the kernel refuses an I/O ring";
  EXPECT_EQ(parent, 20);
  const int child = run_in_child([&] { return read_all_whole(root->get(), names) == 20 ? 0 : 1; });
  EXPECT_EQ(child, 0);
  // The parent's ring still serves it.
  EXPECT_EQ(read_all_whole(root->get(), names), 20);
}

}  // namespace
}  // namespace kestro::io_ring_test
