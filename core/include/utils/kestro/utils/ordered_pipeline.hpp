// Work on many independent items spread over worker threads while one
// thread consumes the results strictly in order.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "kestro/utils/cpus.hpp"

namespace kestro {

// How many workers a pipeline may start, and when.
struct PipelineWorkers {
  // Most workers a pipeline starts when the caller sets no limit.
  static constexpr std::size_t kMost = 8;

  // Up to kMost, started only once the calling thread has worked alone for
  // a while and items are left (or at once for a run of many items): a few
  // small items cost less than starting threads for them.
  constexpr PipelineWorkers() = default;
  // At most `limit` (0: everything on the calling thread), started at once.
  constexpr PipelineWorkers(std::size_t limit) : most(limit), at_once(true) {}  // NOLINT(google-explicit-constructor)

  std::size_t most = kMost;
  bool at_once = false;
};

// Prepares items 0..count-1 on worker threads, a bounded number of items
// ahead of the one being placed, and hands them to `place` one by one in
// order on the calling thread, so the outcome is the same for any number of
// workers. Without a spare CPU (see pool_workers) or with few items
// everything runs on the calling thread; unless the caller names a count, a
// short run starts no workers (see PipelineWorkers). `place` returning a
// failure (a false result) stops the workers and ends the run with that
// result. Workers and the placing thread meet only through atomics, which
// wait in the kernel only when one side is really ahead of the other.
// `prepare` runs on the workers and, while the item to place is not ready,
// on the calling thread: it must not log (a Python caller holds the GIL
// while it waits here, and the logging bridge would need it); what it
// throws is raised again on the calling thread when its item's turn comes.
template <typename Item>
class OrderedPipeline {
 public:
  explicit OrderedPipeline(std::size_t count, PipelineWorkers workers = {})
      : slots_(count), workers_(workers), offered_(count) {}

  // `prepare(i, Item&)` fills item i in place (an item never moves once
  // prepared); `place(i, Item&)` consumes it and returns a result that is
  // true on success; a value-initialised result is the run's success.
  template <typename Prepare, typename Place>
  auto run(Prepare prepare, Place place) -> std::invoke_result_t<Place&, std::size_t, Item&> {
    return run(std::move(prepare), std::move(place), [] {});
  }

  // The same, with `start_worker()` called first on each worker thread the
  // pipeline starts (never on the calling thread): what a worker sets up
  // for itself alone, such as its own descriptor table.
  template <typename Prepare, typename Place, typename StartWorker>
  auto run(Prepare prepare, Place place, StartWorker start_worker) -> std::invoke_result_t<Place&, std::size_t, Item&> {
    return run(std::move(prepare), std::move(place), std::move(start_worker), OneByOne{});
  }

  // The same, with the run of neighbouring items a worker claims prepared
  // together by `prepare_run(first, end, item_at, ready)`: it fills items
  // first..end-1 (`item_at(i)` is item i's place), each as `prepare` would,
  // and may hand an item over as soon as it is filled with `ready(i)` (once
  // per item, never touching it after); the items it did not hand over are
  // ready when it returns. The calling thread prepares the items it takes
  // itself in short runs the same way.
  template <typename Prepare, typename Place, typename StartWorker, typename PrepareRun>
  auto run(Prepare prepare, Place place, StartWorker start_worker, PrepareRun prepare_run)
      -> std::invoke_result_t<Place&, std::size_t, Item&> {
    using Result = std::invoke_result_t<Place&, std::size_t, Item&>;
    const std::size_t count = slots_.size();
    // Alone, item by item; runs of items go through the slots.
    if (worker_count() == 0 && std::is_same_v<PrepareRun, OneByOne>) {
      for (std::size_t i = 0; i < count; ++i) {
        Item item{};
        prepare(i, item);
        if (Result placed = place(i, item); !placed) return placed;
      }
      return Result{};
    }
    std::vector<std::jthread> threads;
    StopWorkers stop_workers{*this};
    // Unless told to start them at once or the run is long, the workers
    // start only when the items are not done after kSoloTime on this thread.
    bool started = workers_.at_once || count >= kWindow;
    if (started) start_workers(threads, prepare, start_worker, prepare_run);
    return place_starting_late(threads, started, prepare, place, start_worker, prepare_run);
  }

