// `auth status`: every credential index requests can use, the stored
// logins first, then the `KESTRO_CRED_*` variables; never a secret.
#pragma once

#include "kestro/commands/namespace.hpp"

#include <expected>
#include <optional>
#include <string>

#include "kestro/auth/bearer_choice.hpp"
#include "kestro/commands/accounts/account_error.hpp"

namespace kestro::commands {

// The environment variable a credential label stands for, as the status
// shows it.
using auth::credential_variable;

struct AuthStatusRequest {
  // The canonical URL of the default index, whose credentials are marked;
  // none marks nothing.
  std::optional<std::string> default_index;
};

struct AuthStatusOutcome {
  auth::AuthStatusReport report;
  // Why the host has no secret store, when it has none: the environment's
  // credentials alone are listed.
  std::optional<std::string> keyring_unavailable;
};

// Reads the environment's credentials (a malformed variable fails) and the
// store (a refusal fails; a missing backend lists the environment alone).
std::expected<AuthStatusOutcome, AccountError> command_auth_status(const AuthStatusRequest& request);

}  // namespace kestro::commands
