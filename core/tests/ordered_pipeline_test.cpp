#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kestro/utils/cpus.hpp"
#include "kestro/utils/ordered_pipeline.hpp"

namespace kestro::ordered_pipeline_test {
namespace {

using Placed = std::expected<void, std::size_t>;

// Items far more than the workers may run ahead of the placing thread, so
// that they wait for it; a placing thread that stalls now and then.
constexpr std::size_t kItems = 5000;

void stall_now_and_then(std::size_t i) {
  if (i % 997 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

// Every item prepared exactly once and placed once, in order, whatever the
// workers and whether their runs go item by item or whole, handing items
// over out of order or leaving some to be handed over at the run's end.
TEST(OrderedPipeline, EveryItemPlacedOnceInOrder) {
  struct Case {
    std::size_t workers;
    bool runs;
  };
  for (const Case c : {Case{0, false}, Case{1, false}, Case{3, false}, Case{8, false}, Case{0, true}, Case{1, true},
                       Case{3, true}, Case{8, true}}) {
    std::vector<std::atomic<int>> prepared(kItems);
    std::vector<std::size_t> order;
    auto prepare = [&](std::size_t i, std::size_t& item) {
      prepared[i].fetch_add(1);
      item = 3 * i + 1;
    };
    auto place = [&](std::size_t i, std::size_t& item) -> Placed {
      if (item != 3 * i + 1) return std::unexpected(i);
      order.push_back(i);
      stall_now_and_then(i);
      return {};
    };
    OrderedPipeline<std::size_t> pipeline(kItems, c.workers);
    Placed r;
    if (c.runs) {
      // Backwards; every fifth item left for the end of the run.
      auto prepare_run = [&](std::size_t first, std::size_t end, auto&& item_at, auto&& ready) {
        for (std::size_t i = end; i-- > first;) {
          prepare(i, item_at(i));
          if (i % 5 != 0) ready(i);
        }
      };
      r = pipeline.run(prepare, place, [] {}, prepare_run);
    } else {
      r = pipeline.run(prepare, place);
    }
    ASSERT_TRUE(r) << c.workers << " " << c.runs << ": item " << r.error();
    ASSERT_EQ(order.size(), kItems) << c.workers << " " << c.runs;
    for (std::size_t i = 0; i < kItems; ++i) {
      ASSERT_EQ(order[i], i) << c.workers << " " << c.runs;
      ASSERT_EQ(prepared[i].load(), 1) << c.workers << " " << c.runs << " item " << i;
    }
  }
}

// Left to choose, the pipeline starts its workers only once the calling
// thread alone has not finished: they then take over the items left, each
// still prepared once and placed in order.
TEST(OrderedPipeline, WorkersStartedLateTakeOverTheItemsLeft) {
  constexpr std::size_t kSlowItems = 400;
  for (const bool runs : {false, true}) {
    std::vector<std::atomic<int>> prepared(kSlowItems);
    std::vector<std::thread::id> prepared_on(kSlowItems);
    std::vector<std::size_t> order;
    auto prepare = [&](std::size_t i, std::size_t& item) {
      std::this_thread::sleep_for(std::chrono::microseconds(50));
      prepared_on[i] = std::this_thread::get_id();
      prepared[i].fetch_add(1);
      item = i + 7;
    };
    auto place = [&](std::size_t i, std::size_t& item) -> Placed {
      if (item != i + 7) return std::unexpected(i);
      order.push_back(i);
      return {};
    };
    OrderedPipeline<std::size_t> pipeline(kSlowItems);
    Placed r;
    if (runs) {
      auto prepare_run = [&](std::size_t first, std::size_t end, auto&& item_at, auto&& ready) {
        for (std::size_t i = first; i < end; ++i) {
          prepare(i, item_at(i));
          ready(i);
        }
      };
      r = pipeline.run(prepare, place, [] {}, prepare_run);
    } else {
      r = pipeline.run(prepare, place);
    }
    ASSERT_TRUE(r) << runs << ": item " << r.error();
    ASSERT_EQ(order.size(), kSlowItems) << runs;
    for (std::size_t i = 0; i < kSlowItems; ++i) {
      ASSERT_EQ(order[i], i) << runs;
      ASSERT_EQ(prepared[i].load(), 1) << runs << " item " << i;
    }
    // Later items went to the workers once they started (given a spare
    // core). Which thread took the first is not asked: a calling thread
    // that a loaded machine holds back for longer than the solo time starts
    // the workers before it claims anything.
    if (usable_cpus() >= 2) {
      EXPECT_TRUE(std::ranges::any_of(prepared_on, [](auto id) { return id != std::this_thread::get_id(); })) << runs;
    }
  }
}

// A failing placement ends the run with its result, nothing after it placed;
// what a run throws is raised when the placing thread reaches the first of
// its items not handed over, those before it placed as usual.
TEST(OrderedPipeline, FailureOrThrowEndsTheRunAtItsItem) {
  constexpr std::size_t kFailing = 3001;
  for (std::size_t workers : {0, 1, 8}) {
    std::size_t placed = 0;
    auto prepare = [](std::size_t i, std::size_t& item) { item = i; };
    auto place = [&](std::size_t i, std::size_t&) -> Placed {
      if (i == kFailing) return std::unexpected(i);
      ++placed;
      stall_now_and_then(i);
      return {};
    };
    auto r = OrderedPipeline<std::size_t>(kItems, workers).run(prepare, place);
    ASSERT_FALSE(r) << workers;
    EXPECT_EQ(r.error(), kFailing) << workers;
    EXPECT_EQ(placed, kFailing) << workers;

    // The run holding the item hands over the items before it, then throws
    // (as preparing the item alone does).
    placed = 0;
    auto throwing = [&](std::size_t i, std::size_t& item) {
      if (i == kFailing) throw std::runtime_error("item failed");
      prepare(i, item);
    };
    auto prepare_run = [&](std::size_t first, std::size_t end, auto&& item_at, auto&& ready) {
      for (std::size_t i = first; i < end; ++i) {
        throwing(i, item_at(i));
        ready(i);
      }
    };
    auto all_placed = [&](std::size_t i, std::size_t& item) -> Placed {
      EXPECT_EQ(item, i);
      ++placed;
      return {};
    };
    OrderedPipeline<std::size_t> pipeline(kItems, workers);
    EXPECT_THROW(pipeline.run(throwing, all_placed, [] {}, prepare_run), std::runtime_error) << workers;
    EXPECT_EQ(placed, kFailing) << workers;
  }
}

// Items that arrive while the run goes: workers prepare what has arrived,
// all of it if need be before the first item is placed; the items counted
// in the end are placed once each in order and nothing past them is
// prepared; a run given up places nothing and stops its workers.
TEST(OrderedPipeline, ItemsArrivingWhileTheRunGoes) {
  constexpr std::size_t kRoom = kItems + 100;
  struct Case {
    std::size_t workers;
    bool runs;
    bool give_up;
  };
  for (const Case c : {Case{0, false, false}, Case{1, false, false}, Case{3, true, false}, Case{8, true, false},
                       Case{8, false, false}, Case{3, true, true}, Case{0, false, true}}) {
    SCOPED_TRACE(::testing::Message() << c.workers << " workers, runs " << c.runs << ", give up " << c.give_up);
    std::vector<std::atomic<int>> prepared(kRoom);
    std::atomic<std::size_t> prepared_count = 0;
    std::vector<std::size_t> order;
    auto prepare = [&](std::size_t i, std::size_t& item) {
      prepared[i].fetch_add(1);
      item = 3 * i + 1;
      prepared_count.fetch_add(1);
    };
    auto place = [&](std::size_t i, std::size_t& item) -> Placed {
      if (item != 3 * i + 1) return std::unexpected(i);
      order.push_back(i);
      return {};
    };
    auto prepare_run = [&](std::size_t first, std::size_t end, auto&& item_at, auto&& ready) {
      for (std::size_t i = end; i-- > first;) {
        prepare(i, item_at(i));
        if (i % 5 != 0) ready(i);
      }
    };
    const bool workers = c.workers > 0 && usable_cpus() >= 2;
    bool opened = false;
    auto arrive = [&](auto& open, auto& offer) -> std::optional<std::size_t> {
      open(kRoom);
      opened = true;
      for (std::size_t n = 1; n <= kItems; ++n) {
        offer(n);
        if (n % 1000 == 0) std::this_thread::yield();
      }
      // Workers take the items that arrived, however far ahead of the
      // placing thread (which has not begun): more than it would let them
      // run ahead of it otherwise.
      if (workers) {
        for (int waited = 0; prepared_count.load() < kItems / 2 && waited < 10000; ++waited)
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_GE(prepared_count.load(), kItems / 2);
      }
      if (c.give_up) return std::nullopt;
      return kItems;
    };
    OrderedPipeline<std::size_t> pipeline(0, c.workers);
    std::optional<Placed> r;
    if (c.runs)
      r = pipeline.run_arriving(arrive, prepare, place, [] {}, prepare_run);
    else
      r = pipeline.run_arriving(arrive, prepare, place, [] {});
    EXPECT_TRUE(opened);
    if (c.give_up) {
      EXPECT_FALSE(r);
      EXPECT_TRUE(order.empty());
    } else {
      ASSERT_TRUE(r);
      ASSERT_TRUE(*r) << "item " << r->error();
      ASSERT_EQ(order.size(), kItems);
      for (std::size_t i = 0; i < kItems; ++i) ASSERT_EQ(order[i], i);
    }
    for (std::size_t i = 0; i < kRoom; ++i) {
      if (c.give_up || i >= kItems)
        ASSERT_LE(prepared[i].load(), i < kItems ? 1 : 0) << "item " << i;
      else
        ASSERT_EQ(prepared[i].load(), 1) << "item " << i;
    }
  }
}

}  // namespace
}  // namespace kestro::ordered_pipeline_test
