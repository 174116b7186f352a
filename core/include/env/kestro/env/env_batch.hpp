// A batch of changes to an environment directory: what a command that
// changes many entries holds for the environment while it runs (the one
// writer of `env.toml`, the staging directory of its installs, the trees
// waiting for removal) and the hold that sets it. Apart from the read side
// (local_directory.hpp), which every command that opens an environment
// includes, since only the writers need the owned tree and the rewrites.
#pragma once

#include "kestro/env/namespace.hpp"

#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestro/env/local_directory.hpp"
#include "kestro/utils/fs.hpp"
#include "kestro/utils/fs_error.hpp"
#include "kestro/utils/owned_tree.hpp"

namespace kestro::env {

// How long a batch lets new entries wait in memory before `env.toml` lists
// them.
inline constexpr std::chrono::milliseconds kEnvMetadataWriteInterval{250};

// The tree of an entry taken out of the environment, with what the log
// says of it.
struct RemovedTree {
  fs::path dir;
  std::string iri;
  std::string version;
};

// A hidden directory of the environment (".kestro-staging-XXXXXX") that
// installs stage their trees in before moving them into place: on the
// environment's own file system, and inside what the command owns. It goes,
// with everything in it, when dropped; one a killed process left is swept
// by remove_env_leftovers.
class EnvStaging {
 public:
  static std::expected<EnvStaging, FsIoError> create(std::shared_ptr<const OwnedTree> environment);
  EnvStaging(EnvStaging&&) noexcept = default;
  EnvStaging& operator=(EnvStaging&&) = delete;
  ~EnvStaging();

  const fs::path& path() const { return path_; }
  // The name of the directory in the environment.
  const std::string& name() const { return name_; }
  const OwnedTree& environment() const { return *environment_; }
  // A new directory `name` in it (0777 less the umask); its path.
  std::expected<fs::path, FsIoError> make_dir(const std::string& name) const;
  // The directory as an owned tree below the environment's, opened at the
  // first call; OpenFile when it cannot be.
  std::expected<std::shared_ptr<const OwnedTree>, FsIoError> tree() const;

 private:
  EnvStaging(std::shared_ptr<const OwnedTree> environment, std::string name);
  std::shared_ptr<const OwnedTree> environment_;
  std::string name_;
  fs::path path_;
  mutable std::shared_ptr<const OwnedTree> tree_;
};

// Whether `name` is the name of a staging directory EnvStaging makes.
bool is_staging_name(std::string_view name);

// What a command that changes many entries holds for the environment while
// it runs (set by EnvBatch): the one writer of `env.toml`, and when it last
// wrote.
struct EnvBatchState {
  // `env.toml` is rewritten below `environment`; null when the environment
  // directory could not be opened (`unopened` then says why, and every
  // write fails with it).
  EnvBatchState(const OwnedTree* environment, const fs::path& metadata_path);
  FileRewrites rewrites;
  std::optional<FsIoError> unopened;
  std::chrono::steady_clock::duration write_interval = kEnvMetadataWriteInterval;
  std::optional<std::chrono::steady_clock::time_point> last_write;
  bool pending = false;  // entries changed since the last write
  // The one directory that the batch's installs stage their trees in (made
  // at the first), and how many it has held: each tree leaves it when it
  // is moved into the environment, and a tree a failed install left goes
  // with the directory when the batch ends.
  std::optional<EnvStaging> staging;
  std::size_t staged_trees = 0;
  // Whether an install of the batch has made `lib` (or found it there).
  bool lib_made = false;
  // The trees of entries removed since the last write, removed from the
  // disk by the next write that succeeds: until `env.toml` no longer lists
  // an entry, its tree stays, so a process killed in between leaves both.
  std::vector<RemovedTree> unlisted;
};

// For its lifetime, the environment's `env.toml` is written through one
// FileRewrites (whose spare file goes when this ends), new entries a few
// times a second. Every change to the entries meanwhile goes through
// add_env_entry, replace_entry_tree and the removals, which keep the
// environment's index. The owner calls flush_env_metadata before this ends.
class EnvBatch {
 public:
  explicit EnvBatch(const LocalDirectoryEnv& env);
  ~EnvBatch();
  EnvBatch(const EnvBatch&) = delete;
  EnvBatch& operator=(const EnvBatch&) = delete;

 private:
  const LocalDirectoryEnv& env_;
};

}  // namespace kestro::env