  // The same over items that arrive while the run goes, on a pipeline made
  // with no items: `arrive(open, offer)` runs on the calling thread and
  // calls `open(room)` once, before offering anything, with the most items
  // there will be, and `offer(n)` each time items 0..n-1 may be prepared (n
  // growing, up to the room); it returns how many items there are (at most
  // the last offer), which are then placed in order as `run` places them,
  // or none to end the run without placing any (none is returned then).
  // Workers start at `open` where `run` would start them at once, and run
  // ahead of the placing thread without a bound while items arrive (the
  // room's items are all kept until the run ends).
  template <typename Arrive, typename Prepare, typename Place, typename StartWorker>
  auto run_arriving(Arrive arrive, Prepare prepare, Place place, StartWorker start_worker)
      -> std::optional<std::invoke_result_t<Place&, std::size_t, Item&>> {
    return run_arriving(std::move(arrive), std::move(prepare), std::move(place), std::move(start_worker), OneByOne{});
  }
  template <typename Arrive, typename Prepare, typename Place, typename StartWorker, typename PrepareRun>
  auto run_arriving(Arrive arrive, Prepare prepare, Place place, StartWorker start_worker, PrepareRun prepare_run)
      -> std::optional<std::invoke_result_t<Place&, std::size_t, Item&>> {
    offered_.store(0);
    closed_.store(false);
    std::vector<std::jthread> threads;
    StopWorkers stop_workers{*this};
    bool started = false;
    auto open = [&](std::size_t room) {
      slots_ = std::vector<Slot>(room);
      window_ = std::max(room, kWindow);
      started = workers_.at_once || room >= kWindow;
      if (started) start_workers(threads, prepare, start_worker, prepare_run);
    };
    auto offer = [this](std::size_t n) {
      offered_.store(n);
      if (n >= arrive_at_.load()) wake_arrivals();
    };
    const std::optional<std::size_t> count = arrive(open, offer);
    if (!count) return std::nullopt;
    offered_.store(*count);
    closed_.store(true);
    wake_arrivals();
    return place_starting_late(threads, started, prepare, place, start_worker, prepare_run);
  }

 private:
  // Items prepared ahead of the one being placed, at most, unless the
  // items arrive during the run.
  static constexpr std::size_t kWindow = 1024;
  // Most items a worker claims at once.
  static constexpr std::size_t kMaxBatch = 64;
  // Most items the placing thread claims at once to prepare as a run: few,
  // since the item it waits for may be ready meanwhile.
  static constexpr std::size_t kPlacingBatch = 16;
  // Fewer items than this are not worth a thread.
  static constexpr std::size_t kMinItemsForThreads = 16;
  // How long the calling thread works alone before it starts workers, when
  // it may choose: starting and ending a thread with its own descriptor
  // table costs a few hundred microseconds here, so a run of a few hundred
  // small files is done sooner alone.
  static constexpr std::chrono::microseconds kSoloTime{2000};
  // Fewest items left for each worker started late.
  static constexpr std::size_t kMinItemsPerLateWorker = 16;
  static constexpr std::size_t kStopped = static_cast<std::size_t>(-1) / 2;
  static constexpr std::size_t kNobody = static_cast<std::size_t>(-1);

  struct Slot {
    std::atomic<bool> ready = false;
    Item item{};
    std::exception_ptr thrown;
  };

  // However a run ends (a failure, an exception), the workers are told to
  // stop before they are joined.
  struct StopWorkers {
    OrderedPipeline& pipeline;
    ~StopWorkers() {
      pipeline.stop_.store(true);
      pipeline.placed_.store(kStopped);
      pipeline.wake_workers();
      pipeline.wake_arrivals();
    }
  };

  std::size_t worker_count() const {
    if (slots_.size() < kMinItemsForThreads) return 0;
    // The calling thread prepares items too: it keeps one CPU.
    return pool_workers(std::min(workers_.most, slots_.size()), 1);
  }

  // Starts the workers into `threads`: all there may be when told to start
  // them at once or the run is long, else only as many as the items left
  // keep busy.
  template <typename Prepare, typename StartWorker, typename PrepareRun>
  void start_workers(std::vector<std::jthread>& threads, Prepare& prepare, StartWorker& start_worker,
                     PrepareRun& prepare_run) {
    const std::size_t count = slots_.size();
    const std::size_t most = worker_count();
    const std::size_t left = count - std::min(next_.load(), count);
    const std::size_t workers = workers_.at_once || count >= kWindow
                                    ? most
                                    : std::min(most, (left + kMinItemsPerLateWorker - 1) / kMinItemsPerLateWorker);
    if (workers == 0) return;
    threads.reserve(workers);
    // Each worker claims a run of neighbouring items at a time, so that
    // the claims cost little beside small items; runs stay short enough
    // for every worker to find one inside the window.
    const std::size_t batch = std::clamp<std::size_t>(std::min(window_, left) / (2 * workers), 1, kMaxBatch);
    for (std::size_t w = 0; w < workers; ++w)
      threads.emplace_back([this, &prepare, &start_worker, &prepare_run, batch] {
        start_worker();
        work(prepare, prepare_run, batch);
      });
  }

