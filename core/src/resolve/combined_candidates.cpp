// The combined resolver's lazy answer and the remote chain behind it.
#include "kestro/resolve/combined_resolver.hpp"

#include <utility>

namespace kestro::resolve {

using remote::HttpProject;
using remote::RemoteGitError;
using remote::RemoteGitProject;

namespace {

// A remote or index candidate as the combined kinds hold it: paired with
// the installed copy of the same content when there is one (`Cached`), on
// its own (`Plain`) otherwise.
template <typename Cached, typename Plain, typename Candidate>
CombinedProject paired_with_installed_copy(LocalCacheMap& local_by_checksum, Candidate candidate) {
  // The match must come before the candidate is moved into either kind, since it reads the
  // candidate.
  if (auto copy = match_local_cache(local_by_checksum, candidate))
    return CombinedProject(Cached{std::move(*copy), std::move(candidate)});
  return CombinedProject(Plain{std::move(candidate)});
}

}  // namespace

std::optional<RemoteChain::Item> RemoteChain::next_http() {
  if (!http_) return std::nullopt;
  if (auto project = http_->next()) return Item(std::move(*project));
  // Dropping the exhausted source makes later calls return at once without asking it again.
  http_.reset();
  return std::nullopt;
}

std::optional<RemoteChain::Item> RemoteChain::next_git() {
  if (!git_) return std::nullopt;
  if (auto candidate = git_->next()) {
    // The outer optional says whether the source has more, the inner expected whether this
    // candidate worked. An error goes out as an item and git_ is kept, so the next call carries on
    // after it.
    if (*candidate) return Item(std::move(**candidate));
    return Item(std::move(candidate->error()));
  }
  git_.reset();
  return std::nullopt;
}

// The second source is asked only when the first gives nothing. With http_first_ set, two HTTP
// projects and one git project come out as HTTP, HTTP, git, then nothing.
std::optional<RemoteChain::Item> RemoteChain::next() {
  auto first = http_first_ ? &RemoteChain::next_http : &RemoteChain::next_git;
  auto second = http_first_ ? &RemoteChain::next_git : &RemoteChain::next_http;
  if (auto item = (this->*first)()) return item;
  return (this->*second)();
}

// The caller must have taken out a RemoteGitError first, as wrap_cached_candidate does; std::get
// would throw on one.
HttpOrGitProject remote_candidate_of(RemoteChain::Item item) {
  if (auto* http = std::get_if<HttpProject>(&item)) return remote_candidate(std::move(*http));
  return HttpOrGitProject(HttpOrGitProject::Git{std::move(std::get<RemoteGitProject>(item))});
}

// Each call yields at most one item and keeps its place in state_. Remote and index candidates
// lead on to DanglingLocal and then Ended, while file candidates go straight to Ended. An error
// returned leaves the state as it is, so iteration can go on.
std::optional<CombinedItem> CombinedCandidates::wrap_cached_candidate() {
  for (;;) {
    if (auto* files = std::get_if<FileCandidates>(&state_)) {
      if (auto project = files->files->next()) return CombinedProject(CombinedProject::FileProject{std::move(*project)});
      // The assignment destroys the alternative that `files` points into, so the pointer must not
      // be used after it.
      state_ = Ended{};
      return std::nullopt;
    }
    if (auto* remote = std::get_if<RemoteCandidates>(&state_)) {
      // The exchange empties look_ahead, so a candidate fetched earlier goes out once, ahead of
      // the rest of the chain.
      std::optional<HttpOrGitProject> candidate = std::exchange(remote->look_ahead, std::nullopt);
      if (!candidate) {
        auto item = remote->chain.next();
        if (!item) {
          state_ = DanglingLocal{};
          continue;
        }
        if (auto* err = std::get_if<RemoteGitError>(&*item))
          return std::unexpected(CombinedResolverError::Remote{std::move(*err)});
        candidate = remote_candidate_of(std::move(*item));
      }
      return paired_with_installed_copy<CombinedProject::CachedRemoteProject, CombinedProject::RemoteProject>(
          local_by_checksum_, std::move(*candidate));
    }
    if (auto* index = std::get_if<IndexCandidates>(&state_)) {
      auto item = index->stream->next();
      if (!item) {
        state_ = DanglingLocal{};
        continue;
      }
      auto candidate = wrap_index_candidate(std::move(*item));
      if (!candidate) return std::unexpected(CombinedResolverError::Index{std::move(candidate.error())});
      // When no installed copy may have this version, the candidate goes out unpaired and the
      // checksum match is skipped.
      if (!installed_versions_.may_hold((*candidate)->entry().version))
        return CombinedProject(CombinedProject::IndexProject{std::move(*candidate)});
      return paired_with_installed_copy<CombinedProject::CachedIndexProject, CombinedProject::IndexProject>(
          local_by_checksum_, std::move(*candidate));
    }
    if (std::holds_alternative<DanglingLocal>(state_)) {
      // One entry leaves the map per call, and the state stays here until the map is empty.
      if (auto entry = local_by_checksum_.pop_back())
        return CombinedProject(CombinedProject::DanglingLocalProject{std::move(entry->second)});
      state_ = Ended{};
    }
    return std::nullopt;
  }
}

}  // namespace kestro::resolve
