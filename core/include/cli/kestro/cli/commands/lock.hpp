// `kestro lock`: the parsed options mapped to `commands::command_lock` of
// the current project, written into its root (also when run from a
// subdirectory); prints nothing on success.
#pragma once

#include "kestro/cli/namespace.hpp"

#include "kestro/cli/args/records.hpp"
#include "kestro/cli/commands/command_result.hpp"

namespace kestro::commands {
struct Run;
}  // namespace kestro::commands

namespace kestro::cli {

// Outside a project: "not inside a project - …".
CommandResult handle_lock(const commands::Run& run, const CliCommand::Lock& options);

}  // namespace kestro::cli