  // Places the offered items in order; unless `started`, the workers start
  // once the items are not done after kSoloTime on this thread.
  template <typename Prepare, typename Place, typename StartWorker, typename PrepareRun>
  auto place_starting_late(std::vector<std::jthread>& threads, bool started, Prepare& prepare, Place& place,
                           StartWorker& start_worker, PrepareRun& prepare_run)
      -> std::invoke_result_t<Place&, std::size_t, Item&> {
    const auto solo_until = std::chrono::steady_clock::now() + kSoloTime;
    return place_in_order(prepare, prepare_run, place, [&] {
      if (!started && std::chrono::steady_clock::now() >= solo_until) {
        started = true;
        start_workers(threads, prepare, start_worker, prepare_run);
      }
    });
  }

  // Places the offered items in order, calling `tick()` before each.
  template <typename Prepare, typename PrepareRun, typename Place, typename Tick>
  auto place_in_order(Prepare& prepare, PrepareRun& prepare_run, Place& place, Tick&& tick)
      -> std::invoke_result_t<Place&, std::size_t, Item&> {
    using Result = std::invoke_result_t<Place&, std::size_t, Item&>;
    const std::size_t count = offered_.load();
    for (std::size_t i = 0; i < count; ++i) {
      tick();
      Slot& slot = slots_[i];
      // Until item i is ready, this thread prepares unclaimed items inside
      // the window itself instead of waiting.
      while (!slot.ready.load(std::memory_order_acquire) && prepare_next(prepare, prepare_run, i + window_)) {
      }
      if (!slot.ready.load(std::memory_order_acquire)) {
        // The worker that makes item i ready wakes this thread only when
        // it sees it named here (after its item is marked ready).
        awaited_.store(i);
        slot.ready.wait(false);
      }
      if (slot.thrown) std::rethrow_exception(slot.thrown);
      Result placed = place(i, slot.item);
      slot.item = Item{};  // the placed item's memory goes now
      if (!placed) return placed;
      placed_.store(i + 1);
      // Workers are woken only when one of them waits for this many.
      if (i + 1 >= wake_at_.load()) wake_workers();
    }
    return Result{};
  }

  // Prepares item i into its slot and marks it ready; what `prepare`
  // throws is kept for the placing thread.
  template <typename Prepare>
  void prepare_slot(Prepare& prepare, std::size_t i) {
    Slot& slot = slots_[i];
    // Until `ready` is set only this thread touches the slot.
    try {
      prepare(i, slot.item);
    } catch (...) {
      slot.thrown = std::current_exception();
    }
    mark_ready(i);
  }

  // Marks item i ready, waking the placing thread when it waits for it.
  void mark_ready(std::size_t i) {
    slots_[i].ready.store(true);
    if (awaited_.load() == i) slots_[i].ready.notify_one();
  }

  // Wakes every worker waiting for the window; each that still waits
  // names again how many placed items it needs.
  void wake_workers() {
    wake_at_.store(kNobody);
    window_moved_.fetch_add(1);
    window_moved_.notify_all();
  }

  // The same for workers waiting for items to arrive.
  void wake_arrivals() {
    arrive_at_.store(kNobody);
    arrivals_.fetch_add(1);
    arrivals_.notify_all();
  }

  // Claims and prepares the next unclaimed item, or a short run of them
  // where runs are prepared together, when it lies before `limit`; false
  // when there is none. Only the placing thread calls it, once every item
  // has arrived.
  template <typename Prepare, typename PrepareRun>
  bool prepare_next(Prepare& prepare, PrepareRun& prepare_run, std::size_t limit) {
    constexpr std::size_t most = std::is_same_v<PrepareRun, OneByOne> ? 1 : kPlacingBatch;
    limit = std::min(limit, offered_.load());
    std::size_t first = next_.load();
    std::size_t end = 0;
    do {
      if (first >= limit) return false;
      end = std::min(first + most, limit);
    } while (!next_.compare_exchange_weak(first, end));
    if constexpr (std::is_same_v<PrepareRun, OneByOne>)
      prepare_slot(prepare, first);
    else
      prepare_claimed_run(prepare_run, first, end);
    return true;
  }

