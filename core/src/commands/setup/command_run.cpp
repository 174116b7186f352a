/*
 * Repackages a prepared command run as a sync request, moving its parts out of `run` and choosing
 * `MissingLockFile::Lock` for the case of an absent lock file.
 */
#include "kestro/commands/setup/command_run.hpp"

#include "kestro/commands/lock/lock.hpp"

namespace kestro::commands {

SyncRequest project_sync_request(CommandRun run, std::filesystem::path project_dir, bool no_prune) {
  return SyncRequest{current_lock_request(std::move(run.resolution), std::move(run.config), std::move(project_dir),
                                          std::move(run.context), std::move(run.client), std::move(run.policy)),
                     std::move(run.cwd), std::nullopt, MissingLockFile::Lock, no_prune};
}

}  // namespace kestro::commands
