// The `build` command of the command line.
#include "kestro/cli/commands/build.hpp"

#include "kestro/cli/commands/cli_error.hpp"
#include "kestro/commands/kpar/build.hpp"
#include "kestro/commands/run.hpp"

namespace kestro::cli {

using commands::BuildCommandError;
using commands::BuildRequest;
using commands::KParBuildError;
using commands::Run;

CommandResult handle_build(const Run& run, const CliCommand::Build& options) {
  BuildRequest request{run.place.project,
                       run.place.workspace,
                       std::nullopt,
                       options.compression,
                       !options.keep_index,
                       options.allow_path_usage};
  if (options.path) request.path = fs::path(*options.path);
  auto built = command_build(request);
  if (built) return {};
  if (const auto* failed = built.error().get_if<BuildCommandError::Project>())
    if (const auto* refused = failed->err.get_if<KParBuildError::PathUsage>())
      return cli_error(CliError::PathUsageInBuild{*refused});
  return command_error(std::move(built.error()));
}

}  // namespace kestro::cli
