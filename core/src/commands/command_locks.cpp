#include "kestro/commands/command_locks.hpp"

#include "kestro/utils/fs.hpp"

namespace kestro::commands {

std::expected<FileLock, FsIoError> hold_project(const std::filesystem::path& root) {
  return hold_file_lock(root / kProjectLockFile);
}

std::filesystem::path environment_lock_path(const std::filesystem::path& env_dir) {
  // A path ending in a separator names the directory before it.
  const std::filesystem::path dir = env_dir.has_filename() ? env_dir : env_dir.parent_path();
  std::filesystem::path lock = dir;
  lock += ".lock";
  return lock;
}

std::expected<FileLock, FsIoError> hold_environment_dir(const std::filesystem::path& env_dir) {
  return hold_file_lock(environment_lock_path(env_dir));
}

}  // namespace kestro::commands
