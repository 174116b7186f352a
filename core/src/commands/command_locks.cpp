#include "kestro/commands/command_locks.hpp"

#include "kestro/utils/fs.hpp"

namespace kestro::commands {

std::expected<FileLock, FsIoError> hold_project(const std::filesystem::path& root) {
  // Taken in the project's directory held open: a link at the root's last
  // component is refused, so the lock file is never made elsewhere.
  auto dir = OwnedTree::open(root);
  if (!dir) return std::unexpected(FsIoError::LockFile{root / kProjectLockFile, dir.error().io()});
  return hold_file_lock(*dir, kProjectLockFile);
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
