// `kestro build`: the current project packed into one KPAR archive, or,
// outside any project but inside a workspace, every member of the workspace
// into one output directory (`command_build`).
#pragma once

#include "kestro/cli/namespace.hpp"

#include "kestro/cli/args/records.hpp"
#include "kestro/cli/commands/command_result.hpp"

namespace kestro::commands {
struct Run;
}  // namespace kestro::commands

namespace kestro::cli {

// The current project's build refused for a path usage fails with the
// build's text and "\nto build anyway, pass `--allow-path-usage`", without
// causes; any other failure is the command's error unchanged.
CommandResult handle_build(const commands::Run& run, const CliCommand::Build& options);

}  // namespace kestro::cli
