// The arenas' upstream: released blocks are kept per thread and handed to
// the next run, within the bound; small or oddly aligned requests pass to
// the heap. Each case runs on a thread of its own, so that it starts with
// nothing kept.
#include "kestro/solve/kept_blocks.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory_resource>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace kestro::solve::kept_blocks_test {
namespace {

template <class F>
void on_fresh_thread(F f) {
  std::thread t(f);
  t.join();
}

TEST(KeptBlocks, ReleasedBlockIsHandedToTheNextRequestOfItsSize) {
  on_fresh_thread([] {
    auto* r = KeptBlocks::instance();
    const std::size_t size = 100 * 1024;  // not a power of two: the block kept is larger
    void* a = r->allocate(size);
    std::memset(a, 0xab, size);  // the block is memory the caller may write
    r->deallocate(a, size);
    EXPECT_EQ(KeptBlocks::kept_count(), 1u);
    EXPECT_EQ(KeptBlocks::kept_bytes(), 128u * 1024);
    void* b = r->allocate(size);
    EXPECT_EQ(a, b);
    EXPECT_EQ(KeptBlocks::kept_count(), 0u);
    void* c = r->allocate(size);  // nothing kept: a new block
    EXPECT_NE(c, b);
    r->deallocate(b, size);
    r->deallocate(c, size);
    EXPECT_EQ(KeptBlocks::kept_count(), 2u);
  });
}

TEST(KeptBlocks, KeepsNoMoreThanTheBound) {
  struct {
    const char* what;
    std::size_t size;
    std::size_t blocks;
    std::size_t kept;
  } cases[] = {
      {"more blocks than kept", 64 * 1024, KeptBlocks::kMaxKept + 3, KeptBlocks::kMaxKept},
      {"more bytes than kept", KeptBlocks::kMaxKeptBytes / 2, 3, 2},
      {"one block over the byte bound", KeptBlocks::kMaxKeptBytes * 2, 1, 0},
  };
  for (const auto& c : cases)
    on_fresh_thread([&] {
      auto* r = KeptBlocks::instance();
      std::vector<void*> blocks;
      for (std::size_t i = 0; i < c.blocks; ++i) blocks.push_back(r->allocate(c.size));
      for (void* b : blocks) r->deallocate(b, c.size);
      EXPECT_EQ(KeptBlocks::kept_count(), c.kept) << c.what;
      EXPECT_EQ(KeptBlocks::kept_bytes(), c.kept * c.size) << c.what;
    });
}

TEST(KeptBlocks, SmallOrOverAlignedRequestsAreNotKept) {
  on_fresh_thread([] {
    auto* r = KeptBlocks::instance();
    struct {
      const char* what;
      std::size_t size, alignment;
    } cases[] = {
        {"small", 1024, alignof(std::max_align_t)},
        {"just under the smallest", KeptBlocks::kSmallest - 1, 8},
        {"aligned past a page", 64 * 1024, 1 << 16},
    };
    for (const auto& c : cases) {
      void* p = r->allocate(c.size, c.alignment);
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % c.alignment, 0u) << c.what;
      std::memset(p, 1, c.size);
      r->deallocate(p, c.size, c.alignment);
      EXPECT_EQ(KeptBlocks::kept_count(), 0u) << c.what;
    }
  });
}

// An arena over it: a second run of the same growth takes back every block
// the first released, and a block released on another thread is kept there.
TEST(KeptBlocks, ArenaRunsReuseTheBlocks) {
  on_fresh_thread([] {
    const auto run = [] {
      std::pmr::monotonic_buffer_resource arena(64 * 1024, KeptBlocks::instance());
      std::pmr::vector<int> v(&arena);
      for (int i = 0; i < 200'000; ++i) v.push_back(i);
      EXPECT_EQ(v.back(), 199'999);
    };
    run();
    const std::size_t kept = KeptBlocks::kept_count();
    EXPECT_GT(kept, 0u);
    run();
    EXPECT_EQ(KeptBlocks::kept_count(), kept);

    auto* r = KeptBlocks::instance();
    void* p = r->allocate(64 * 1024);
    on_fresh_thread([&] {
      r->deallocate(p, 64 * 1024);
      EXPECT_EQ(KeptBlocks::kept_count(), 1u);
    });
    EXPECT_EQ(KeptBlocks::kept_count(), kept);
  });
}

}  // namespace
}  // namespace kestro::solve::kept_blocks_test
