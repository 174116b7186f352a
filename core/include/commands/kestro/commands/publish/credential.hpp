// The bearer token a publish upload sends, and where it came from: a
// `KESTRO_CRED_*` environment credential, a stored login, or trusted
// publishing in CI.
#pragma once

#include "kestro/commands/namespace.hpp"

#include <expected>
#include <string>
#include <string_view>

#include "kestro/auth/bearer_choice.hpp"
#include "kestro/auth/policy.hpp"
#include "kestro/commands/publish/publish_error.hpp"
#include "kestro/utils/calendar.hpp"

namespace kestro::commands {

struct PublishCredential {
  std::string token;  // never logged or shown
  PublishCredentialSource source;
};

// The environment first; only when no bearer credential there matches the
// upload URL, the policy's stored logins, read now on this thread (without
// a store source there are none).
std::expected<PublishCredential, PublishError> publish_bearer_credential(const auth::BearerHintMap& environment,
                                                                         const auth::AuthPolicy& policy,
                                                                         std::string_view upload_url);

// The check before an upload: a stored credential whose expiry lies more
// than one hour before `now` stops it. Other credentials and stored ones
// without expiry always pass.
std::expected<void, PublishError> check_publish_expiry(const PublishCredential& credential,
                                                       time::Timestamp now = time::Timestamp::now());

}  // namespace kestro::commands
