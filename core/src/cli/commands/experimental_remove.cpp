// The `experimental remove` command of the command line.
#include "kestro/cli/commands/remove.hpp"
#include "kestro/cli/commands/usage_edit.hpp"
#include "kestro/commands/usage/remove.hpp"

namespace kestro::cli {

using commands::ExperimentalRemoveRequest;
using commands::Run;
using commands::UsageEditRun;
using commands::UsageEditStyle;

CommandResult handle_experimental_remove(const Run& run, const ExperimentalCommand::Remove& options) {
  return command_result(commands::command_experimental_remove(ExperimentalRemoveRequest{
      options.publisher, options.name,
      UsageEditRun{{options.no_lock, options.no_sync, options.no_prune}, run, UsageEditStyle::CommandLine}}));
}

}  // namespace kestro::cli
