// `auth login`: checks a token against the index and stores it as the
// index's login. Reading the token is the caller's (a prompt, standard
// input).
#pragma once

#include "kestro/commands/namespace.hpp"

#include <expected>
#include <string>
#include <vector>

#include "kestro/auth/challenge.hpp"
#include "kestro/auth/env_credentials.hpp"
#include "kestro/auth/index_argument.hpp"
#include "kestro/commands/accounts/account_error.hpp"
#include "kestro/http/client.hpp"
#include "kestro/remote/login_probe_events.hpp"

namespace kestro::commands {

// What a front end tells of a token it could not store: the schemes of a
// refusal's challenge, and the `KESTRO_CRED_*` label of an index. (The
// probe's events, `remote::LoginProbeEvent`, come with the request's sink.)
using auth::challenges_include_basic;
using auth::describe_unsupported_challenge;
using auth::env_credential_label;

struct AuthLoginRequest {
  const http::Client& client;  // for the discovery
  const auth::AuthIndexArgument& index;
  std::string token;
  // Told each probe's event as it happens.
  remote::LoginProbeSink on_probe;
};

// The login as stored: its key, the URL patterns it covers and the surfaces
// that accepted it.
struct AuthLoginOutcome {
  std::string key;
  std::vector<std::string> globs;
  std::vector<auth::ProbeSurface> validated;
};

// An empty token is refused before the store is opened; without a secret
// store nothing is stored (`NoKeyringToStore` carries what the login would
// have covered); a store too full for it reads what it holds for the hint.
std::expected<AuthLoginOutcome, AccountError> command_auth_login(AuthLoginRequest request);

}  // namespace kestro::commands