  // Prepares the claimed items first..end-1 with `prepare_run` and marks
  // each ready. Until an item is marked ready only this thread touches its
  // slot (and alone marks the run's items); what the run throws is raised
  // at its first item not yet ready.
  template <typename PrepareRun>
  void prepare_claimed_run(PrepareRun& prepare_run, std::size_t first, std::size_t end) {
    auto not_ready = [this](std::size_t i) { return !slots_[i].ready.load(std::memory_order_relaxed); };
    try {
      prepare_run(
          first, end, [this](std::size_t i) -> Item& { return slots_[i].item; },
          [this](std::size_t i) { mark_ready(i); });
    } catch (...) {
      for (std::size_t i = first; i < end; ++i) {
        if (not_ready(i)) {
          slots_[i].thrown = std::current_exception();
          break;
        }
      }
    }
    for (std::size_t i = first; i < end; ++i)
      if (not_ready(i)) mark_ready(i);
  }

  // The default of `run`: a worker's run prepared item by item.
  struct OneByOne {};

  // Waits until the items before `end` have arrived or no more will (the
  // count of items then known); false when the run stops. A waiting worker
  // lowers `arrive_at_` to the count it needs, and an offer wakes the
  // workers only when it reaches that count.
  bool wait_for_arrival(std::size_t end) {
    auto arrived = [&] { return offered_.load() >= end || closed_.load() || stop_.load(); };
    for (;;) {
      // Read first: a wake-up after this point changes it, so the wait
      // below cannot miss one.
      const std::uint32_t seen = arrivals_.load();
      if (arrived()) break;
      std::size_t at = arrive_at_.load();
      while (end < at && !arrive_at_.compare_exchange_weak(at, end)) {
      }
      if (arrived()) break;
      arrivals_.wait(seen);
    }
    return !stop_.load();
  }

  // Waits until item `i` lies inside the window; false when the run stops.
  // A waiting worker lowers `wake_at_` to the count of placed items it
  // needs, and the placing thread wakes the workers only when it reaches
  // that count: one wake-up per worker's run, not one per item placed.
  bool wait_for_window(std::size_t i) {
    if (i >= window_) {
      const std::size_t needed = i + 1 - window_;
      for (;;) {
        // Read first: a wake-up after this point changes it, so the wait
        // below cannot miss one.
        const std::uint32_t moved = window_moved_.load();
        if (placed_.load() >= needed) break;
        std::size_t at = wake_at_.load();
        while (needed < at && !wake_at_.compare_exchange_weak(at, needed)) {
        }
        if (placed_.load() >= needed) break;
        window_moved_.wait(moved);
      }
    }
    return !stop_.load();
  }

  template <typename Prepare, typename PrepareRun>
  void work(Prepare& prepare, PrepareRun& prepare_run, std::size_t batch) {
    for (;;) {
      const std::size_t first = next_.fetch_add(batch);
      if (first >= slots_.size()) return;
      std::size_t end = std::min(first + batch, slots_.size());
      if (!wait_for_arrival(end)) return;
      if (closed_.load()) {
        end = std::min(end, offered_.load());
        if (first >= end) return;
      }
      if constexpr (std::is_same_v<PrepareRun, OneByOne>) {
        for (std::size_t i = first; i < end; ++i) {
          if (!wait_for_window(i)) return;
          prepare_slot(prepare, i);
        }
      } else {
        if (!wait_for_window(end - 1)) return;
        prepare_claimed_run(prepare_run, first, end);
      }
    }
  }

  std::vector<Slot> slots_;
  PipelineWorkers workers_;
  std::size_t window_ = kWindow;
  std::atomic<std::size_t> next_ = 0;    // the next item a worker takes
  std::atomic<std::size_t> placed_ = 0;  // items placed so far
  // Items that may be prepared, and whether no more will come.
  std::atomic<std::size_t> offered_ = 0;
  std::atomic<bool> closed_ = true;
  std::atomic<bool> stop_ = false;
  // The item the placing thread waits for (none: kNobody).
  std::atomic<std::size_t> awaited_ = kNobody;
  // The fewest placed items a waiting worker needs (none waits: kNobody),
  // and the count of wake-ups of waiting workers, which they wait on.
  std::atomic<std::size_t> wake_at_ = kNobody;
  std::atomic<std::uint32_t> window_moved_ = 0;
  // The same for workers waiting for items to arrive.
  std::atomic<std::size_t> arrive_at_ = kNobody;
  std::atomic<std::uint32_t> arrivals_ = 0;
};

}  // namespace kestro
