#include "plovik_ext/session_lock.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace plovik::ext::session_lock_test {
namespace {

// Waits until `count` tickets are out, so that the waiters' order is known.
void wait_for_tickets(FifoPermit& permit, std::uint64_t count) {
  while (permit.tickets_issued() < count) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TEST(FifoPermit, WaitersAreServedInArrivalOrder) {
  FifoPermit permit;
  std::mutex order_mutex;
  std::vector<int> order;
  std::vector<std::thread> waiters;
  {
    auto held = permit.take();
    for (int i = 0; i < 6; ++i) {
      waiters.emplace_back([&, i] {
        auto mine = permit.take();
        std::lock_guard lock(order_mutex);
        order.push_back(i);
      });
      // The next waiter starts only once this one holds its ticket.
      wait_for_tickets(permit, static_cast<std::uint64_t>(i) + 2);
    }
    std::lock_guard lock(order_mutex);
    EXPECT_TRUE(order.empty()) << "a waiter ran while the permit was held";
  }
  for (auto& t : waiters) t.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
}

TEST(FifoPermit, AnExceptionReturnsThePermit) {
  FifoPermit permit;
  EXPECT_THROW(
      {
        auto held = permit.take();
        throw std::runtime_error("failed under the permit");
      },
      std::runtime_error);
  // Taken again on another thread: a permit left held would hang here.
  std::thread next([&] { auto held = permit.take(); });
  next.join();
  EXPECT_EQ(permit.tickets_issued(), 2u);
}

}  // namespace
}  // namespace plovik::ext::session_lock_test
