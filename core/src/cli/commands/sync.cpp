// The `sync` command of the command line.
#include "kestro/cli/commands/sync.hpp"

#include "kestro/commands/lock/sync.hpp"
#include "kestro/commands/run.hpp"

namespace kestro::cli {

using commands::Run;

CommandResult handle_sync(const Run& run, const CliCommand::Sync& options) {
  const fs::path root = run.place.project ? run.place.project->project_path : run.place.dir;
  return command_result(commands::command_sync(project_sync_request(run, root, options.no_prune)));
}

}  // namespace kestro::cli
