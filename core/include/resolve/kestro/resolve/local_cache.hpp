// Pairing a remote or index candidate with a copy of the same project that
// the local environment already holds: the copy whose canonical checksum
// equals the candidate's is taken out of the resolution's local-cache map,
// so each copy serves at most one candidate.
#pragma once

#include "kestro/resolve/namespace.hpp"

#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "kestro/project/checksum.hpp"
#include "kestro/project/local_src.hpp"
#include "kestro/remote/http_project.hpp"
#include "kestro/remote/index_entry.hpp"
#include "kestro/resolve/combined_project.hpp"
#include "kestro/resolve/source_project.hpp"
#include "kestro/utils/error.hpp"
#include "kestro/utils/log.hpp"
#include "kestro/utils/log_targets.hpp"
#include "kestro/utils/ordered_map.hpp"
#include "kestro/utils/semver.hpp"

namespace kestro::resolve {

// The installed copies found for one usage, keyed by canonical checksum (64
// lower-case hex digits), in the order they were found.
using LocalCacheMap = OrderedMap<project::LocalSrcProject>;

// The versions the installed copies of one usage declare in their
// `.project.json`. An index candidate is compared with the copies through
// the canonical checksum of its records, which are fetched for it; an
// index serves a version's records under the version they declare, and
// records declaring different versions never share a canonical checksum,
// so a candidate whose version no copy declares is not compared, and its
// records are fetched only if it is read.
class InstalledVersions {
 public:
  // Every version possible: each candidate is compared.
  static InstalledVersions unknown() {
    InstalledVersions all;
    all.any_ = true;
    return all;
  }
  // A copy declaring `text`; a text that is no semantic version makes
  // every version possible.
  void add(std::string_view text) {
    if (auto version = semver::Version::parse(text)) versions_.push_back(std::move(*version));
    else any_ = true;
  }
  // Whether a copy may declare `version`.
  bool may_hold(const semver::Version& version) const {
    return any_ || std::ranges::find(versions_, version) != versions_.end();
  }

 private:
  std::vector<semver::Version> versions_;
  bool any_ = false;
};

// The debug line of a candidate whose checksum failed (`kind_word` says
// which kind): it is paired with no copy.
template <typename Error>
void log_failed_checksum(std::string_view kind_word, const Error& error) {
  if (log::enabled(log::Level::Debug, log::targets::kResolveCombined))
    log::debug(log::targets::kResolveCombined,
               "{}-project checksum_canonical_hex failed; skipping local-cache match: {}", kind_word,
               log::error_chain(error));
}

// The copy for `candidate`, removed from `cache` (the other entries keep
// their order), or none. Nothing is computed when `cache` is empty. A failed
// checksum is logged at debug level with `kind_word` and counts as no copy;
// a candidate without both records is no copy either. Keys are compared
// byte for byte.
template <typename P>
std::optional<project::LocalSrcProject> match_local_cache_as(LocalCacheMap& cache, const P& candidate,
                                                    std::string_view kind_word) {
  if (cache.empty()) return std::nullopt;
  auto checksum = candidate.checksum_canonical_hex();
  if (!checksum) {
    log_failed_checksum(kind_word, checksum.error());
    return std::nullopt;
  }
  if (!*checksum) return std::nullopt;
  project::LocalSrcProject* found = cache.find(**checksum);
  if (!found) return std::nullopt;
  project::LocalSrcProject copy = std::move(*found);
  cache.erase(**checksum);
  return copy;
}

// The remote forms: a candidate of the HTTP resolver, or a remote candidate
// (HTTP or git) as the combined resolver holds it.
inline std::optional<project::LocalSrcProject> match_local_cache(LocalCacheMap& cache,
                                                                 const remote::HttpProject& candidate) {
  return match_local_cache_as(cache, candidate, "remote");
}
inline std::optional<project::LocalSrcProject> match_local_cache(LocalCacheMap& cache,
                                                                 const HttpOrGitProject& candidate) {
  return match_local_cache_as(cache, candidate, "remote");
}

// The index form: an index candidate as the combined resolver holds it.
// When its metadata lists no file checksum, its canonical checksum is a
// function of its two records alone, as is that of a copy whose metadata
// lists none: a copy whose kept records equal the candidate's has the
// candidate's checksum as its key, and is found without computing it (the
// keys are distinct, so no other copy has it). Otherwise, or when no copy's
// records are equal, the checksum is computed and looked up.
inline std::optional<project::LocalSrcProject> match_local_cache(LocalCacheMap& cache,
                                                                 const IndexEntryHandle& candidate) {
  if (cache.empty()) return std::nullopt;
  // Fetched once: a failure is kept by no one, so it is reported here as
  // the checksum's failure, not fetched again.
  auto records = candidate->fetch_index_entry_info_meta();
  if (!records) {
    log_failed_checksum("index",
                        project::CanonicalizationError<remote::IndexEntryError>::project_read(std::move(records.error())));
    return std::nullopt;
  }
  const auto& [info, meta] = **records;
  if (!meta.checksum) {
    for (const auto& [key, copy] : cache) {
      const auto& kept = copy.known_records;
      if (!kept || kept->first != info || kept->second != meta) continue;
      project::LocalSrcProject found = std::move(*cache.find(key));
      cache.erase(key);
      return found;
    }
  }
  return match_local_cache_as(cache, *candidate, "index");
}

}  // namespace kestro::resolve
