// How the cost of a piece of work compares with another's, for the tests
// that guard against a cost that explodes (quadratic or worse) without
// holding the work to a fixed time, which a slow or loaded machine, or a
// sanitizer build, could exceed. The cost is the processor time the process
// spends, so that waiting for a processor on a busy machine does not count;
// the two pieces are timed in turns, several rounds, and their best times
// compared, so that a run slowed otherwise (caches emptied by a neighbour)
// does not decide. The comparison passes as soon as the best times are
// within the bound.
#pragma once

#include <gtest/gtest.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <functional>
#include <iomanip>
#include <limits>
#include <sstream>

namespace kestro::testing {

// Whether `work` takes at most `factor` times as long as `baseline`, both at
// their best over up to `rounds` turns each.
inline ::testing::AssertionResult costs_at_most(double factor, const std::function<void()>& work,
                                                const std::function<void()>& baseline, int rounds = 7) {
  const auto spent = [] {
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
  };
  const auto timed = [&](const std::function<void()>& run) {
    const double started = spent();
    run();
    return spent() - started;
  };
  // A first run of the baseline, on cold caches and fresh memory, would
  // make it look dearer than it is.
  baseline();
  double best_work = std::numeric_limits<double>::infinity();
  double best_baseline = best_work;
  for (int round = 0; round < rounds; ++round) {
    best_baseline = std::min(best_baseline, timed(baseline));
    best_work = std::min(best_work, timed(work));
    // A clock too coarse to see the baseline at all counts it as a tick.
    if (best_work <= factor * std::max(best_baseline, 1e-9)) return ::testing::AssertionSuccess();
  }
  std::ostringstream text;
  text << std::setprecision(3) << "the work took " << best_work * 1e3 << " ms at best, " << best_work / best_baseline
       << " times the " << best_baseline * 1e3 << " ms of the baseline (at most " << factor << " times allowed)";
  return ::testing::AssertionFailure() << text.str();
}

// Whether `work(large)` costs about `large / small` times what `work(small)`
// does, not its square: the bound is the ratio times its square root, as far
// from linear growth as from quadratic growth. The ratio must be at least 16,
// so that either side is four times off the bound.
inline ::testing::AssertionResult grows_less_than_quadratically(std::size_t small, std::size_t large,
                                                                const std::function<void(std::size_t)>& work) {
  const double ratio = static_cast<double>(large) / static_cast<double>(small);
  if (ratio < 16) return ::testing::AssertionFailure() << "sizes " << small << " and " << large << " are too close";
  return costs_at_most(ratio * std::sqrt(ratio), [&] { work(large); }, [&] { work(small); });
}

}  // namespace kestro::testing
