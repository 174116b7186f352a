// The `lock` command of the command line.
#include "kestro/cli/commands/lock.hpp"

#include "kestro/cli/commands/cli_error.hpp"
#include "kestro/commands/setup/command_locks.hpp"
#include "kestro/commands/lock/lock.hpp"

namespace kestro::cli {

CommandResult handle_lock(const CliCommand::Lock& options, const model::Config& config, const CommandContext& context,
                           const http::Client& client, const auth::AuthPolicy& policy) {
  if (!context.project) return cli_error(CliError::LockOutsideProject{});
  auto held = commands::hold_project(context.project->project_path);
  if (!held) return command_error(std::move(held.error()));
  return command_result(commands::command_lock(commands::current_lock_request(
      options.resolution, config, context.project->project_path, lock_context(context), client, policy)));
}

}  // namespace kestro::cli
