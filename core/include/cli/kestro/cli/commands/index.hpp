// `kestro index init|add|yank|remove`: a local index directory, the given
// root or the current directory (`command_index_init`, `command_index_add`,
// `command_index_yank`, `command_index_remove`).
#pragma once

#include "kestro/cli/namespace.hpp"

#include "kestro/cli/cli.hpp"
#include "kestro/cli/commands/command_result.hpp"
#include "kestro/cli/run/context.hpp"

namespace kestro::cli {

CommandResult handle_index(const IndexCommand& command, const CommandContext& context);

}  // namespace kestro::cli
