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

namespace kestro::commands {

// The project's lock file, hidden in its root: records list sources by
// name, so no command ever counts it among a project's files.
inline constexpr const char* kProjectLockFile = ".kestro-project.lock";

// The hold of the project whose root is `root` (its records and its lock
// file), or of the workspace whose root it is.
std::expected<FileLock, FsIoError> hold_project(const std::filesystem::path& root);

// The lock file of the environment directory `env_dir`: beside it, its name
// followed by ".lock" (`.kestro.lock`), so that an environment not made
// yet has it too and its making is held as well, and nothing inside the
// environment's own tree is ever its lock.
std::filesystem::path environment_lock_path(const std::filesystem::path& env_dir);

// The hold of the environment directory `env_dir`.
std::expected<FileLock, FsIoError> hold_environment_dir(const std::filesystem::path& env_dir);

}  // namespace kestro::commands
