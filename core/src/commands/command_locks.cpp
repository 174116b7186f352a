#include "kestro/commands/command_locks.hpp"

#include "kestro/utils/fs.hpp"

namespace kestro::commands {

std::expected<FileLock, FsIoError> hold_project(const std::filesystem::path& root) {
  // Taken in the project's directory held open, the directory the user
  // named with its links followed; nothing below it follows a link.
  auto dir = OwnedTree::open_user_root(root);
  if (!dir) return std::unexpected(FsIoError::LockFile{root / kProjectLockFile, dir.error().io()});
  return hold_file_lock(*dir, kProjectLockFile);
}

std::expected<EnvironmentHold, FsIoError> hold_environment_tree(const std::filesystem::path& env_dir) {
  // Opened as `env` when spelled `env/.`, so that messages name the lock
  // file inside the directory however it was spelled.
  std::filesystem::path dir = env_dir;
  while (dir.has_relative_path() && (dir.filename() == "." || dir.filename().empty())) dir = dir.parent_path();
  auto tree = OwnedTree::open_or_create(dir.empty() ? env_dir : dir);
  if (!tree) return std::unexpected(std::move(tree.error()));
  auto lock = hold_file_lock(*tree, kEnvironmentLockFile);
  if (!lock) return std::unexpected(std::move(lock.error()));
  return EnvironmentHold{std::move(*tree), std::move(*lock)};
}

std::expected<FileLock, FsIoError> hold_environment_dir(const std::filesystem::path& env_dir) {
  auto held = hold_environment_tree(env_dir);
  if (!held) return std::unexpected(std::move(held.error()));
  return std::move(held->lock);
}

}  // namespace kestro::commands
