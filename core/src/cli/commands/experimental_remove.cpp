// The `experimental remove` command of the command line.
#include "kestro/cli/commands/remove.hpp"
#include "kestro/commands/usage/remove.hpp"

namespace kestro::cli {

CommandResult handle_experimental_remove(const ExperimentalCommand::Remove& options, const EditRun& run) {
  return command_result(commands::command_experimental_remove(ExperimentalRemoveRequest{
      options.publisher, options.name,
      usage_edit_run({options.no_lock, options.no_sync, options.no_prune}, options.resolution, run)}));
}

}  // namespace kestro::cli
