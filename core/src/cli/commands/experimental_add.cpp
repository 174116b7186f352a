// The `experimental add` command of the command line.
#include "kestro/cli/commands/add.hpp"
#include "kestro/cli/commands/usage_edit.hpp"
#include "kestro/commands/usage/add.hpp"

namespace kestro::cli {

using commands::ExperimentalAddRequest;
using commands::Run;
using commands::UsageEditRun;
using commands::UsageEditStyle;

CommandResult handle_experimental_add(const Run& run, const ExperimentalCommand::Add& options) {
  const ExpAddProjectLocatorArgs& locator = options.locator;
  if (locator.dir.has_value() == locator.kpar_path.has_value())
    internal_error("`experimental add` needs exactly one of `--dir` and `--kpar-path`");
  return command_result(commands::command_experimental_add(ExperimentalAddRequest{
      locator.dir ? *locator.dir : *locator.kpar_path, locator.dir.has_value(),
      UsageEditRun{{options.no_lock, options.no_sync, options.no_prune}, run, UsageEditStyle::CommandLine}}));
}

}  // namespace kestro::cli
