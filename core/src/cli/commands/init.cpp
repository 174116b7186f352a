// The `init` command of the command line.
#include "kestro/cli/commands/init.hpp"

#include "kestro/commands/init_command.hpp"

namespace kestro::cli {

EnclosingRoots roots_around_cwd(const CommandContext& context) {
  EnclosingRoots roots;
  if (context.project) roots.project = context.project->project_path;
  if (context.workspace) roots.workspace = context.workspace->root;
  return roots;
}

CommandResult command_init(const CliCommand::Init& options, const CommandContext& context) {
  return command_result(do_init(InitRequest{options.path, options.name, options.publisher, options.version,
                                            options.no_semver, options.license, options.no_spdx,
                                            roots_around_cwd(context)}));
}

}  // namespace kestro::cli
