// `kestro remove` and `kestro experimental remove`: the parsed options
// mapped to `commands::command_remove` and
// `commands::command_experimental_remove`, which edit `.project.json`,
// report what went, update the lock and sync.
#pragma once

#include "kestro/cli/namespace.hpp"

#include "kestro/cli/args/records.hpp"
#include "kestro/cli/commands/command_result.hpp"

namespace kestro::commands {
struct Run;
}  // namespace kestro::commands

namespace kestro::cli {

CommandResult handle_remove(const commands::Run& run, const CliCommand::Remove& options);

CommandResult handle_experimental_remove(const commands::Run& run, const ExperimentalCommand::Remove& options);

}  // namespace kestro::cli
