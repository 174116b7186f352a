// The locks of the commands that change a project or an environment: one
// lock file per project (or workspace) root and one per environment, each
// taken once per command run, held until the command's last write. A
// command that changes both takes the project's first, then the
// environment's, never the other way round, so that two commands never wait
// for each other. Commands that only read take neither and never wait.
#pragma once

#include "kestro/commands/namespace.hpp"

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "kestro/env/env_error.hpp"
#include "kestro/utils/error_sum.hpp"
#include "kestro/utils/file_lock.hpp"
#include "kestro/utils/fs_error.hpp"

namespace kestro {
class OwnedTree;
}  // namespace kestro
namespace kestro::env {
struct LocalDirectoryEnv;
}  // namespace kestro::env

namespace kestro::commands {

struct Place;

// The project's lock file, hidden in its root: records list sources by
// name, so no command ever counts it among a project's files.
inline constexpr const char* kProjectLockFile = ".kestro-project.lock";

// The hold of the project whose root is `root` (its records and its lock
// file), or of the workspace whose root it is.
std::expected<FileLock, FsIoError> hold_project(const std::filesystem::path& root);

// The environment's lock file, hidden in the environment directory: one
// directory has one lock however its path is spelled. No entry's tree, no
// leftover and no listing is ever named so.
inline constexpr const char* kEnvironmentLockFile = ".kestro-env.lock";

// An environment directory held for a command that writes it: the
// directory open as an owned tree, and its lock. Every write below the
// environment while it is held goes through this tree (the environment's
// `tree`), never through the directory opened again by its path.
struct EnvironmentHold {
  std::shared_ptr<const OwnedTree> tree;
  FileLock lock;
};

// Opens the environment directory `env_dir` as an owned tree, making it
// first when nothing is there (its parent must exist), then takes its lock.
// A symbolic link at `env_dir` itself is refused before anything is made or
// locked (OpenFile naming the link and its target): a checkout can point it
// at another project's environment.
std::expected<EnvironmentHold, FsIoError> hold_environment_tree(const std::filesystem::path& env_dir);

// Why the environment a command writes could not be held: taking its lock,
// or reading it again once held. Each shows as the error it holds.
struct EnvironmentHoldVariants {
  struct Hold { FsIoError err; };
  struct Reopen { env::EnvMetadataLoadError err; };
  using Sum = std::variant<Hold, Reopen>;
};
class EnvironmentHoldError : public ErrorSum<EnvironmentHoldError, EnvironmentHoldVariants> {
 public:
  using ErrorSum::ErrorSum;
  template <typename V>
  static ShownAs text_of(const V& v) { return {v.err}; }
};

// The hold of the environment a command in `place` installs into, its
// directory made when missing and a link there refused (hold_environment_tree;
// the one get_or_create_env makes in the workspace root, else the project
// root, else the directory the place was found from), which is then read
// again into `place.environment`: another command may have changed it since
// it was found (none when it is not made yet).
std::expected<EnvironmentHold, EnvironmentHoldError> hold_environment(Place& place);

// The same hold of the environment directory `env_dir`, read again into
// `environment` (whose path is kept where there is one), which writes
// through the hold's tree.
std::expected<EnvironmentHold, EnvironmentHoldError> hold_environment_at(
    const std::filesystem::path& env_dir, std::optional<env::LocalDirectoryEnv>& environment);

}  // namespace kestro::commands

// Compiled once, in command_locks.cpp.
extern template class kestro::ErrorSum<kestro::commands::EnvironmentHoldError,
                                       kestro::commands::EnvironmentHoldVariants>;
