// The `init` command of the command line.
#include "kestro/cli/commands/init.hpp"

#include "kestro/cli/commands/cli_error.hpp"
#include "kestro/commands/project/init.hpp"
#include "kestro/commands/run.hpp"

namespace kestro::cli {

using commands::EnclosingRoots;
using commands::InitRequest;
using commands::Place;
using commands::Run;

EnclosingRoots roots_around_cwd(const Place& place) {
  EnclosingRoots roots;
  if (place.project) roots.project = place.project->project_path;
  if (place.workspace) roots.workspace = place.workspace->root;
  return roots;
}

CommandResult handle_init(const Run& run, const CliCommand::Init& options) {
  return command_result(command_init(InitRequest{options.path, options.name, options.publisher, options.version,
                                            options.no_semver, options.license, options.no_spdx,
                                            roots_around_cwd(run.place)}));
}

CommandResult handle_new(const CliCommand::New&) { return cli_error(CliError::NewCommand{}); }

}  // namespace kestro::cli
