// `kestro index init|add|yank|remove`: a local index directory, the given
// root or the current directory (`command_index_init`, `command_index_add`,
// `command_index_yank`, `command_index_remove`).
#pragma once

#include "kestro/cli/namespace.hpp"

#include "kestro/cli/args/records.hpp"
#include "kestro/cli/commands/command_result.hpp"

namespace kestro::commands {
struct Run;
}  // namespace kestro::commands

namespace kestro::cli {

// An index root not given is the current directory.
CommandResult handle_index(const commands::Run& run, const CliCommand::Index& options);

}  // namespace kestro::cli
