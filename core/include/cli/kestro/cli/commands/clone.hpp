// `kestro clone`: a working copy of a project, named by IRI or found at a
// local path, written into an empty (or new) target directory; then, unless
// `no_deps`, the copy's lock file and a new environment beside it.
#pragma once

#include "kestro/cli/namespace.hpp"

#include <optional>
#include <string>

#include "kestro/auth/policy.hpp"
#include "kestro/cli/cli.hpp"
#include "kestro/cli/command_result.hpp"
#include "kestro/cli/context.hpp"
#include "kestro/http/client.hpp"
#include "kestro/model/config.hpp"

namespace kestro::cli {

// Three phases. The target (default the current directory) must be an
// empty directory or is created; nothing is removed when that check fails.
// The copy: a failure empties the target again (the directory stays). The
// dependencies: the copy is locked as an editable project under the IRI it
// was cloned by (none for a path), `kestro-lock.toml` written, `.kestro`
// created in the target and synced; a failure there removes nothing.
// Configured project sources are never consulted.
CommandResult command_clone(const CliCommand::Clone& options, const CommandContext& context, const model::Config& config,
                            const auth::AuthPolicy& policy, const http::Client& client);

}  // namespace kestro::cli
