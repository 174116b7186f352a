// The `init` command of the command line.
#include "kestro/cli/commands/init.hpp"

#include "kestro/commands/project/init.hpp"

namespace kestro::cli {

EnclosingRoots roots_around_cwd(const CommandContext& context) {
  EnclosingRoots roots;
  if (context.project) roots.project = context.project->project_path;
  if (context.workspace) roots.workspace = context.workspace->root;
  return roots;
}

CommandResult handle_init(const CliCommand::Init& options, const CommandContext& context) {
  return command_result(command_init(InitRequest{options.path, options.name, options.publisher, options.version,
                                            options.no_semver, options.license, options.no_spdx,
                                            roots_around_cwd(context)}));
}

}  // namespace kestro::cli
