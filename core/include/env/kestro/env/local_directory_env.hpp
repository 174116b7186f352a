// An opened environment directory (`LocalDirectoryEnv`) and the slot of its
// entries' index: a value that a command's place holds, apart from the
// lookups, reads and writes over it (local_directory.hpp), so that what
// holds one needs only its records.
#pragma once

#include "kestro/env/namespace.hpp"

#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kestro/env/env_error.hpp"
#include "kestro/env/metadata.hpp"

namespace kestro {
class OwnedTree;
}  // namespace kestro

namespace kestro::project {
class LocalSrcProject;
}  // namespace kestro::project

namespace kestro::env {

// The state of a batch of changes (env_batch.hpp), which an environment
// holds only while one runs.
struct EnvBatchState;

// The index of one environment's entries (local_directory.hpp).
class EnvIndex;

// The index of one environment's entries (LocalDirectoryEnv::index): built
// at the first lookup, then kept up to date by the writers through EnvLookup,
// so that every lookup of a command (or of a Python call) reads the one
// index. Entries changed around the writers mark it stale (entries_changed),
// and the next lookup builds it again in place; as a safety net, so does an
// index standing for another number of entries than there are. It stays
// at one address while the environment lives, moves included, so a lookup
// held across changes reads the current index. A copy of an environment has
// entries of its own and builds its own index. Lookups from several threads
// are safe, changes are not (as for the entries).
class EnvIndexSlot {
 public:
  // Defined in local_directory.cpp, where the index is complete.
  EnvIndexSlot() noexcept;
  EnvIndexSlot(const EnvIndexSlot&) noexcept;
  EnvIndexSlot& operator=(const EnvIndexSlot& other) noexcept;
  EnvIndexSlot(EnvIndexSlot&& other) noexcept;
  EnvIndexSlot& operator=(EnvIndexSlot&& other) noexcept;
  ~EnvIndexSlot();

  // The index of `entries`, the entries of the environment holding this.
  EnvIndex& of(std::span<const EnvProject> entries) const;
  // The next lookup builds the index again.
  void reset() const {
    const std::lock_guard hold(mutex_);
    stale_ = true;
  }

 private:
  mutable std::mutex mutex_;
  mutable std::unique_ptr<EnvIndex> index_;
  mutable bool stale_ = false;
};

// An opened environment directory. A plain value: opening creates, locks and
// changes nothing, and later changes by others are not seen.
struct LocalDirectoryEnv {
  std::filesystem::path environment_path;  // absolute and canonical
  EnvMetadata metadata;
  // The text of `env.toml` as last written, kept so that rewriting it after
  // a change renders only what changed.
  mutable EnvMetadataText metadata_text;
  // While set (by EnvBatch, for a command that changes many entries),
  // `env.toml` is written through its writer.
  mutable std::shared_ptr<EnvBatchState> batch;
  // The environment directory as an owned tree: every write and removal
  // goes through it (env_tree). Set by the hold of a command that writes the
  // environment, which opened it without following a link; else opened from
  // `environment_path` at the first write.
  mutable std::shared_ptr<const OwnedTree> tree;
  // The index every lookup of the entries reads (EnvLookup).
  EnvIndexSlot index{};

  // Canonicalises the path (failure: Read with Canonicalize), warns about a
  // legacy directory, reads and parses `env.toml` (a missing file included,
  // failure: Read with ReadFile; invalid content: Parse).
  static std::expected<LocalDirectoryEnv, EnvMetadataLoadError> open(const std::filesystem::path& path);
  // The same, but a missing `env.toml` (or directory) gives no environment;
  // the path is canonicalised last.
  static std::expected<std::optional<LocalDirectoryEnv>, EnvMetadataLoadError> try_open(
      const std::filesystem::path& path);

  std::filesystem::path metadata_path() const { return environment_path / kEnvMetadataFile; }
  std::span<const EnvProject> entries() const { return metadata.projects; }
  // To be called after `metadata.projects` changed otherwise than through
  // the writers (add_env_entry, put_project, the removals), which keep the
  // index up to date themselves.
  void entries_changed() const { index.reset(); }

  // The first identifier of each entry that has one, each text once, in
  // order of first appearance.
  std::vector<std::string> uris() const;
  // Whether one of those is `iri`.
  bool lists_first(std::string_view iri) const;
  std::vector<std::string> versions(std::string_view iri) const;
  // One project per version, in order: the first entry of that version
  // listing `iri`. A version without one ends the walk with ProjectNotFound
  // naming `iri`.
  std::expected<std::vector<project::LocalSrcProject>, LocalDirectoryEnvReadError> projects(
      std::string_view iri, std::span<const std::string> versions) const;

  // Removal of installed entries (maintenance.cpp). Every matching entry is
  // checked before anything changes: a workspace entry refuses the whole
  // request (Protected), and so does a tree reached through a symbolic link
  // below the environment directory (ThroughLink). `env.toml` is written without the removed entries
  // first (a failure there changes nothing), then their trees are emptied
  // and removed, best effort with WARN lines: a failure midway leaves an
  // orphaned tree, never an entry whose files are gone. An editable entry's
  // files, and a tree whose path would hold the environment's other
  // contents ("", "lib"), are never touched. ProjectNotFound when nothing
  // matches. A removed entry's place is taken by the last entry.
  //
  // The first entry of exactly this version listing `iri`.
  std::expected<void, LocalDirectoryEnvWriteError> remove_project_version(std::string_view iri,
                                                                          std::string_view version);
  // Every entry listing `iri`.
  std::expected<void, LocalDirectoryEnvWriteError> remove_project(std::string_view iri);
};

}  // namespace kestro::env
