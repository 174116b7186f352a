// The read side of an environment directory (`.kestro`): the entries' index
// and lookups, the IRIs and versions it holds, and its entries opened as
// projects. The null environment stands in where there is no directory. The
// opened environment itself is in local_directory_env.hpp.
#pragma once

#include "kestro/env/namespace.hpp"

#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kestro/env/env_error.hpp"
#include "kestro/env/local_directory_env.hpp"
#include "kestro/env/metadata.hpp"
#include "kestro/project/local_src.hpp"
#include "kestro/utils/fs_error.hpp"
#include "kestro/utils/string_map.hpp"

namespace kestro::env {

// The project an entry stands for. Every entry is a directory tree (an
// entry installed from an archive records the archive's digest, but its
// files were unpacked); this is the one place that opens entries. An
// editable entry's path is taken from the directory holding the
// environment: ".." drops the last component (never past the root), empty
// and "." parts are skipped, a leading "/" starts at the root; its nominal
// path is its path text, it has no known checksum, and the entry's name and
// publisher (when it records a name) are the ones its information record
// must carry, so that another project standing there fails to be read as
// the recorded one. Any other entry lies
// at `environment_path`/path, is named "<environment directory name>/path",
// and a recorded source checksum becomes its known checksum. Reads nothing.
project::LocalSrcProject env_entry_project(const std::filesystem::path& environment_path, const EnvProject& entry);

// Whether the directory an entry's path names is a tree of its own, which
// installing may replace and removing may delete: the path has a name part
// and is not `lib` itself, which holds the other entries' trees. An empty
// path (or ".") names the environment directory with `env.toml`.
bool env_entry_owns_tree(const EnvProject& entry);

// A WARN record when a directory `kestro_env`, left over from an earlier
// layout, sits beside the environment directory; DEBUG when asking for it
// fails otherwise than by its absence. Never fails.
void warn_legacy_env_dir(const std::filesystem::path& environment_path);

// Runs `read_env_metadata` on the text; a failure names the file.
std::expected<EnvMetadata, EnvMetadataLoadError> parse_env_toml(const std::filesystem::path& file,
                                                                std::string_view text,
                                                                toml::Excerpt excerpt = toml::Excerpt::Quoted);

// Where the entries of an environment are found by key: the entries that
// list an identifier, in entry order, and the names of the trees under
// `lib/` (the last component of every entry path whose first is `lib`).
// Built once from the entries, then kept up to date by whoever changes them
// (add_env_entry, the removals), so that a command touching many entries
// looks each one up in constant time.
class EnvIndex {
 public:
  explicit EnvIndex(std::span<const EnvProject> entries);

  // The positions of the entries whose identifiers hold exactly `iri` (any
  // position), ascending.
  std::span<const std::size_t> listing(std::string_view iri) const;
  // The installed versions of `iri`: the version of every entry listing it,
  // in entry order, repeats kept.
  std::vector<std::string> versions(std::span<const EnvProject> entries, std::string_view iri) const;
  // The position of the first entry, in entry order, of exactly `version`
  // whose identifiers hold `iri`.
  std::optional<std::size_t> find(std::span<const EnvProject> entries, std::string_view iri,
                                  std::string_view version) const;
  // Whether an entry under `lib` ends in `name`.
  bool names_lib_tree(std::string_view name) const;
  // How many entries it stands for.
  std::size_t indexed() const { return indexed_; }

  // Entry `at` (the last one) was appended.
  void appended(const EnvProject& entry, std::size_t at);
  // Entry `at` gained the identifier `id`.
  void identifier_added(std::size_t at, const std::string& id);
  // Before `entries[at]` is taken out and the last entry takes its place
  // (when it is not the last itself).
  void removing(std::span<const EnvProject> entries, std::size_t at);

 private:
  using Map = StringMap<std::vector<std::size_t>>;
  Map by_identifier_;
  StringMap<std::size_t> lib_names_;  // name -> how many entries
  std::size_t indexed_ = 0;
};

// The index the entries of `env` are found through, the one lookup by
// identifier and by tree name: the environment's own (built at its first
// lookup), which whoever changes the entries keeps up to date through this.
class EnvLookup {
 public:
  explicit EnvLookup(const LocalDirectoryEnv& env) : index_(&env.index.of(env.entries())) {}
  EnvLookup(const EnvLookup&) = delete;
  EnvLookup& operator=(const EnvLookup&) = delete;

