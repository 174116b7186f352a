/*
 * Takes the file locks that guard a project and an environment directory. For an environment it
 * also refreshes the place's record of it once the lock is held, as the metadata may have changed
 * while waiting.
 */
#include "kestro/commands/setup/command_locks.hpp"
#include "kestro/commands/setup/place.hpp"

#include "kestro/utils/fs.hpp"

namespace kestro::commands {

std::expected<FileLock, FsIoError> hold_project(const std::filesystem::path& root) {
  return hold_file_lock(root / kProjectLockFile);
}

// The lock lies beside the directory: `proj/.venv` and `proj/.venv/` both give `proj/.venv.lock`.
// Appending to the second form directly would name a file inside the directory.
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

std::expected<FileLock, SyncCommandError> hold_environment(Place& place) {
  const std::filesystem::path env_dir =
      environment_dir(EnvHome::WorkspaceFirst, place.workspace, place.project, place.dir);
  auto held = hold_environment_dir(env_dir);
  if (!held) return std::unexpected(SyncCommandError::Hold{std::move(held.error())});
  // Read as try_open reads it, without its warnings again.
  const std::filesystem::path file = env_dir / env::kEnvMetadataFile;
  auto text = read_utf8_file(file);
  if (!text) {
    const auto* read = text.error().get_if<FsIoError::ReadFile>();
    // Only a missing metadata file means that there is no environment. The old record is then
    // dropped and the call still succeeds with the lock; other read failures are errors.
    if (read == nullptr || !read->io.is_not_found())
      return std::unexpected(SyncCommandError::Reopen{env::EnvMetadataLoadError::Read{std::move(text.error())}});
    place.environment.reset();
    return std::move(*held);
  }
  auto metadata = env::parse_env_toml(file, *text);
  if (!metadata) return std::unexpected(SyncCommandError::Reopen{std::move(metadata.error())});
  std::filesystem::path path;
  // A known path is kept. Otherwise it is made canonical here, where the metadata read has already
  // shown that the directory exists.
  if (place.environment) {
    path = std::move(place.environment->environment_path);
  } else {
    auto canonical = canonicalize_utf8_path(env_dir);
    if (!canonical) return std::unexpected(SyncCommandError::Reopen{env::EnvMetadataLoadError::Read{std::move(canonical.error())}});
    path = std::move(*canonical);
  }
  place.environment = env::LocalDirectoryEnv{std::move(path), std::move(*metadata), {}, {}};
  return std::move(*held);
}

}  // namespace kestro::commands
