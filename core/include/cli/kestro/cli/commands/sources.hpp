// `kestro sources` and `kestro env sources` (`command_sources`, `command_env_sources`):
// one path per line on standard output. A reader that closed the pipe does
// not stop them.
#pragma once

#include "kestro/cli/namespace.hpp"

#include "kestro/cli/args/records.hpp"
#include "kestro/cli/commands/command_result.hpp"

namespace kestro::commands {
struct Run;
}  // namespace kestro::commands

namespace kestro::cli {

// Outside a project: "unable to find interchange project in current
// directory".
CommandResult handle_sources(const commands::Run& run, const CliCommand::Sources& options);

// Without an environment: "unable to identify local environment".
CommandResult handle_env_sources(const commands::Run& run, const EnvCommand::Sources& options);

}  // namespace kestro::cli
