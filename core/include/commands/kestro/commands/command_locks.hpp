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

#include "kestro/utils/file_lock.hpp"
#include "kestro/utils/fs_error.hpp"
#include "kestro/utils/owned_tree.hpp"

namespace kestro::commands {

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
// directory open as an owned tree, and its lock.
struct EnvironmentHold {
  OwnedTree tree;
  FileLock lock;
};

// Opens the environment directory `env_dir` as an owned tree, making it
// first when nothing is there (its parent must exist), then takes its lock.
// A symbolic link at `env_dir` itself is refused before anything is made or
// locked (OpenFile naming the link and its target): a checkout can point it
// at another project's environment.
std::expected<EnvironmentHold, FsIoError> hold_environment_tree(const std::filesystem::path& env_dir);

// The hold of the environment directory `env_dir`, as hold_environment_tree
// takes it.
std::expected<FileLock, FsIoError> hold_environment_dir(const std::filesystem::path& env_dir);

}  // namespace kestro::commands
