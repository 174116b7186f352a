// The `env install` command of the command line.
#include "kestro/cli/commands/env_install.hpp"

#include "kestro/commands/env/install.hpp"

namespace kestro::cli {

using commands::EnvInstallRequest;
using commands::Run;

CommandResult handle_env_install(const Run& run, const EnvCommand::Install& options) {
  return command_result(commands::command_env_install(EnvInstallRequest{
      .iri = options.iri,
      .version = options.version,
      .path = options.path,
      .allow_overwrite = options.install.allow_overwrite,
      .allow_multiple = options.install.allow_multiple,
      .no_deps = options.install.no_deps,
      .run = run,
  }));
}

}  // namespace kestro::cli
