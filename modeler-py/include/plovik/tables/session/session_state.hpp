// The state one tables session shares among its requests: its id, the
// bookkeeping of rebuilds, the view registry of what its renderers showed,
// the matrix cache and the standard-library root. Each field or map has its
// own mutex, held for one short operation; none is held with another.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "plovik/api/engine_classes.hpp"
#include "plovik/tables/matrices/matrix_data.hpp"
#include "plovik/tables/session/soundness.hpp"
#include "plovik/tables/tables_error.hpp"

namespace plovik::tables {

// A random version-4 UUID, hyphenated lower case, from the system's
// cryptographic generator.
std::string new_session_id();

// A text hash with a seed of its own, drawn at random per map.
struct SeededTextHash {
  using is_transparent = void;
  std::uint64_t seed;
  std::size_t operator()(std::string_view text) const noexcept;
};

// A fresh random seed for one map's hash.
std::uint64_t random_hash_seed();

template <typename Value>
using SeededTextMap = std::unordered_map<std::string, Value, SeededTextHash, std::equal_to<>>;

// One map behind its own mutex.
template <typename Value>
class GuardedMap {
 public:
  GuardedMap() : map_(0, SeededTextHash{random_hash_seed()}) {}
  template <typename F>
  auto with(F&& f) {
    std::lock_guard lock(mutex_);
    return f(map_);
  }

 private:
  std::mutex mutex_;
  SeededTextMap<Value> map_;
};

// What an editable matrix's population hands back for later edits.
struct MatrixEditContext;

// Which session and which model generation a cached matrix was built for.
struct MatrixCacheTag {
  std::string session_id;
  std::uint32_t generation = 0;
  friend bool operator==(const MatrixCacheTag&, const MatrixCacheTag&) = default;
};

struct CachedMatrix {
  MatrixCacheTag tag;
  MatrixData matrix;
};

using ContentDigest = std::array<std::uint8_t, 32>;

// A file's modification time and size; absent (unavailable) when its
// metadata cannot be read. Two unavailable stamps are equal.
struct FileStampData {
  std::int64_t seconds = 0;
  std::uint32_t nanoseconds = 0;
  std::uint64_t size = 0;
  friend bool operator==(const FileStampData&, const FileStampData&) = default;
};
using FileStamp = std::optional<FileStampData>;

// A file's content digest and the stamp it was taken under.
struct CachedFileDigest {
  FileStampData stamp;
  ContentDigest digest{};
};

struct ViewRegistry {
  // Element id text → the engine element, kept alive until the next rebuild.
  GuardedMap<api::ObjectRef> elements;
  // View path → the edit context of an editable matrix, and its text.
  GuardedMap<std::shared_ptr<MatrixEditContext>> matrix_contexts;
  GuardedMap<std::string> matrix_context_texts;
  // View path → the element id texts a table showed.
  GuardedMap<std::vector<std::string>> view_exposure;
  // View path → definition id text → how often a hierarchical table repeated it.
  GuardedMap<std::unordered_map<std::string, std::uint32_t>> repeated_definitions;
  // View path → the matrix last loaded for it.
  GuardedMap<CachedMatrix> matrix_cache;
};

struct SessionState {
  SessionState() : session_id(new_session_id()) {}

  const std::string session_id;
  ViewRegistry registry;
  // Raised whenever a rebuild records a content digest unlike the last one.
  std::atomic<std::uint64_t> generation{0};
  std::mutex recorded_digest_mutex;
  std::optional<ContentDigest> recorded_digest;
  // Path text → digest, holding only the files of the last fingerprinted list.
  GuardedMap<CachedFileDigest> file_digest_cache;
  std::mutex published_files_mutex;
  std::optional<std::vector<std::string>> published_files;
  std::mutex published_diagnostics_mutex;
  std::vector<DiagnosticRecord> published_diagnostics;
  std::mutex stdlib_root_mutex;
  std::optional<std::string> stdlib_root;

  // The tag of a matrix loaded now.
  MatrixCacheTag current_tag() const {
    return {session_id, static_cast<std::uint32_t>(generation.load())};
  }
};

void store_session_stdlib_root(SessionState& state, std::optional<std::string> root);
std::optional<std::string> read_session_stdlib_root(SessionState& state);

// Merges the elements into the registry; a known id takes the new element.
void register_elements(SessionState& state, std::vector<std::pair<std::string, api::ObjectRef>> elements);
void register_matrix_context(SessionState& state, const std::string& view_path,
                             std::shared_ptr<MatrixEditContext> context, std::string text);
void record_view_exposure(SessionState& state, const std::string& view_path, std::vector<std::string> element_ids);
void record_repeated_definitions(SessionState& state, const std::string& view_path,
                                 std::unordered_map<std::string, std::uint32_t> counts);
// A copy of the matrix cached for the view when its tag matches `tag`.
std::optional<MatrixData> cached_matrix(SessionState& state, const std::string& view_path, const MatrixCacheTag& tag);
// Caches the matrix for the view, replacing an earlier one.
void cache_matrix(SessionState& state, const std::string& view_path, MatrixCacheTag tag, MatrixData matrix);
// Empties all six registry maps (after a rebuild), keeping their capacity.
void clear_element_registry(SessionState& state);

}  // namespace plovik::tables
