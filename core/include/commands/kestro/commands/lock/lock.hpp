// The lock command: the one place a project's lock is made and the one place
// `kestro-lock.toml` is written. The command line's `lock` (and every
// command that locks after an edit) and the Python `do_lock_py` hand it a
// request and turn its outcome or error into their own output.
#pragma once

#include "kestro/commands/namespace.hpp"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kestro/commands/lock/lock_request.hpp"
#include "kestro/commands/lock/lock_run_error.hpp"
#include "kestro/commands/run.hpp"
#include "kestro/lock/lock.hpp"

namespace kestro::commands {

using lock::kLockFileName;

// Writes `lock` as it is (no reordering) to `kestro-lock.toml` in
// `project_root`, through the atomic writer: the old file or the new one,
// never a part. Returns the text written. Whichever step of the write
// failed, the error is WriteLockFile holding "failed to write file" for
// that path.
std::expected<std::string, LockRunError> write_lock_file(const std::filesystem::path& project_root,
                                                         const lock::Lock& lock);

struct LockCommandOutcome {
  lock::Lock lock;   // in canonical order
  std::string text;  // its file text
};

// The lock of the requested project: the resolver stack over the
// configured overrides, the in-memory projects and the indexes, the
// project read as an editable "." source of its canonical directory, the
// solve over its usages, the lock put in canonical order and serialized,
// then written when asked. The first failure ends the run. A caller that
// writes holds the project (hold_project) for it: every command locks
// within its own hold, taken once.
std::expected<LockCommandOutcome, LockRunError> command_lock(LockRequest request);

// The lock request of the project in `project_dir` that a command works
// on: known by workspace_identifiers of the run's place, no projects
// provided beyond the standard-library table, written to `kestro-lock.toml`
// there.
LockRequest current_lock_request(Run run, std::filesystem::path project_dir);

}  // namespace kestro::commands
