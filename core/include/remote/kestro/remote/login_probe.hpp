// Logging in to an index: checking a bearer token against the index's two
// surfaces, the read surface (`index.json`, asked with HEAD) and the API
// (`v1/whoami`, asked with GET), and storing it as one login with the URL
// globs it applies to and the details the API reported.
//
// The token is refused only when some surface rejected it and none accepted
// it. A probe without a verdict (redirected, rate limited, unreachable, an
// unexpected status) neither accepts nor rejects; with no verdict at all the
// token is stored unvalidated. What the user should see arrives at the
// caller's sink as events, in the order they arise.
#pragma once

#include "kestro/remote/namespace.hpp"

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "kestro/auth/auth_command_error.hpp"
#include "kestro/auth/index_argument.hpp"
#include "kestro/auth/whoami.hpp"
#include "kestro/credentials/credential_store.hpp"
#include "kestro/http/client.hpp"
#include "kestro/http/client_build.hpp"
#include "kestro/index/index_location.hpp"
#include "kestro/remote/discovery.hpp"
#include "kestro/remote/login_probe_events.hpp"
#include "kestro/utils/error.hpp"
#include "kestro/utils/error_sum.hpp"
#include "kestro/utils/url.hpp"

namespace kestro::remote {

// Why the discovery document asked for again with the token gave no
// endpoints; `url` is the document's address as shown. The event carries
// the rendered chain: the client's and the fetch's errors show their own
// text only, the endpoint check's error its whole chain.
struct AuthenticatedDiscoveryVariants {
  struct NoClient { ProbeClientError err; };
  struct Read { FetchJsonError err; };
  struct Redirected { std::string url; std::string location; };
  struct RateLimited { std::string url; };
  struct BadStatus { std::string url; std::uint16_t status; };
  struct Endpoints { DiscoveryError err; };
  using Sum = std::variant<NoClient, Read, Redirected, RateLimited, BadStatus, Endpoints>;
};
class AuthenticatedDiscoveryError : public ErrorSum<AuthenticatedDiscoveryError, AuthenticatedDiscoveryVariants> {
 public:
  using ErrorSum::ErrorSum;
  static std::string text_of(const NoClient& v);
  static std::string text_of(const Read& v) { return v.err.message(); }
  static std::string text_of(const Redirected& v);
  static std::string text_of(const RateLimited& v);
  static std::string text_of(const BadStatus& v);
  static ShownAs text_of(const Endpoints& v) { return {v.err}; }
  static const Error* text_cause_of(const NoClient& v) { return &v.err; }
  static const Error* text_cause_of(const Read& v) { return &v.err; }
};

// Sends one probe request, with `Authorization: Bearer {token}` (sensitive)
// when a token is given.
std::expected<http::Response, http::HttpError> send_probe_request(const http::Client& client, http::Method method,
                                                                  const url::Url& url, const std::string* token);

// The `Location` header when every byte is a tab or from blank to `~`;
// otherwise "(no Location header)".
std::string location_header_text(const http::Response& response);

// The URL the index API answers `whoami` at, below its API root.
std::expected<url::Url, url::UrlError> whoami_url(const url::Url& api_root);

// What the index API answered one `whoami` request (GET with the bearer
// token, no redirect followed; the body read up to one limit and parsed by
// the one JSON reader).
struct WhoamiAnswer {
  struct Identity { auth::WhoamiBody body; };
  // Status 200 with a body that is no identity.
  struct Unparsable {};
  struct Rejected { std::uint16_t status; };  // 401
  struct Redirected { std::string location; };
  struct RateLimited {};  // 429
  struct UnexpectedStatus { std::uint16_t status; };
  struct NotSent { http::HttpError err; };
  using Kind = std::variant<Identity, Unparsable, Rejected, Redirected, RateLimited, UnexpectedStatus, NotSent>;
  Kind kind;
};

// Asks `url` (see whoami_url) who `token` belongs to.
WhoamiAnswer ask_whoami(const http::Client& client, const url::Url& url, const std::string& token);

// Probes the read surface at `url`: without the token first, and with it
// only when that was refused with a client error.
void probe_surface(const http::Client& client, const url::Url& url, const std::string& token, ProbeResults& results,
                   const LoginProbeSink& sink);

// The endpoints for a login: the unauthenticated discovery first, a missing
// document counting as a failure; when that was refused with a client
// error other than 429, one GET of the document with the token through a
// probe client. Any failure is one `IndexConfigUnreadable` event and no
// endpoints.
std::optional<IndexEndpoints> discover_endpoints_for_login(
    const http::Client& discovery_client, const index::IndexLocation& location, const std::string& token,
    const LoginProbeSink& sink, const ProbeClientFactory& probe_client = build_probe_http_client);

// The login: reads the store (a store failure other than a missing backend
// ends it before any request), discovers the endpoints with
// `discovery_client`, probes, decides and writes the login, replacing one
// with the same key in place. Without a secret-store backend only the
// unauthenticated discovery runs: nothing is probed and the token is never
// sent. `probe_client` makes the client of the probes and of the
// authenticated discovery retry.
std::expected<LoginOutcome, auth::AuthCommandError> probe_and_store_login(
    const credentials::CredentialStore& store, const auth::AuthIndexArgument& index, std::string token,
    const http::Client& discovery_client, const LoginProbeSink& sink,
    const ProbeClientFactory& probe_client = build_probe_http_client);

}  // namespace kestro::remote

// Compiled once, in login_probe.cpp.
extern template class kestro::ErrorSum<kestro::remote::AuthenticatedDiscoveryError, kestro::remote::AuthenticatedDiscoveryVariants>;
