/*
 * Picks the bearer token for an upload URL, trying the environment's credentials first and the
 * stored ones second, and reports a tie or the lack of a match as an error. The result carries its
 * source along, and for a stored credential also its expiry time. Picking does not look at the
 * clock: `check_publish_expiry` is a separate step that the user of the credential has to call
 * with the current time.
 */
#include "kestro/commands/publish/credential.hpp"

#include <cstdint>
#include <utility>

#include "kestro/auth/stored_credentials.hpp"

namespace kestro::commands {
namespace {

// A stored credential expired up to this long ago still uploads.
constexpr std::int64_t kPublishExpiryGraceSeconds = 3'600;

}  // namespace

std::expected<PublishCredential, PublishError> publish_bearer_credential(const auth::BearerHintMap& environment,
                                                                         const auth::AuthPolicy& policy,
                                                                         std::string_view upload_url) {
  using E = PublishError;
  auto env = auth::pick_bearer(
      environment, upload_url, [](const auth::BearerHint& h) -> const std::string& { return h.token; },
      [](const auth::BearerHint& h) { return auth::credential_variable(h.label); });
  if (env.chosen)
    return PublishCredential{env.chosen->token, PublishCredentialSource{PublishCredentialSource::Environment{env.chosen->label}}};
  // Several matching environment tokens end the search here, so a stored credential never settles
  // the tie. The store is loaded only when the environment has no match at all.
  if (!env.conflict.empty())
    return std::unexpected(E(E::AmbiguousPublishBearer{
        std::string(upload_url), PublishBearerConflict{PublishBearerConflict::Env{std::move(env.conflict)}}}));
  const auth::StoredCredentials& stored = policy.load_stored_credentials_once();
  auto own = auth::pick_bearer(
      stored, upload_url, [](const auth::StoredCredential& c) -> const std::string& { return c.secret; },
      [](const auth::StoredCredential& c) { return c.key; });
  if (own.chosen)
    return PublishCredential{own.chosen->secret, PublishCredentialSource{PublishCredentialSource::Stored{
                                                     own.chosen->key, own.chosen->expires_at}}};
  if (!own.conflict.empty())
    return std::unexpected(E(E::AmbiguousPublishBearer{
        std::string(upload_url), PublishBearerConflict{PublishBearerConflict::Stored{std::move(own.conflict)}}}));
  return std::unexpected(E(E::NoPublishBearer{std::string(upload_url)}));
}

std::expected<void, PublishError> check_publish_expiry(const PublishCredential& credential, time::Timestamp now) {
  const auto* stored = std::get_if<PublishCredentialSource::Stored>(&credential.source.kind);
  // Credentials from other sources, and stored ones without an expiry time, pass unchecked.
  if (!stored || !stored->expires_at) return {};
  // Past by more than the grace: its whole seconds exceed it, or equal it
  // with a fraction left over.
  const time::Timestamp deadline{stored->expires_at->seconds + kPublishExpiryGraceSeconds, stored->expires_at->nanos};
  // With an expiry at second 1000 and no nanoseconds, a `now` of 4600 still passes and one
  // nanosecond more fails. The error carries the expiry time itself, not the deadline.
  if (now > deadline)
    return std::unexpected(PublishError(PublishError::StoredCredentialExpired{stored->url_pattern, *stored->expires_at}));
  return {};
}

}  // namespace kestro::commands
