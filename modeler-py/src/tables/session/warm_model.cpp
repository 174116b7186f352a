#include "plovik/tables/session/warm_model.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <unordered_set>

#include "kestro/utils/fs.hpp"
#include "kestro/utils/sha256.hpp"
#include "kestro/utils/text.hpp"
#include "plovik/tables/orderings.hpp"

namespace plovik::tables {

namespace {

ContentDigest as_content_digest(const kestro::Sha256Digest& digest) {
  ContentDigest out{};
  std::copy(digest.begin(), digest.end(), out.begin());
  return out;
}

std::string_view as_bytes(const ContentDigest& digest) {
  return {reinterpret_cast<const char*>(digest.data()), digest.size()};
}

bool path_less(const std::string& a, const std::string& b) { return path_order(a, b) < 0; }
bool path_equal(std::string_view a, std::string_view b) { return path_order(a, b) == 0; }

// The whole file, or none when it cannot be read.
std::optional<std::string> read_whole_file(const std::string& path) {
  auto bytes = kestro::read_file(path, kestro::kMaxDocumentFileSize);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

}  // namespace

std::vector<std::string> normalize_model_paths(std::vector<std::string> paths) {
  for (auto& path : paths) {
    std::error_code error;
    auto canonical = std::filesystem::canonical(path, error);
    if (!error) path = canonical.string();
  }
  std::stable_sort(paths.begin(), paths.end(), path_less);
  paths.erase(std::unique(paths.begin(), paths.end(), [](const auto& a, const auto& b) { return path_equal(a, b); }),
              paths.end());
  return paths;
}

FileStamp read_file_stamp(const std::string& path) {
  struct stat info{};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  if (info.st_mtim.tv_nsec < 0 || info.st_mtim.tv_nsec >= 1'000'000'000) return std::nullopt;
  return FileStampData{static_cast<std::int64_t>(info.st_mtim.tv_sec),
                       static_cast<std::uint32_t>(info.st_mtim.tv_nsec), static_cast<std::uint64_t>(info.st_size)};
}

FileStamps snapshot_file_stamps(const std::vector<std::string>& paths) {
  FileStamps stamps;
  stamps.reserve(paths.size());
  for (const auto& path : paths) stamps.emplace_back(path, read_file_stamp(path));
  return stamps;
}

bool stamps_unchanged(const FileStamps& stamps) {
  return std::all_of(stamps.begin(), stamps.end(),
                     [](const auto& entry) { return read_file_stamp(entry.first) == entry.second; });
}

bool same_path_lists(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), path_equal);
}

bool same_roots(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  if (!a || !b) return !a && !b;
  return path_equal(*a, *b);
}

ContentDigest unreadable_file_digest(std::string_view path) {
  kestro::Sha256 hash;
  hash.update("<unreadable>");
  hash.update(std::string_view("\0", 1));
  hash.update(kestro::utf8_lossy(path));
  return as_content_digest(hash.finish());
}

ContentDigest file_content_digest(SessionState& state, const std::string& path) {
  FileStamp stamp = read_file_stamp(path);
  if (!stamp) return unreadable_file_digest(path);
  auto cached = state.file_digest_cache.with([&](auto& map) -> std::optional<ContentDigest> {
    auto hit = map.find(path);
    if (hit == map.end() || hit->second.stamp != *stamp) return std::nullopt;
    return hit->second.digest;
  });
  if (cached) return *cached;
  // Read and hash without the cache's mutex.
  auto bytes = read_whole_file(path);
  ContentDigest digest = bytes ? as_content_digest(kestro::sha256(*bytes)) : unreadable_file_digest(path);
  state.file_digest_cache.with(
      [&](auto& map) { map.insert_or_assign(path, CachedFileDigest{*stamp, digest}); });
  return digest;
}

ContentDigest fingerprint_model_files(SessionState& state, const std::vector<std::string>& paths) {
  std::vector<std::pair<std::string, ContentDigest>> digests;
  digests.reserve(paths.size());
  for (const auto& path : paths) digests.emplace_back(path, file_content_digest(state, path));
  std::unordered_set<std::string_view> listed(paths.begin(), paths.end());
  state.file_digest_cache.with([&](auto& map) { std::erase_if(map, [&](const auto& e) { return !listed.contains(e.first); }); });
  return combine_file_digests(std::move(digests));
}

ContentDigest combine_file_digests(std::vector<std::pair<std::string, ContentDigest>> digests) {
  std::stable_sort(digests.begin(), digests.end(),
                   [](const auto& a, const auto& b) { return path_less(a.first, b.first); });
  kestro::Sha256 hash;
  for (const auto& [path, digest] : digests) {
    hash.update(kestro::utf8_lossy(path));
    hash.update(std::string_view("\0", 1));
    hash.update(as_bytes(digest));
  }
  return as_content_digest(hash.finish());
}

ContentDigest record_model_digest(SessionState& state, const std::vector<std::string>& paths) {
  ContentDigest digest = fingerprint_model_files(state, paths);
  std::lock_guard lock(state.recorded_digest_mutex);
  if (state.recorded_digest != digest) {
    state.recorded_digest = digest;
    state.generation.fetch_add(1);
  }
  return digest;
}

}  // namespace plovik::tables
