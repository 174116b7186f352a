// The sync command: the lock of a project (given as text, read from
// `kestro-lock.toml`, or made first) and the environment brought in line
// with it; what its callers ask and get back. How an environment is
// brought in line is sync_environment.hpp's; why a sync stopped,
// sync_error.hpp's.
#pragma once

#include "kestro/commands/namespace.hpp"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kestro/commands/command_locks.hpp"
#include "kestro/commands/lock/lock_request.hpp"
#include "kestro/commands/lock/sync_error.hpp"
#include "kestro/commands/run.hpp"
#include "kestro/env/metadata.hpp"

// A sync of a lock already read takes it by reference alone.
namespace kestro::lock {
struct Lock;
}  // namespace kestro::lock

namespace kestro::commands {

// What the sync command does when the project has no lock file.
enum class MissingLockFile {
  Lock,  // lock the project first (the lock request, written)
  Fail,  // fail with NoLockFile
};

// What the sync command is asked. The lock request names the project, the
// run (its place: a new environment goes to the directory the place was
// found from outside a workspace and a project) and the projects provided;
// its `project_dir` is where `kestro-lock.toml` is read from.
struct SyncRequest {
  LockRequest lock;
  // The lock's text in place of the lock file.
  std::optional<std::string> lock_text;
  MissingLockFile missing_lock = MissingLockFile::Lock;
  bool no_prune = false;
};

// The sync request of `run` for the project in `project_dir`, which
// `src_path` and `kpar_path` sources are taken against outside a
// workspace: the lock request is current_lock_request of that project, a
// new environment goes to the workspace root, else the project, else the
// directory the run's place was found from.
SyncRequest project_sync_request(Run run, std::filesystem::path project_dir, bool no_prune);

// What a sync did and the environment's entries once written.
struct SyncCommandOutcome {
  SyncOutcome outcome;
  std::vector<env::EnvProject> entries;
};

// The sync command: the lock from the request's text, else read from
// `kestro-lock.toml` in the project directory (or, when there is none and
// the request says so, made and written by the lock command); then the
// context's environment, or a new one, brought in line with it by
// sync_environment over the request's provided projects, `src_path` and
// `kpar_path` sources taken against the workspace root in a workspace, else
// the project directory. The project (unless the lock's text is given) and
// then the environment are held for it, the environment read again once
// held.
std::expected<SyncCommandOutcome, SyncCommandError> command_sync(SyncRequest request);

// The second half of command_sync, for a command that holds the
// lock already (made, pruned or solved in memory) and the environment
// (`hold`, from hold_environment of the request's place): the request's
// context environment, or a new one in the held directory, brought in line
// with `lock` through the hold's tree. The request's lock text and
// missing-lock choice are not looked at.
std::expected<SyncCommandOutcome, SyncCommandError> sync_locked_project(const lock::Lock& lock, SyncRequest request,
                                                                        const EnvironmentHold& hold);

// The failure of hold_environment as the sync command reports it (Hold or
// Reopen).
SyncCommandError sync_hold_error(const EnvironmentHoldError& error);

}  // namespace kestro::commands
