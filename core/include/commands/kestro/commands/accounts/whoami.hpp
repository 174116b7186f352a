// `auth whoami`: which subject the index's API says the applicable bearer
// credential belongs to. The entry reads the environment's credentials and
// the stored logins, finds the API through the index's discovery (with
// those credentials), picks the credential and asks once; the caller tells
// the outcome.
#pragma once

#include "kestro/commands/namespace.hpp"

#include <expected>
#include <optional>

#include "kestro/auth/bearer_choice.hpp"
#include "kestro/auth/index_argument.hpp"
#include "kestro/auth/whoami.hpp"
#include "kestro/commands/accounts/account_error.hpp"
#include "kestro/http/client.hpp"
#include "kestro/remote/login_probe_events.hpp"
#include "kestro/utils/url.hpp"

namespace kestro::commands {

struct WhoamiRequest {
  const http::Client& client;  // for the discovery
  const auth::AuthIndexArgument& index;
  // Makes the client of the identity request.
  remote::ProbeClientFactory probe_client = remote::build_probe_http_client;
};

struct WhoamiOutcome {
  auth::WhoamiCredential credential;  // the one asked about
  url::Url url;                       // the API's whoami address
  // The identity, none when the API accepted the credential but its answer
  // did not parse, or why the API gave none (`WhoamiRejected`,
  // `NoIdentity`).
  std::expected<std::optional<auth::WhoamiBody>, AccountError> identity;
};

// Fails before asking when the environment's bearer patterns do not compile,
// the store refuses, the discovery or the API address fails, or no
// credential applies.
std::expected<WhoamiOutcome, AccountError> command_whoami(const WhoamiRequest& request);

}  // namespace kestro::commands
