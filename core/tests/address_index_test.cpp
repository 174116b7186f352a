// Numbers by address: every address added is found with its number through
// the table's doublings, an address never added is not found, and adding
// one again keeps its first number.
#include "kestro/solve/address_index.hpp"

#include <cstdint>
#include <memory_resource>
#include <vector>

#include <gtest/gtest.h>

namespace kestro::solve::address_index_test {
namespace {

TEST(AddressIndex, FindsWhatWasAddedThroughGrowth) {
  // Neighbouring objects, as packages held in one block lie, and objects
  // far apart.
  std::vector<std::uint64_t> near(5000);
  std::vector<std::vector<char>> far;
  for (int i = 0; i < 300; ++i) far.emplace_back(4096 + i);
  std::pmr::monotonic_buffer_resource arena;
  AddressIndex<void> index(&arena);
  EXPECT_EQ(index.find(near.data()), nullptr);  // nothing added yet

  std::uint32_t next = 0;
  for (std::size_t i = 0; i < near.size(); i += 2) EXPECT_TRUE(index.try_emplace(&near[i], next++).second);
  for (auto& block : far) EXPECT_TRUE(index.try_emplace(block.data(), next++).second);
  EXPECT_EQ(index.size(), next);

  std::uint32_t expected = 0;
  for (std::size_t i = 0; i < near.size(); i += 2) {
    const std::uint32_t* found = index.find(&near[i]);
    ASSERT_NE(found, nullptr) << i;
    EXPECT_EQ(*found, expected++);
    EXPECT_EQ(index.find(&near[i + 1]), nullptr) << i + 1;
  }
  for (auto& block : far) {
    ASSERT_NE(index.find(block.data()), nullptr);
    EXPECT_EQ(*index.find(block.data()), expected++);
    EXPECT_EQ(index.find(block.data() + 1), nullptr);
  }

  // Added again: the first number stays.
  const auto [number, added] = index.try_emplace(&near[2], 99999);
  EXPECT_FALSE(added);
  EXPECT_EQ(number, 1u);
  EXPECT_EQ(*index.find(&near[2]), 1u);
  EXPECT_EQ(index.size(), next);

  index.clear();
  EXPECT_EQ(index.size(), 0u);
  EXPECT_EQ(index.find(&near[2]), nullptr);
  EXPECT_TRUE(index.try_emplace(&near[2], 7).second);
  EXPECT_EQ(*index.find(&near[2]), 7u);
}

}  // namespace
}  // namespace kestro::solve::address_index_test
