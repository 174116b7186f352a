// Where one command-line invocation runs: the current directory, the
// project and the workspace found from it, and the local environment
// opened at start-up. Built once per invocation by the run function; every
// handler that takes it gets its own copy.
#pragma once

#include "kestro/cli/namespace.hpp"

#include <filesystem>
#include <optional>

#include "kestro/auth/policy.hpp"
#include "kestro/commands/setup/command_run.hpp"
#include "kestro/commands/lock/lock_setup.hpp"
#include "kestro/http/client.hpp"
#include "kestro/model/config.hpp"
#include "kestro/env/local_directory.hpp"
#include "kestro/env/workspace.hpp"
#include "kestro/project/local_src.hpp"

namespace kestro::cli {

struct CommandContext {
  // The current directory of the process, a UTF-8 path.
  std::filesystem::path cwd;
  // The workspace around `cwd` with its `.workspace.json`.
  std::optional<env::LoadedWorkspace> workspace;
  // The project around `cwd`, nominal path "."; nothing of it is read at
  // start-up.
  std::optional<LocalSrcProject> project;
  // The environment found at start-up (`.kestro` holding `env.toml`).
  std::optional<env::LocalDirectoryEnv> env;
};

// The parts of the context a command of the commands layer works in.
inline LockContext lock_context(const CommandContext& context) {
  return LockContext{context.workspace, context.project, context.env};
}

// The run of a command of the commands layer from this context.
inline CommandRun command_run(const ResolutionOptions& resolution, const model::Config& config,
                              const CommandContext& context, const http::Client& client,
                              const auth::AuthPolicy& policy) {
  return CommandRun{resolution, config, lock_context(context), context.cwd, client, policy};
}

}  // namespace kestro::cli
