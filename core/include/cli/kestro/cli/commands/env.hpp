// `kestro env` without a subcommand, `env uninstall` and `env list`: the
// run's place mapped to the environment each command works on, and the
// listing printed.
#pragma once

#include "kestro/cli/namespace.hpp"

#include "kestro/cli/args/records.hpp"
#include "kestro/cli/commands/command_result.hpp"

namespace kestro::commands {
struct Run;
}  // namespace kestro::commands

namespace kestro::cli {

// The project's own environment (the project root, else the current
// directory) made.
CommandResult handle_env_create(const commands::Run& run);
// The environment of the workspace-first rule.
CommandResult handle_env_uninstall(const commands::Run& run, const EnvCommand::Uninstall& options);
CommandResult handle_env_list(const commands::Run& run);

}  // namespace kestro::cli
