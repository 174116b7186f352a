// Where a command that locks or syncs a project runs, as its front end
// found it: how usages resolve, the configuration, the project, workspace
// and environment around the current directory, and the HTTP client and
// credentials its fetches use.
#pragma once

#include "kestro/commands/namespace.hpp"

#include <filesystem>

#include "kestro/auth/policy.hpp"
#include "kestro/commands/lock/lock_setup.hpp"
#include "kestro/commands/lock/sync.hpp"
#include "kestro/http/client.hpp"
#include "kestro/model/config.hpp"

namespace kestro::commands {

struct CommandRun {
  ResolutionOptions resolution;
  Config config;
  LockContext context;
  // The current directory: typed paths are taken against it, and a new
  // environment goes there outside a workspace and a project.
  std::filesystem::path cwd;
  http::Client client;
  auth::AuthPolicy policy;
};

// The sync request of the run for the project in `project_dir`, which
// `src_path` and `kpar_path` sources are taken against outside a
// workspace: the lock request is current_lock_request of that project, a
// new environment goes to the workspace root, else the project, else the
// current directory.
SyncRequest project_sync_request(CommandRun run, std::filesystem::path project_dir, bool no_prune);

}  // namespace kestro::commands
