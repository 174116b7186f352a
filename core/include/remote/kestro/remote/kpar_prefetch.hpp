// Downloading KPAR archives ahead of the one thread that installs them: a
// few helper threads fetch a known list of archives over the shared client
// (each transfer on a handle of its own), never more than a fixed number
// past the one the installer takes next. The installer takes each outcome
// in list order and hands it to the project it belongs to, which replays
// the records the download logged, so that what is printed comes out as if
// the installer had downloaded the archive itself, and in the same order. A
// download that would log the first use of stored credentials is left to
// the installer, which makes it again in its turn.
//
// Work that needs only the downloaded archive (unpacking it into a private
// tree, say) may follow each download on its helper: `after` is called
// there with a download made ahead that succeeded, before its outcome can
// be taken. Whatever it makes inside the download's temporary directory
// goes with the download.
//
// A download that is never taken leaves nothing: ending the prefetch stops
// the helpers (a running download ends at its next received piece) and
// drops every outcome with its temporary directory.
#pragma once

#include "kestro/remote/namespace.hpp"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "kestro/remote/kpar_download.hpp"

namespace kestro::remote {

struct KparFetch {
  url::Url url;
  project::ExpectedArchive expected;
};

class KparPrefetch {
 public:
  // Called on a helper with fetch `i`'s archive, downloaded ahead.
  using After = std::function<void(std::size_t i, const DownloadedKpar& kpar)>;

  // Starts at most `threads` helpers (no more than pool_workers allows)
  // over `fetches`, which begin a download only while it is fewer than
  // `ahead` places past the one taken next. Downloads are made in
  // temporary directories inside `place` when given (download_kpar).
  KparPrefetch(http::Client client, auth::AuthPolicy policy, std::vector<KparFetch> fetches, std::size_t threads,
               std::size_t ahead, After after = {}, std::shared_ptr<const OwnedTree> place = nullptr);
  ~KparPrefetch();
  KparPrefetch(const KparPrefetch&) = delete;
  KparPrefetch& operator=(const KparPrefetch&) = delete;

  // What taking a fetch gives: whether the wait was interrupted (the
  // helpers are then stopped), else the download made ahead, or none when
  // it has to be made in turn (it needed stored credentials whose first
  // use writes to the log).
  struct Taken {
    bool interrupted = false;
    std::optional<PrefetchedKpar> kpar;
  };

  // The outcome of fetch `i` (waited for), taken once; outcomes before it
  // that were not taken are dropped. Interrupted when the work is
  // interrupted (`interrupted()`) while waiting.
  Taken take(std::size_t i);

  // Hands back a download taken and used: a helper drops it between
  // downloads (its temporary directory kept for a later download, or
  // removed), or ending the prefetch does. `known`: what the caller knows
  // is left of what it and `after` made in the download's directory.
  void dispose(DownloadedKpar kpar, HandedBackDir known = HandedBackDir::Unknown);

 private:
  void run();
  void stop();

  http::Client client_;
  auth::AuthPolicy policy_;
  std::vector<KparFetch> fetches_;
  std::size_t ahead_;
  After after_;
  std::shared_ptr<const OwnedTree> place_;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t next_ = 0;    // the next fetch a helper starts
  std::size_t wanted_ = 0;  // the fetch the installer takes next
  using Slot = std::optional<PrefetchedKpar>;
  std::vector<Slot> outcomes_;
  std::vector<char> finished_;  // per fetch: its helper is done with it
  // Handed back, for a helper to drop.
  std::vector<std::pair<DownloadedKpar, HandedBackDir>> disposed_;
  // Directories of downloads handed back empty (their archives were kept
  // in memory), for the next downloads: a directory made and removed per
  // download costs more the more of them the file system freed lately.
  std::vector<OwnedTempDir> reusable_;
  std::vector<std::thread> threads_;  // last: started once everything above exists
};

}  // namespace kestro::remote
