/*
 * Wraps the lock request of a project directory in a sync request that asks for a missing lock
 * file to be locked.
 */
#include "kestro/commands/setup/run.hpp"

#include "kestro/commands/lock/lock.hpp"
#include "kestro/commands/lock/sync.hpp"

namespace kestro::commands {

SyncRequest project_sync_request(Run run, std::filesystem::path project_dir, bool no_prune) {
  return SyncRequest{current_lock_request(std::move(run), std::move(project_dir)), std::nullopt, MissingLockFile::Lock,
                     no_prune};
}

}  // namespace kestro::commands
