// `kestro clone`: the parsed options mapped to `commands::command_clone`,
// which prepares the target, copies the project into it and, unless
// `--no-deps`, locks and syncs the copy.
#pragma once

#include "kestro/cli/namespace.hpp"

#include "kestro/cli/args/records.hpp"
#include "kestro/cli/commands/command_result.hpp"

namespace kestro::commands {
struct Run;
}  // namespace kestro::commands

namespace kestro::cli {

// A positional locator is an IRI when it parses as one, else a path.
CommandResult handle_clone(const commands::Run& run, const CliCommand::Clone& options);

}  // namespace kestro::cli
