// `kestro lock`: the parsed options mapped to `commands::command_lock` of
// the current project, written into its root (also when run from a
// subdirectory); prints nothing on success.
#pragma once

#include "kestro/cli/namespace.hpp"

#include "kestro/auth/policy.hpp"
#include "kestro/cli/cli.hpp"
#include "kestro/cli/commands/command_result.hpp"
#include "kestro/cli/run/context.hpp"
#include "kestro/http/client.hpp"
#include "kestro/model/config.hpp"

namespace kestro::cli {

// Outside a project: "not inside a project - …".
CommandResult handle_lock(const CliCommand::Lock& options, const model::Config& config, const CommandContext& context,
                           const http::Client& client, const auth::AuthPolicy& policy);

}  // namespace kestro::cli
