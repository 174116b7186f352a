// Trusted publishing: a CI job publishes without a stored credential. Its
// provider issues an OpenID Connect identity token for the job (GitHub
// Actions over HTTP with a request token from the environment, GitLab CI
// directly in the environment); the index's API exchanges that token at
// `v1/oidc/token` for a short-lived publish token, which the upload then
// sends as its bearer credential.
//
// Neither token appears in a log record or an error text.
#pragma once

#include "kestro/commands/namespace.hpp"

#include <expected>
#include <optional>
#include <string>
#include <variant>

#include "kestro/commands/publish/credential.hpp"
#include "kestro/commands/publish/publish_error.hpp"
#include "kestro/commands/publish/trusted_publishing_mode.hpp"
#include "kestro/http/client.hpp"
#include "kestro/utils/url.hpp"

namespace kestro::commands {

// The CI variables of one publish; unset, empty or not valid UTF-8 counts
// as absent.
struct TrustedPublishingEnvironment {
  std::optional<std::string> actions_request_token;  // ACTIONS_ID_TOKEN_REQUEST_TOKEN
  std::optional<std::string> actions_request_url;    // ACTIONS_ID_TOKEN_REQUEST_URL
  std::optional<std::string> gitlab_oidc_token;      // GITLAB_OIDC_TOKEN
};

struct OidcProvider {
  struct Github {
    std::string request_token;
    std::string request_url;
  };
  struct Gitlab {
    std::string oidc_token;
  };
  std::variant<Github, Gitlab> kind;
  // "github" or "gitlab".
  std::string_view name() const;
};

TrustedPublishingEnvironment detect_trusted_publishing_provider();

// The provider of a complete environment; none in mode `auto` without one.
// Mode `always` without one fails, naming what is missing; both
// environments at once fail in either mode. Not called in mode `never`.
std::expected<std::optional<OidcProvider>, PublishError> choose_trusted_publishing_provider(
    const TrustedPublishingEnvironment& environment, TrustedPublishingMode mode);

// The identity token (fetched from GitHub, or GitLab's as given) exchanged
// at the API root's `v1/oidc/token` for a publish token. Blocking.
std::expected<PublishCredential, PublishError> acquire_trusted_publishing_token(const OidcProvider& provider,
                                                                                      const url::Url& api_root,
                                                                                      const http::Client& client);

}  // namespace kestro::commands
