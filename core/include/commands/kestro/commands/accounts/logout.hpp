// `auth logout`: removes the stored logins under the index's key while
// holding the store's lock file exclusively.
#pragma once

#include "kestro/commands/namespace.hpp"

#include <expected>
#include <string>

#include "kestro/auth/auth_command_error.hpp"
#include "kestro/commands/accounts/account_error.hpp"
#include "kestro/commands/accounts/account_index.hpp"

namespace kestro::commands {

// The account commands' own refusals, whose texts a front end also shows as
// warnings (a logout that found no login).
using auth::AuthCommandError;

struct AuthLogoutRequest {
  AccountIndex index;
};

struct AuthLogoutOutcome {
  std::string key;
  bool removed = false;  // false: no login was stored under the key
};

// The store is opened before the index is judged: a host that cannot keep
// logins says so whatever index was named.
std::expected<AuthLogoutOutcome, AccountError> command_auth_logout(AuthLogoutRequest request);

}  // namespace kestro::commands
