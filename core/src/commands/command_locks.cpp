#include "kestro/commands/command_locks.hpp"

#include "kestro/utils/fs.hpp"

namespace kestro::commands {

std::expected<FileLock, FsIoError> hold_project(const std::filesystem::path& root) {
  return hold_file_lock(root / kProjectLockFile);
}

std::expected<EnvironmentHold, FsIoError> hold_environment_tree(const std::filesystem::path& env_dir) {
  auto tree = OwnedTree::open_or_create(env_dir);
  if (!tree) return std::unexpected(std::move(tree.error()));
  // Named in messages as inside the directory however it was spelled
  // (`env/.` is `env`).
  std::filesystem::path dir = env_dir;
  while (dir.has_relative_path() && (dir.filename() == "." || dir.filename().empty())) dir = dir.parent_path();
  auto lock = hold_file_lock_at(tree->fd(), kEnvironmentLockFile, dir / kEnvironmentLockFile);
  if (!lock) return std::unexpected(std::move(lock.error()));
  return EnvironmentHold{std::move(*tree), std::move(*lock)};
}

std::expected<FileLock, FsIoError> hold_environment_dir(const std::filesystem::path& env_dir) {
  auto held = hold_environment_tree(env_dir);
  if (!held) return std::unexpected(std::move(held.error()));
  return std::move(held->lock);
}

}  // namespace kestro::commands
