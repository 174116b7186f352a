// Elements by index that stay where they are: every element added is found
// by its index at the address it was given, through many chunks; each is
// destroyed once (or only those named, when the rest need nothing), and
// every chunk taken goes back to the resource.
#include "kestro/solve/chunked_store.hpp"

#include <cstddef>
#include <memory_resource>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kestro::solve::chunked_store_test {
namespace {

// Counts what it hands out and takes back.
class CountingResource : public std::pmr::memory_resource {
 public:
  std::size_t outstanding = 0;
  std::size_t taken = 0;

 private:
  void* do_allocate(std::size_t bytes, std::size_t alignment) override {
    ++outstanding;
    ++taken;
    return std::pmr::new_delete_resource()->allocate(bytes, alignment);
  }
  void do_deallocate(void* p, std::size_t bytes, std::size_t alignment) override {
    --outstanding;
    std::pmr::new_delete_resource()->deallocate(p, bytes, alignment);
  }
  bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }
};

struct Counted {
  explicit Counted(int v, int& alive_) : value(std::to_string(v)), alive(alive_) { ++alive; }
  Counted(const Counted&) = delete;
  ~Counted() { --alive; }
  std::string value;
  int& alive;
};

TEST(ChunkedStore, ElementsStayWhereTheyAreAndGoOnce) {
  CountingResource memory;
  int alive = 0;
  {
    ChunkedStore<Counted, 3> store(&memory);  // chunks of 8
    EXPECT_TRUE(store.empty());
    std::vector<const Counted*> addresses;
    for (int i = 0; i < 100; ++i) addresses.push_back(&store.emplace_back(i, alive));
    EXPECT_EQ(store.size(), 100u);
    EXPECT_EQ(alive, 100);
    for (int i = 0; i < 100; ++i) {
      EXPECT_EQ(&store[i], addresses[i]) << i;
      EXPECT_EQ(store[i].value, std::to_string(i));
    }
    EXPECT_EQ(store[store.size() - 1].value, "99");

    store.clear();
    EXPECT_EQ(alive, 0);
    EXPECT_EQ(memory.outstanding, 1u);  // only the table of chunks
    EXPECT_TRUE(store.empty());
    store.emplace_back(7, alive);
    EXPECT_EQ(store[0].value, "7");
    store.emplace_back(8, alive);
  }
  EXPECT_EQ(alive, 0);
  EXPECT_EQ(memory.outstanding, 0u);
}

// Dropping with only some elements destroyed: those listed go once, the
// others are left as they are (they hold nothing apart here: short texts),
// and every chunk goes back all the same.
TEST(ChunkedStore, ClearDestroyingOnlyTheListed) {
  CountingResource memory;
  int alive = 0;
  {
    ChunkedStore<Counted, 3> store(&memory);
    for (int i = 0; i < 20; ++i) store.emplace_back(i, alive);
    store.clear_destroying_only(std::vector<unsigned>{17, 3, 20, 9});  // 20: never made
    EXPECT_EQ(alive, 17);
    EXPECT_TRUE(store.empty());
    EXPECT_EQ(memory.outstanding, 1u);  // only the table of chunks
    store.emplace_back(5, alive);
    EXPECT_EQ(store[0].value, "5");
  }
  EXPECT_EQ(alive, 17);
  EXPECT_EQ(memory.outstanding, 0u);
}

}  // namespace
}  // namespace kestro::solve::chunked_store_test