  EnvIndex& operator*() const { return *index_; }
  EnvIndex* operator->() const { return index_; }

 private:
  EnvIndex* index_ = nullptr;
};

// The environment directory as an owned tree (LocalDirectoryEnv::tree),
// opened once; OpenFile when it cannot be.
std::expected<std::shared_ptr<const OwnedTree>, FsIoError> env_tree(const LocalDirectoryEnv& env);

// The path of `relative` (an entry's path, or "lib/<name>") inside the
// environment, for `action` ("write", "remove") there. ThroughLink names the
// first directory on the way below the environment directory that is a
// symbolic link: what it leads to lies outside the environment, so nothing
// is written or removed through it. The last component may be a link
// itself; the caller removes it as a link (a removal) or replaces it (a
// write), never following it.
std::expected<fs::path, LocalDirectoryEnvWriteError> env_change_path(const LocalDirectoryEnv& env,
                                                                     std::string_view relative,
                                                                     std::string_view action);

// Whether the tree of an installed entry is there as it was installed: a
// directory of the environment's own (reached through no symbolic link and
// no link itself) whose records, `.project.json` and `.meta.json`, are
// regular files that read and parse, the first naming the entry's name and
// version. A tree deleted, replaced or spoilt by hand is not. An editable
// entry, and one whose path names no tree of its own, count as intact.
bool env_tree_intact(const LocalDirectoryEnv& env, const EnvProject& entry);
// env_tree_intact of many entries (`entries`, their indices), in order: the
// records of all their trees read in batches below the environment's
// directory, no link followed, with a few system calls for each tree; a
// tree whose records a batch does not read whole is looked at alone.
std::vector<bool> env_trees_intact(const LocalDirectoryEnv& env, std::span<const std::size_t> entries);

// The installed copy of each of `versions` of `iri`, in the order of the
// versions: the first entry whose version text and one of whose identifiers
// equal them byte for byte. The first version without one ends the search
// with ProjectNotFound naming `iri`.
inline std::expected<std::vector<project::LocalSrcProject>, LocalDirectoryEnvReadError> find_env_projects(
    const LocalDirectoryEnv& env, std::string_view iri, std::vector<std::string> versions) {
  return env.projects(iri, versions);
}

// Rewrites `env.toml` whole from the metadata in memory, through a temporary
// file beside it renamed into place (or swapped with it, through the
// environment's batch): a failed write leaves the previous file. In a batch,
// a write that succeeds then removes the trees of the entries removed since
// the last one (remove_env_trees).
std::expected<void, FsIoError> write_env_metadata(const LocalDirectoryEnv& env);

// write_env_metadata after a change that `env.toml` may list later: in a
// batch, the first such change and then one every write interval
// write at once, the others wait for the next write or flush_env_metadata.
// Only for a change whose loss by a killed process the next sweep repairs
// (a new tree recorded as placed, which the entries then do not stand for)
// or leaves as it was (a removal, whose tree waits for the write).
std::expected<void, FsIoError> write_env_metadata_soon(const LocalDirectoryEnv& env);

// Writes `env.toml` when a change is waiting in the batch; nothing else.
std::expected<void, FsIoError> flush_env_metadata(const LocalDirectoryEnv& env);

// The environment that holds no projects, with the reads of
// LocalDirectoryEnv.
struct NullEnvironment {
  std::span<const EnvProject> entries() const { return {}; }
  std::vector<std::string> uris() const { return {}; }
  std::vector<std::string> versions(std::string_view) const { return {}; }
  // Empty for no versions; any version asked for is not there.
  std::expected<std::vector<project::LocalSrcProject>, NullEnvironmentError> projects(
      std::string_view, std::span<const std::string> versions) const {
    if (versions.empty()) return std::vector<project::LocalSrcProject>{};
    return std::unexpected(NullEnvironmentError::Empty{});
  }
};

}  // namespace kestro::env
