// Files read ahead on a thread of their own.
#include "kestro/utils/file_prefetch.hpp"

#include <fcntl.h>

#include <algorithm>
#include <system_error>
#include <utility>

#include "kestro/utils/io_ring.hpp"

namespace kestro {

namespace {

// Files one batch reads: one round of the thread's ring.
constexpr std::size_t kBatchFiles = 64;

}  // namespace

FilePrefetch::FilePrefetch(UniqueFd dir, std::vector<std::string> relative, std::size_t per_item,
                           std::size_t max_size, std::size_t budget, Prepare prepare)
    : dir_(std::move(dir)),
      relative_(std::move(relative)),
      per_item_(per_item),
      items_(relative_.size() / per_item),
      max_size_(max_size),
      budget_(budget),
      prepare_(std::move(prepare)),
      states_(std::make_unique<std::atomic<int>[]>(items_)) {
  for (std::size_t k = 0; k < items_; ++k) states_[k].store(kPending, std::memory_order_relaxed);
}

std::unique_ptr<FilePrefetch> FilePrefetch::start(int dir_fd, std::vector<std::string> relative,
                                                  std::size_t per_item, std::size_t max_size, std::size_t budget,
                                                  Prepare prepare) {
  // Started on one CPU too: the thread reads while the caller waits for
  // other input, and its batches take fewer system calls than reading each
  // item when it is wanted.
  if (per_item == 0 || relative.size() < per_item) return nullptr;
  UniqueFd dir(::fcntl(dir_fd, F_DUPFD_CLOEXEC, 0));
  if (!dir) return nullptr;
  std::unique_ptr<FilePrefetch> prefetch(
      new FilePrefetch(std::move(dir), std::move(relative), per_item, max_size, budget, std::move(prepare)));
  try {
    prefetch->thread_ = std::jthread([self = prefetch.get()](const std::stop_token& stop) { self->run(stop); });
  } catch (const std::system_error&) {
    return nullptr;
  }
  return prefetch;
}

void FilePrefetch::wait_until_read() {
  if (thread_.joinable()) thread_.join();
}

FilePrefetch::~FilePrefetch() {
  if (thread_.joinable()) {
    thread_.request_stop();
    thread_.join();
  }
}

// The batch's first `prepared` items were prepared, the rest failed.
void FilePrefetch::finish(const std::vector<std::size_t>& batch, std::size_t prepared) {
  for (std::size_t i = 0; i < batch.size(); ++i)
    states_[batch[i]].store(i < prepared ? kPrepared : kFailed, std::memory_order_release);
  // Taken under the lock, so a taker that saw the batch still reading is
  // waiting by the time it is woken.
  { const std::lock_guard lock(mutex_); }
  done_.notify_all();
}

void FilePrefetch::run(const std::stop_token& stop) {
  std::vector<std::size_t> batch;
  std::vector<std::string> paths;
  std::vector<std::optional<std::string_view>> texts;
  // The batch's texts, copied out of the read's buffer, which a batch of
  // more than one round would reuse.
  std::vector<std::string> copies;
  std::size_t held = 0;
  std::size_t next = 0;
  std::size_t prepared = 0;
  try {
    const std::size_t batch_items = std::max<std::size_t>(1, kBatchFiles / per_item_);
    batch.reserve(batch_items);
    paths.reserve(batch_items * per_item_);
    texts.reserve(batch_items * per_item_);
    copies.resize(batch_items * per_item_);
    while (next < items_ && held < budget_ && !stop.stop_requested()) {
      batch.clear();
      paths.clear();
      prepared = 0;
      // Claimed one by one: an item the taker asked for first is its own.
      for (; next < items_ && batch.size() < batch_items; ++next) {
        for (std::size_t j = 0; j < per_item_; ++j) paths.push_back(relative_[next * per_item_ + j]);
        int expected = kPending;
        if (!states_[next].compare_exchange_strong(expected, kReading, std::memory_order_acq_rel)) {
          paths.resize(paths.size() - per_item_);
          continue;
        }
        batch.push_back(next);
      }
      texts.assign(paths.size(), std::nullopt);
      const bool ran = read_files_beneath(dir_.get(), paths, max_size_, [&](std::size_t k, std::string_view content) {
        if (held + content.size() > budget_) return;
        held += content.size();
        copies[k].assign(content);
        texts[k] = copies[k];
      });
      if (ran)
        for (; prepared < batch.size(); ++prepared)
          prepare_(batch[prepared], std::span(texts).subspan(prepared * per_item_, per_item_));
      finish(batch, prepared);
      if (!ran) return;
    }
  } catch (...) {
    // Out of memory: what the batch in hand claimed and did not prepare is
    // read by the taker.
    finish(batch, prepared);
  }
}

bool FilePrefetch::take(std::size_t item) {
  if (item >= items_) return false;
  std::atomic<int>& state = states_[item];
  int seen = kPending;
  if (state.compare_exchange_strong(seen, kTaken, std::memory_order_acq_rel)) return false;
  if (seen == kReading) {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return state.load(std::memory_order_acquire) != kReading; });
    seen = state.load(std::memory_order_acquire);
  }
  if (seen != kPrepared) return false;
  state.store(kTaken, std::memory_order_relaxed);
  return true;
}

}  // namespace kestro
