// `kestro sync`: the parsed options mapped to
// `commands::command_sync` of the project root (else the current
// directory), which locks first when there is no lock file.
#pragma once

#include "kestro/cli/namespace.hpp"

#include "kestro/cli/args/records.hpp"
#include "kestro/cli/commands/command_result.hpp"

namespace kestro::commands {
struct Run;
}  // namespace kestro::commands

namespace kestro::cli {

CommandResult handle_sync(const commands::Run& run, const CliCommand::Sync& options);

}  // namespace kestro::cli
