// The `sync` command of the command line.
#include "kestro/cli/commands/sync.hpp"

#include "kestro/commands/setup/command_run.hpp"
#include "kestro/commands/lock/sync.hpp"

namespace kestro::cli {

CommandResult handle_sync(const CliCommand::Sync& options, const model::Config& config, const CommandContext& context,
                           const http::Client& client, const auth::AuthPolicy& policy) {
  const fs::path root = context.project ? context.project->project_path : context.cwd;
  return command_result(commands::command_sync(
      project_sync_request(command_run(options.resolution, config, context, client, policy), root, options.no_prune)));
}

}  // namespace kestro::cli
