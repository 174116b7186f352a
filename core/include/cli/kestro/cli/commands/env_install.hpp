// `kestro env install`: the parsed options mapped to
// `commands::command_env_install`, by IRI or by local path.
#pragma once

#include "kestro/cli/namespace.hpp"

#include "kestro/cli/args/records.hpp"
#include "kestro/cli/commands/command_result.hpp"

namespace kestro::commands {
struct Run;
}  // namespace kestro::commands

namespace kestro::cli {

CommandResult handle_env_install(const commands::Run& run, const EnvCommand::Install& options);

}  // namespace kestro::cli
