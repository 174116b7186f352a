// Reading many small files below one directory ahead of their use, on a
// thread of its own, while the caller does other work. The files come in
// items of a fixed number each; once an item's files are read (as
// read_files_beneath reads them, in the order given) the caller's
// `prepare` turns them into what the caller keeps for the item, on the
// thread, and the caller takes each item at most once.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "kestro/utils/unique_fd.hpp"

namespace kestro {

class FilePrefetch {
 public:
  // Called on the thread once item `item`'s files are read: `texts[j]` is
  // the item's file j when it was read whole, none otherwise (absent, not a
  // regular file, too large, past the budget, failed: the usual read says
  // why). What it keeps for the item is the caller's to use once take says
  // so.
  using Prepare = std::function<void(std::size_t item, std::span<const std::optional<std::string_view>> texts)>;

  // Starts reading `relative` below the directory `dir_fd` (duplicated: the
  // caller may close its own), `per_item` consecutive files an item, each
  // file of at most `max_size` bytes, until the texts read add up to
  // `budget` bytes. None when there is no whole item, the descriptor cannot
  // be duplicated or the thread fails to start: the caller reads every file
  // itself.
  static std::unique_ptr<FilePrefetch> start(int dir_fd, std::vector<std::string> relative, std::size_t per_item,
                                             std::size_t max_size, std::size_t budget, Prepare prepare);

  // Stops after the batch in hand and waits for the thread.
  ~FilePrefetch();
  FilePrefetch(const FilePrefetch&) = delete;
  FilePrefetch& operator=(const FilePrefetch&) = delete;

  // Whether item `item` was prepared, after the batch holding it is done:
  // what prepare kept for it may then be used. False when it was not (the
  // thread failed it) or not yet reached, in which case the thread will not
  // reach it. Each item is handed out once; one thread takes.
  bool take(std::size_t item);

  // Waits until the thread has prepared everything it will prepare.
  void wait_until_read();

 private:
  enum State : int { kPending, kReading, kPrepared, kFailed, kTaken };

  FilePrefetch(UniqueFd dir, std::vector<std::string> relative, std::size_t per_item, std::size_t max_size,
               std::size_t budget, Prepare prepare);
  void run(const std::stop_token& stop);
  void finish(const std::vector<std::size_t>& batch, std::size_t prepared);

  UniqueFd dir_;
  std::vector<std::string> relative_;
  std::size_t per_item_;
  std::size_t items_;
  std::size_t max_size_;
  std::size_t budget_;
  Prepare prepare_;
  std::unique_ptr<std::atomic<int>[]> states_;
  std::mutex mutex_;
  std::condition_variable done_;
  std::jthread thread_;  // last: started once everything above exists, stopped first
};

}  // namespace kestro
