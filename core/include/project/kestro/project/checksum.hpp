// Project checksums. The canonical checksum of a project is the SHA-256 of
// the canonical rendering of its two records after every file checksum of
// the metadata has been brought to "SHA256": entries already recorded as
// "SHA256" are trusted (lower-cased, the file is not read), the others are
// recomputed from the file's content.
#pragma once

#include "kestro/project/namespace.hpp"

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "kestro/project/canonicalization_error.hpp"
#include "kestro/project/env_checksum.hpp"
#include "kestro/utils/error_sum.hpp"
#include "kestro/utils/ordered_pipeline.hpp"
#include "kestro/model/records.hpp"
#include "kestro/project/project_error.hpp"
#include "kestro/project/read_project.hpp"
#include "kestro/project/source_reader.hpp"
#include "kestro/utils/sha256.hpp"
#include "kestro/utils/text.hpp"

namespace kestro::project {

// The canonical name of a file checksum algorithm, compared byte for byte.
inline constexpr std::string_view kCanonicalAlgorithm = "SHA256";

// SHA-256 of everything `reader` yields up to its end; the first failing
// read ends it. A reader that knows its size (a small file) is read with one
// read of that size; others stream through a buffer.
std::expected<Sha256Digest, IoError> hash_reader(SourceReader& reader);

// Files up to this size are read in batches where the opener can batch
// (a batch holds each whole at once).
inline constexpr std::size_t kBatchedReadLimit = 1 << 16;

// What opens the files of `project` for one computation over many of them:
// the opener a kind hands out with `source_opener()` (sharing what every
// file needs, such as an open directory), else the project itself. Either
// has `read_source`.
template <typename P>
decltype(auto) files_of(const P& project) {
  if constexpr (requires { project.source_opener(); })
    return project.source_opener();
  else
    return (project);
}

// SHA-256 of the content of the file that `files.read_source` (the
// project's or its opener's) opens for `path`; E is the project's error type.
template <typename E, typename Files>
auto hash_file(const Files& files, std::string_view path) -> std::expected<Sha256Digest, CanonicalizationError<E>> {
  using CE = CanonicalizationError<E>;
  auto reader = files.read_source(path);
  if (!reader) return std::unexpected(CE::project_read(std::move(reader.error())));
  auto digest = hash_reader(**reader);
  if (!digest) return std::unexpected(CE::file_read(std::string(path), std::move(digest.error())));
  return *digest;
}

// Whether the project kind's `read_source` and the readers it hands out may
// be used from several threads at once (a kind says so with a true
// `kConcurrentReads`); the others canonicalise on the calling thread.
template <typename P>
constexpr bool concurrent_reads() {
  if constexpr (requires { P::kConcurrentReads; })
    return P::kConcurrentReads;
  else
    return false;
}

// When the canonical checksum tests for absent records. Projects on local
// storage canonicalise the entries first (a broken entry fails even when a
// record is missing); projects read over the network test first, so that
// a project without records costs no file request.
enum class RecordCheck { AfterEntries, BeforeEntries };

// A listed checksum entry: its path and texts.
using ListedChecksum = std::pair<std::string_view, model::ChecksumEntryView>;

namespace detail {

// What a worker makes of an entry's file: its digest, or why it failed
// (held apart, so that the items stay small).
template <typename E>
using EntryDigest = std::expected<Sha256Digest, std::unique_ptr<CanonicalizationError<E>>>;

// The work of canonical_entries_each on the entries `listed` points at
// (read only for items being prepared or placed), handed as `prepare`,
// `place`, `start_worker` and, where the opener batches reads, `prepare_run`
// to `run`, which runs them on a pipeline of EntryDigest items.
template <typename P, typename Each, typename Run>
decltype(auto) canonical_entry_work(const P& project, const ListedChecksum* const& listed, Each& each, Run&& run) {
  using E = typename P::error_type;
  using CE = CanonicalizationError<E>;
  using Digest = EntryDigest<E>;
  auto file_read = [&](std::size_t i) { return listed[i].second.algorithm != kCanonicalAlgorithm; };
  std::string value;  // the canonical value being handed over
  auto place = [&](std::size_t i, Digest& digest) -> std::expected<void, CE> {
    const auto& [path, entry] = listed[i];
    if (!file_read(i)) {
      value = ascii_lowercase(entry.value);
    } else {
      if (!digest) return std::unexpected(std::move(*digest.error()));
      value = to_hex(*digest);
    }
    each(path, model::ChecksumEntryView{value, kCanonicalAlgorithm});
    return {};
  };
  decltype(auto) files = files_of(project);
  auto prepare = [&](std::size_t i, Digest& digest) {
    if (!file_read(i)) return;
    auto hashed = hash_file<E>(files, listed[i].first);
    if (hashed)
      digest = *hashed;
    else
      digest = std::unexpected(std::make_unique<CE>(std::move(hashed.error())));
  };
  // A worker thread starts as the opener asks (its own descriptor table).
  auto start_worker = [&] {
    if constexpr (requires { files.start_worker(); }) files.start_worker();
  };
  if constexpr (requires { files.read_whole(std::span<const std::string_view>(), std::size_t{}, nullptr); }) {
    // A worker's run of small files is read in one batch where the opener
    // can, each item handed to the placing thread as soon as it is hashed;
    // what it leaves (and what it could not read whole) goes the way of one
    // file at a time, which says why a file fails.
    auto prepare_run = [&](std::size_t first, std::size_t end, auto&& item_at, auto&& ready) {
      thread_local std::vector<std::string_view> paths;
      thread_local std::vector<std::size_t> indices;
      // Which of the run's items were handed over (never touched again).
      thread_local std::vector<char> handed;
      paths.clear();
      indices.clear();
      handed.assign(end - first, 0);
      for (std::size_t i = first; i < end; ++i) {
        if (!file_read(i)) continue;
        paths.push_back(listed[i].first);
        indices.push_back(i);
      }
      if (paths.size() > 1) {
        files.read_whole(paths, kBatchedReadLimit, [&](std::size_t k, std::string_view content) {
          const std::size_t i = indices[k];
          item_at(i) = sha256(content);
          handed[i - first] = 1;
          ready(i);
        });
      }
      for (std::size_t i = first; i < end; ++i) {
        if (handed[i - first]) continue;
        prepare(i, item_at(i));
        ready(i);
      }
    };
    return run(prepare, place, start_worker, prepare_run);
  } else {
    return run(prepare, place, start_worker);
  }
}

}  // namespace detail

// Brings the checksum entries `listed` to canonical form and hands each to
// `each(path, entry)` (views valid during the call) on the calling thread,
// in their order: a "SHA256" entry with its value lower-cased and its file
// untouched, any other entry replaced by the SHA-256 of its file. The first
// failure in that order ends the computation, the entries before it handed
// over; for a kind with concurrent reads the files are read and hashed on up
// to `max_workers` worker threads, which changes neither what is handed
// over nor the failure reported.
template <typename P, typename Each>
auto canonical_entries_each(const P& project, std::span<const ListedChecksum> listed, Each&& each,
                            PipelineWorkers max_workers = {})
    -> std::expected<void, CanonicalizationError<typename P::error_type>> {
  const PipelineWorkers workers = concurrent_reads<P>() ? max_workers : PipelineWorkers(0);
  const ListedChecksum* const entries = listed.data();
  return detail::canonical_entry_work(project, entries, each, [&](auto&... work) {
    return OrderedPipeline<detail::EntryDigest<typename P::error_type>>(listed.size(), workers).run(work...);
  });
}

// canonical_entries_each over entries that arrive while it runs, for a kind
// with concurrent reads: `arrive(open, offer)` calls `open(entries, room)`
// once with where the entries will be (at most `room` of them), then
// `offer(n)` each time entries[0..n-1] are final, and returns how many
// entries there are, or none to give up (the entries must stay where they
// are until this returns). Their files are hashed as they arrive; the
// entries are handed to `each` once they all have. None when `arrive` gave
// none.
template <typename P, typename Arrive, typename Each>
auto canonical_entries_arriving(const P& project, Arrive&& arrive, Each&& each, PipelineWorkers max_workers = {})
    -> std::optional<std::expected<void, CanonicalizationError<typename P::error_type>>> {
  static_assert(concurrent_reads<P>());
  const ListedChecksum* entries = nullptr;
  return detail::canonical_entry_work(project, entries, each, [&](auto&... work) {
    OrderedPipeline<detail::EntryDigest<typename P::error_type>> pipeline(0, max_workers);
    auto arrive_at = [&](auto& open, auto& offer) {
      auto open_at = [&](const ListedChecksum* at, std::size_t room) {
        entries = at;
        open(room);
      };
      return arrive(open_at, offer);
    };
    return pipeline.run_arriving(arrive_at, work...);
  });
}

// The checksum entries `listed` in canonical form, in their order, as
// canonical_entries_each hands them over. Each entry's strings are moved on
// into the result once it is placed (nothing reads a placed entry again).
template <typename P>
auto canonical_entries(const P& project, model::ChecksumMapRaw listed, PipelineWorkers max_workers = {})
    -> std::expected<model::ChecksumMapRaw, CanonicalizationError<typename P::error_type>> {
  std::vector<model::ChecksumMapRaw::Entry> entries = std::move(listed).take_entries();
  std::vector<ListedChecksum> views;
  views.reserve(entries.size());
  for (const auto& [path, entry] : entries)
    views.emplace_back(path, model::ChecksumEntryView{entry.value, entry.algorithm});
  model::ChecksumMapRaw canonical;
  canonical.reserve(entries.size());
  std::size_t placed_count = 0;
  auto placed = canonical_entries_each(
      project, std::span<const ListedChecksum>(views),
      [&](std::string_view, const model::ChecksumEntryView& entry) {
        auto& [path, owned] = entries[placed_count++];
        owned.value.assign(entry.value);
        owned.algorithm.assign(entry.algorithm);
        canonical.insert_or_assign(std::move(path), std::move(owned));
      },
      max_workers);
  if (!placed) return std::unexpected(std::move(placed.error()));
  return canonical;
}

// The canonical checksum (64 lower-case hex digits) of `project` whose
// records are `info` and `meta`, or none when either is absent; the entries
// as canonical_entries makes them.
template <typename P>
auto canonical_checksum_of_records(const P& project, const std::optional<model::InterchangeProjectInfoRaw>& info,
                                   std::optional<model::InterchangeProjectMetadataRaw> meta,
                                   RecordCheck check = RecordCheck::AfterEntries, PipelineWorkers max_workers = {})
    -> std::expected<std::optional<std::string>, CanonicalizationError<typename P::error_type>> {
  const bool complete = info.has_value() && meta.has_value();
  if (check == RecordCheck::BeforeEntries && !complete) return std::optional<std::string>();
  if (meta.has_value() && meta->checksum) {
    auto canonical = canonical_entries(project, std::move(*meta->checksum), max_workers);
    if (!canonical) return std::unexpected(std::move(canonical.error()));
    meta->checksum = std::move(*canonical);
  }
  if (!complete) return std::optional<std::string>();
  return std::optional<std::string>(model::canonical_project_digest_hex(*info, *meta));
}

// The canonical checksum of a project whose records are `info` and `meta`
// and whose files were hashed already (as a copy read them): `digest_of(path)`
// is the SHA-256 of the bytes of the file at a listed path, null when that
// file was not read whole. The value canonical_checksum_of_records gives
// for files holding those bytes, with no file read; none when a file whose
// entry is not recorded as "SHA256" has no digest.
std::optional<std::string> canonical_checksum_of_digests(
    const model::InterchangeProjectInfoRaw& info, const model::InterchangeProjectMetadataRaw& meta,
    const std::function<const Sha256Digest*(std::string_view)>& digest_of);

// The canonical checksum of `project` (64 lower-case hex digits), or none
// when its information or metadata record is absent. Records come from
// `get_info` then `get_meta` (a `get_info` failure skips `get_meta`).
template <typename P>
auto canonical_checksum_hex(const P& project, RecordCheck check = RecordCheck::AfterEntries)
    -> std::expected<std::optional<std::string>, CanonicalizationError<typename P::error_type>> {
  using CE = CanonicalizationError<typename P::error_type>;
  auto info = project.get_info();
  if (!info) return std::unexpected(CE::project_read(std::move(info.error())));
  auto meta = project.get_meta();
  if (!meta) return std::unexpected(CE::project_read(std::move(meta.error())));
  return canonical_checksum_of_records(project, *info, std::move(*meta), check);
}

// `checksum_hex` of a source-tree kind: its canonical checksum as a source
// checksum. Absent records give MissingInfoMeta; a file that failed part
// way gives Io holding ReadFile; a project error is returned as it is.
template <typename E>
std::expected<EnvProjectChecksum, E> source_checksum(
    std::expected<std::optional<std::string>, CanonicalizationError<E>> canonical) {
  if (!canonical) {
    auto& err = canonical.error();
    if (err.is_project_read()) return std::unexpected(err.project_error());
    // A kind whose reads cannot fail part way (in memory) has no Io variant.
    if constexpr (std::is_constructible_v<E, typename E::Io>)
      return std::unexpected(E(typename E::Io{FsIoError::ReadFile{err.path(), err.io()}}));
    else
      internal_error("a project kind without I/O errors failed to read a file");
  }
  if (!*canonical) return std::unexpected(E(typename E::MissingInfoMeta{}));
  return EnvProjectChecksum::src(std::move(**canonical));
}

// The shared reading of the canonical checksum, defined here rather than
// with the interface: only the sources that compile a kind's interface (and
// the computation itself) weigh the computation.
template <typename E>
std::expected<std::optional<std::string>, CanonicalizationError<E>> ReadProject<E>::checksum_canonical_hex() const {
  return canonical_checksum_hex(*this);
}

// The other shared readings, here for the same reason: they take the
// records whole, which the interface only names.
template <typename E>
auto ReadProject<E>::get_info() const -> Result<std::optional<model::InterchangeProjectInfoRaw>> {
  auto records = get_project();
  if (!records) return std::unexpected(std::move(records.error()));
  return std::move(records->first);
}
template <typename E>
auto ReadProject<E>::get_meta() const -> Result<std::optional<model::InterchangeProjectMetadataRaw>> {
  auto records = get_project();
  if (!records) return std::unexpected(std::move(records.error()));
  return std::move(records->second);
}
template <typename E>
auto ReadProject<E>::version() const -> Result<std::optional<std::string>> {
  auto info = get_info();
  if (!info) return std::unexpected(std::move(info.error()));
  if (!*info) return std::optional<std::string>();
  return std::optional<std::string>(std::move((*info)->version));
}
template <typename E>
auto ReadProject<E>::usage() const -> Result<std::optional<std::vector<model::InterchangeProjectUsageRaw>>> {
  auto info = get_info();
  if (!info) return std::unexpected(std::move(info.error()));
  if (!*info) return std::optional<std::vector<model::InterchangeProjectUsageRaw>>();
  return std::optional<std::vector<model::InterchangeProjectUsageRaw>>(std::move((*info)->usage));
}

}  // namespace kestro::project
