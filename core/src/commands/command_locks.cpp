#include "kestro/commands/command_locks.hpp"

#include <memory>

#include "kestro/commands/place.hpp"
#include "kestro/env/local_directory.hpp"
#include "kestro/env/metadata.hpp"
#include "kestro/utils/fs.hpp"
#include "kestro/utils/owned_tree.hpp"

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
  return EnvironmentHold{std::make_shared<const OwnedTree>(std::move(*tree)), std::move(*lock)};
}

std::expected<EnvironmentHold, EnvironmentHoldError> hold_environment(Place& place) {
  return hold_environment_at(environment_dir(EnvHome::WorkspaceFirst, place.workspace, place.project, place.dir),
                             place.environment);
}

std::expected<EnvironmentHold, EnvironmentHoldError> hold_environment_at(
    const std::filesystem::path& env_dir, std::optional<env::LocalDirectoryEnv>& environment) {
  auto held = hold_environment_tree(env_dir);
  if (!held) return std::unexpected(EnvironmentHoldError::Hold{std::move(held.error())});
  const std::shared_ptr<const OwnedTree>& tree = held->tree;
  // Read as try_open reads it, without its warnings again.
  const std::filesystem::path file = env_dir / env::kEnvMetadataFile;
  auto text = utf8_content(tree->read_file(env::kEnvMetadataFile, kMaxRecordFileSize), file);
  if (!text) {
    const auto* read = text.error().get_if<FsIoError::ReadFile>();
    if (read == nullptr || !read->io.is_not_found())
      return std::unexpected(EnvironmentHoldError::Reopen{env::EnvMetadataLoadError::Read{std::move(text.error())}});
    environment.reset();
    return std::move(*held);
  }
  auto metadata = env::parse_env_toml(file, *text);
  if (!metadata) return std::unexpected(EnvironmentHoldError::Reopen{std::move(metadata.error())});
  std::filesystem::path path;
  if (environment) {
    path = std::move(environment->environment_path);
  } else {
    auto canonical = canonicalize_utf8_path(env_dir);
    if (!canonical)
      return std::unexpected(EnvironmentHoldError::Reopen{env::EnvMetadataLoadError::Read{std::move(canonical.error())}});
    path = std::move(*canonical);
  }
  environment = env::LocalDirectoryEnv{std::move(path), std::move(*metadata), {}, {}, tree};
  return std::move(*held);
}

}  // namespace kestro::commands

// The error sum of command_locks.hpp, compiled here once.
template class kestro::ErrorSum<kestro::commands::EnvironmentHoldError, kestro::commands::EnvironmentHoldVariants>;
