// `kestro print-root`: the canonical root of the project that contains the
// start directory, one line on standard output.
#pragma once

#include "kestro/cli/namespace.hpp"

#include "kestro/cli/args/records.hpp"
#include "kestro/cli/commands/command_result.hpp"

namespace kestro::commands {
struct Run;
}  // namespace kestro::commands

namespace kestro::cli {

// `command_print_root` from the current directory, its root printed; "not
// inside a project" when there is none. Nothing is printed on failure.
CommandResult handle_print_root(const commands::Run& run, const CliCommand::PrintRoot& options);

}  // namespace kestro::cli
