// The `auth` commands: list, store, check and remove index logins. They run
// before the run's authentication policy is built, so a malformed
// `KESTRO_CRED_*` variable does not stop them.
#pragma once

#include "kestro/cli/namespace.hpp"

#include <optional>
#include <string>

#include "kestro/cli/command_result.hpp"
#include "kestro/http/client.hpp"
#include "kestro/model/config.hpp"

namespace kestro::cli {

// `auth status`: the stored logins and the environment credentials, on
// standard output.
CommandResult command_auth_status(const model::Config& config);

// `auth login [INDEX_URL] [--token-stdin]`.
CommandResult command_auth_login(const std::optional<std::string>& index_url, bool token_stdin,
                                 const model::Config& config, http::Client& client);

// `auth whoami [INDEX_URL]`.
CommandResult command_auth_whoami(const std::optional<std::string>& index_url, const model::Config& config,
                                  http::Client& client);

// `auth logout [INDEX_URL]`.
CommandResult command_auth_logout(const std::optional<std::string>& index_url, const model::Config& config);

}  // namespace kestro::cli
