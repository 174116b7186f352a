/*
 * Downloads a list of kpar files on helper threads, a little ahead of the installer that takes
 * them by index. Helpers claim indexes in rising order while these stay below `wanted_ + ahead_`,
 * publish into `outcomes_` and `finished_`, and wake the waiting `take`, which moves the window
 * on. Directories given to `dispose` are checked by a helper and reused for later downloads. One
 * mutex and one condition variable cover this shared state, and the downloads run with the mutex
 * released.
 */
#include "kestro/remote/kpar_prefetch.hpp"

#include <algorithm>
#include <chrono>

#include "kestro/auth/send_with_credentials.hpp"
#include "kestro/utils/cpus.hpp"
#include "kestro/utils/interrupt.hpp"

namespace kestro::remote {

namespace {

// A helper's stop flag, read through the interruption probe that the
// helper installs for itself: its download then ends at the next piece.
thread_local const std::atomic<bool>* t_stopping = nullptr;
bool helper_stopping() { return t_stopping->load(std::memory_order_relaxed); }

// How often a waiting installer asks whether to stop.
constexpr std::chrono::milliseconds kInterruptPoll{20};

}  // namespace

KparPrefetch::KparPrefetch(http::Client client, auth::AuthPolicy policy, std::vector<KparFetch> fetches,
                           std::size_t threads, std::size_t ahead, After after,
                           std::shared_ptr<const OwnedTree> place)
    : client_(std::move(client)),
      policy_(std::move(policy)),
      fetches_(std::move(fetches)),
      ahead_(std::max<std::size_t>(ahead, 1)),
      after_(std::move(after)),
      place_(std::move(place)),
      outcomes_(fetches_.size()),
      finished_(fetches_.size()) {
  // No more helpers than fetches, so an empty list starts none. They start in the constructor body
  // because `run` reads members that the initialiser list must finish first.
  const std::size_t n = std::min(pool_workers(threads), fetches_.size());
  threads_.reserve(n);
  for (std::size_t i = 0; i < n; ++i) threads_.emplace_back([this] { run(); });
}

KparPrefetch::~KparPrefetch() { stop(); }

void KparPrefetch::stop() {
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex so that a helper between testing its wait condition and falling asleep
    // cannot miss the wake-up.
    stopping_.store(true, std::memory_order_relaxed);
  }
  changed_.notify_all();
  // The joinable test lets `stop` run twice, as when an interrupted `take` is followed by the
  // destructor.
  for (std::thread& t : threads_)
    if (t.joinable()) t.join();
}

void KparPrefetch::run() {
  // Must come before the scope, whose probe dereferences this pointer.
  t_stopping = &stopping_;
  InterruptScope scope(&helper_stopping);
  for (;;) {
    std::size_t i = 0;
    std::vector<std::pair<DownloadedKpar, HandedBackDir>> dropped;
    std::optional<OwnedTempDir> reused;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] {
        return stopping_.load(std::memory_order_relaxed) || !disposed_.empty() ||
               (next_ < fetches_.size() && next_ < wanted_ + ahead_);
      });
      if (stopping_.load(std::memory_order_relaxed)) return;
      if (!disposed_.empty()) {
        dropped.swap(disposed_);
        lock.unlock();
        // Outside the lock: each looks into or removes a directory.
        std::vector<OwnedTempDir> kept;
        for (auto& [kpar, known] : dropped)
          if (auto dir = reusable_download_dir(std::move(kpar), known)) kept.push_back(std::move(*dir));
        dropped.clear();
        lock.lock();
        for (OwnedTempDir& dir : kept) reusable_.push_back(std::move(dir));
        continue;
      }
      i = next_++;
      if (!reusable_.empty()) {
        reused.emplace(std::move(reusable_.back()));
        reusable_.pop_back();
      }
    }
    Slot done;
    {
      log::ScopedCapture capture;
      auth::StoredPhaseHold hold;
      auto outcome = download_kpar(client_, policy_, fetches_[i].url, fetches_[i].expected,
                                   http::kKparDownloadLimit, std::move(reused), place_);
      // Held: the installer downloads it again in its turn; what this
      // attempt logged and left is dropped.
      if (!hold.held()) done.emplace(PrefetchedKpar{std::move(outcome), capture.take()});
    }
    // Runs on the helper thread before `finished_[i]` is set, so `take(i)` cannot hand out the
    // result while the callback still uses it.
    if (after_ && done && done->outcome && !stopping_.load(std::memory_order_relaxed)) after_(i, *done->outcome);
    {
      std::lock_guard lock(mutex_);
      outcomes_[i] = std::move(done);
      finished_[i] = true;
    }
    changed_.notify_all();
  }
}

void KparPrefetch::dispose(DownloadedKpar kpar, HandedBackDir known) {
  {
    std::lock_guard lock(mutex_);
    if (!stopping_.load(std::memory_order_relaxed)) {
      disposed_.emplace_back(std::move(kpar), known);
    }
  }
  changed_.notify_all();
}

KparPrefetch::Taken KparPrefetch::take(std::size_t i) {
  std::vector<Slot> dropped;
  std::unique_lock lock(mutex_);
  wanted_ = i;
  changed_.notify_all();
  while (!finished_[i]) {
    changed_.wait_for(lock, kInterruptPoll, [&] { return static_cast<bool>(finished_[i]); });
    if (finished_[i]) break;
    lock.unlock();
    const bool stop_now = interrupted();
    lock.lock();
    if (stop_now) {
      // `stop` locks the same mutex and joins helpers that need it, so holding it here would
      // deadlock.
      lock.unlock();
      stop();
      return Taken{true, std::nullopt};
    }
  }
  Taken taken{false, std::move(outcomes_[i])};
  // Moving from an optional leaves it engaged; the reset keeps later calls from finding the
  // moved-from value.
  outcomes_[i].reset();
  // Outcomes passed over are dropped outside the lock: each removes a
  // temporary directory.
  for (std::size_t k = 0; k < i; ++k) {
    if (!outcomes_[k]) continue;
    dropped.push_back(std::move(outcomes_[k]));
    outcomes_[k].reset();
  }
  // With `ahead_` 3, `take(4)` lets helpers claim up to index 6 while it waits and up to 7 once it
  // has its result.
  wanted_ = i + 1;
  lock.unlock();
  changed_.notify_all();
  return taken;
}

}  // namespace kestro::remote
