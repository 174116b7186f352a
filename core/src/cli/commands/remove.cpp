// The `remove` command of the command line.
#include "kestro/cli/commands/remove.hpp"

#include "kestro/cli/commands/usage_edit.hpp"
#include "kestro/commands/usage/remove.hpp"

namespace kestro::cli {

using commands::RemoveRequest;
using commands::Run;
using commands::UsageEditRun;
using commands::UsageEditStyle;

CommandResult handle_remove(const Run& run, const CliCommand::Remove& options) {
  auto iri = usage_iri(options.locator);
  if (!iri) return std::unexpected(std::move(iri.error()));
  return command_result(commands::command_remove(RemoveRequest{
      std::move(*iri), edit_config_target(run), UsageEditRun{{options.no_lock, options.no_sync, options.no_prune}, run, UsageEditStyle::CommandLine}}));
}

}  // namespace kestro::cli
