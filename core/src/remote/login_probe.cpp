/*
 * Checks a login token against an index before saving it, and ends in a stored record, a
 * not-stored outcome or an error. The credential store is read first; then discovery finds the
 * index root and API root, HEAD requests test reading, and a whoami GET tests the API. Both probes
 * put their verdicts into one `ProbeResults`, while redirects, rate limits and failed requests go
 * to the sink and count neither for nor against the token. A rejection with no acceptance stops
 * the login; any other result goes on to the write.
 */
#include "kestro/remote/login_probe.hpp"

#include <algorithm>
#include <span>

#include <fmt/format.h>

#include "kestro/auth/challenge.hpp"
#include "kestro/auth/scope.hpp"
#include "kestro/utils/ascii.hpp"
#include "kestro/utils/http_status.hpp"

namespace kestro::remote {

using auth::add_challenge_schemes;
using auth::AuthCommandError;
using auth::AuthIndexArgument;
using auth::credential_globs_for_index;
using auth::parse_whoami_response;
using auth::ProbeRejection;
using auth::ProbeSurface;
using credentials::CredentialBlob;
using credentials::CredentialRecord;
using credentials::CredentialStore;
using credentials::CredentialStoreError;
using credentials::CredentialSubject;
using credentials::CredentialSurface;
using http::is_client_error;
using http::is_redirect;
using http::is_success;
using http::kWhoamiBodyLimit;
using index::index_file_url;
using index::IndexLocation;

namespace {

using Event = LoginProbeEvent;

std::string unexpected_status(std::uint16_t status) { return "unexpected status " + http_status_text(status); }
std::string no_probe_client(const ProbeClientError& error) {
  return "could not build the probe HTTP client: " + error.message();
}

// The scheme names of every `WWW-Authenticate` header of the answer.
void add_response_challenges(const http::Response& response, std::vector<std::string>& schemes) {
  for (const http::Header& h : response.headers())
    if (eq_ignore_ascii_case(h.name, "WWW-Authenticate")) add_challenge_schemes(h.value, schemes);
}

// The answer's verdict-free outcomes shared by both surfaces: a redirect or
// a rate limit is reported and ends the probe.
bool reported_without_verdict(ProbeSurface surface, const http::Response& response, const LoginProbeSink& sink) {
  if (is_redirect(response.status())) {
    sink({Event::Redirected{surface, location_header_text(response)}});
    return true;
  }
  // 429 is a client error too, so callers run this check before their own client-error test;
  // otherwise a rate limit would count as a rejected token.
  if (response.status() == 429) {
    sink({Event::RateLimited{surface}});
    return true;
  }
  return false;
}

// Turns the whoami answer into a verdict or an event. Unlike the read probe, it sends no request
// without the token first.
void probe_api(const http::Client& client, const url::Url& api_root, const std::string& token, ProbeResults& results,
               const LoginProbeSink& sink) {
  auto url = whoami_url(api_root);
  if (!url) {
    sink({Event::CouldNotProbe{ProbeSurface::Api, make_error<MessageError>("could not build the whoami URL: " + url.error().message())}});
    return;
  }
  WhoamiAnswer answer = ask_whoami(client, *url, token);
  std::visit(
      [&](auto& a) {
        using A = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<A, WhoamiAnswer::Identity>) {
          results.accepted.push_back(ProbeSurface::Api);
          results.whoami = std::move(a.body);
        } else if constexpr (std::is_same_v<A, WhoamiAnswer::Unparsable>) {
          // A 200 whose body cannot be parsed still counts as acceptance. `results.whoami` stays
          // empty, so the record gets no expiry, subject or token name.
          results.accepted.push_back(ProbeSurface::Api);
        } else if constexpr (std::is_same_v<A, WhoamiAnswer::Rejected>) {
          results.rejected.push_back({ProbeSurface::Api, a.status});
        } else if constexpr (std::is_same_v<A, WhoamiAnswer::Redirected>) {
          sink({Event::Redirected{ProbeSurface::Api, std::move(a.location)}});
        } else if constexpr (std::is_same_v<A, WhoamiAnswer::RateLimited>) {
          sink({Event::RateLimited{ProbeSurface::Api}});
        } else if constexpr (std::is_same_v<A, WhoamiAnswer::UnexpectedStatus>) {
          sink({Event::CouldNotProbe{ProbeSurface::Api, make_error<MessageError>(unexpected_status(a.status))}});
        } else {
          // The alternative left here is `NotSent`, where the request brought back no response at
          // all.
          sink({Event::CouldNotProbe{ProbeSurface::Api, shared_error(std::move(a.err))}});
        }
      },
      answer.kind);
}

CredentialSurface stored_surface(ProbeSurface s) {
  return CredentialSurface{s == ProbeSurface::Read ? CredentialSurface::Tag::Read : CredentialSurface::Tag::Api, {}};
}

// The whoami fields keep their defaults unless the API probe parsed an identity. `validated` stays
// empty when no surface accepted the token, which is how a record saved without proof can be told
// apart.
CredentialRecord login_record(std::string key, std::vector<std::string> globs, std::string token,
                              const ProbeResults& results) {
  CredentialRecord record;
  record.key = std::move(key);
  record.globs = std::move(globs);
  record.secret = std::move(token);
  if (results.whoami) {
    record.expires_at = results.whoami->token.expires_at;
    record.subject = CredentialSubject{results.whoami->subject.type, results.whoami->subject.name};
    record.token_name = results.whoami->token.name;
    record.token_prefix = results.whoami->token.prefix;
  }
  for (ProbeSurface s : results.accepted) record.validated.push_back(stored_surface(s));
  return record;
}

std::vector<std::string> login_globs(const AuthIndexArgument& index, const std::optional<IndexEndpoints>& endpoints) {
  // With no endpoints, the globs come from the index's scope alone. Otherwise the discovered roots
  // are passed too, with a null pointer when the index names no API root.
  if (!endpoints) return credential_globs_for_index(index.scope);
  return credential_globs_for_index(index.scope, &endpoints->index_root,
                                    endpoints->api_root ? &*endpoints->api_root : nullptr);
}

// The unauthenticated discovery; a failure is reported and gives nothing.
std::optional<IndexEndpoints> discover_or_report(const http::Client& client, const IndexLocation& location,
                                                 bool require_document, const LoginProbeSink& sink) {
  auto endpoints = discover_index_endpoints_unauthenticated(client, location, require_document);
  if (endpoints) return std::move(*endpoints);
  sink({Event::IndexConfigUnreadable{shared_error(std::move(endpoints.error()))}});
  return std::nullopt;
}

// Whether an unauthenticated discovery failure may be retried with the
// token: the document was refused with a client error other than 429.
bool refused_for_want_of_token(const DiscoveryError& error) {
  // A 401 or 403 qualifies. A 429, a 500 or a failure that carries no HTTP status does not, since
  // none of these says that credentials were missing.
  const auto* fetch = error.get_if<DiscoveryError::Fetch>();
  if (!fetch) return false;
  const auto* status = fetch->err.get_if<FetchJsonError::BadHttpStatus>();
  return status && is_client_error(status->status) && status->status != 429;
}

// The discovery document asked for with the token.
std::expected<IndexEndpoints, AuthenticatedDiscoveryError> authenticated_discovery(
    const IndexLocation& location, const std::string& token, const ProbeClientFactory& probe_client) {
  using E = AuthenticatedDiscoveryError;
  using AuthDiscoveryFail = std::unexpected<E>;
  // The token travels on a client from the factory; the discovery client is kept for requests
  // without it.
  auto client = probe_client();
  if (!client) return AuthDiscoveryFail(E::NoClient{std::move(client.error())});
  const url::Url url = index_file_url(location, kDiscoveryFile);
  std::string href = kestro::url::display_url(url);
  // The predicate limits parsing to a 200, so `document` may be dereferenced only once the checks
  // below have returned for every other status.
  auto answer = auth::read_json_answer<model::IndexConfigRaw>(
      send_probe_request(*client, http::Method::Get, url, &token), [](std::uint16_t s) { return s == 200; },
      model::parse_index_config);
  if (!answer) return AuthDiscoveryFail(E::Read{fetch_json_error(std::move(answer.error()), url)});
  const std::uint16_t status = answer->response.status();
  // A 404 is not an error here: there is no document, so the index location itself serves as the
  // root, and without an API root the login later skips the whoami probe.
  if (status == 404) return IndexEndpoints{location, std::nullopt};
  if (is_redirect(status))
    return AuthDiscoveryFail(E::Redirected{std::move(href), location_header_text(answer->response)});
  if (status == 429) return AuthDiscoveryFail(E::RateLimited{std::move(href)});
  if (status != 200) return AuthDiscoveryFail(E::BadStatus{std::move(href), status});
  auto endpoints = resolve_index_endpoints(std::move(*answer->document), url, location);
  if (!endpoints) return AuthDiscoveryFail(E::Endpoints{std::move(endpoints.error())});
  return std::move(*endpoints);
}

}  // namespace

std::expected<url::Url, url::UrlError> whoami_url(const url::Url& api_root) { return api_root.join("v1/whoami"); }

// Maps one GET to one kind of answer. Only 401 is a rejection: a 403 becomes `UnexpectedStatus`,
// which `probe_api` reports without a verdict, whereas the read probe counts a 403 as rejected.
WhoamiAnswer ask_whoami(const http::Client& client, const url::Url& url, const std::string& token) {
  auto response = send_probe_request(client, http::Method::Get, url, &token);
  if (!response) return {WhoamiAnswer::NotSent{std::move(response.error())}};
  const std::uint16_t status = response->status();
  if (is_redirect(status)) return {WhoamiAnswer::Redirected{location_header_text(*response)}};
  if (status == 429) return {WhoamiAnswer::RateLimited{}};
  if (status == 401) return {WhoamiAnswer::Rejected{status}};
  if (status != 200) return {WhoamiAnswer::UnexpectedStatus{status}};
  // The result of the size-limited read goes straight to the parser, so whatever yields no
  // identity ends as `Unparsable`, which still tells the caller that the status was 200.
  auto body = parse_whoami_response(response->read_body(kWhoamiBodyLimit));
  if (!body) return {WhoamiAnswer::Unparsable{}};
  return {WhoamiAnswer::Identity{std::move(*body)}};
}

std::string AuthenticatedDiscoveryError::text_of(const NoClient& v) { return no_probe_client(v.err); }
std::string AuthenticatedDiscoveryError::text_of(const Redirected& v) {
  return fmt::format("the authenticated retry for `{}` was redirected to `{}`", v.url, v.location);
}
std::string AuthenticatedDiscoveryError::text_of(const RateLimited& v) {
  return fmt::format("the authenticated retry for `{}` was rate limited (HTTP 429)", v.url);
}
std::string AuthenticatedDiscoveryError::text_of(const BadStatus& v) {
  return fmt::format("the authenticated retry for `{}` returned status {}", v.url, http_status_text(v.status));
}

// A null `token` sends the request without an Authorization header, which the first read probe
// relies on. An empty string would still send the header.
std::expected<http::Response, http::HttpError> send_probe_request(const http::Client& client, http::Method method,
                                                                  const url::Url& url, const std::string* token) {
  http::PreparedRequest request = client.request(method, url);
  if (token) request.header("Authorization", "Bearer " + *token, true);
  return std::move(request).send();
}

std::string location_header_text(const http::Response& response) {
  auto location = response.header("Location");
  if (!location) return "(no Location header)";
  // One byte outside tab and 0x20 to 0x7E replaces the whole value, not just that byte: an escape
  // character (0x1B) or the lead byte 0xC3 of a UTF-8 accented letter gives the placeholder. An
  // empty header passes and is returned as an empty string.
  const bool printable = std::all_of(location->begin(), location->end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b == '\t' || (b >= 0x20 && b <= 0x7E);
  });
  return printable ? std::string(*location) : "(no Location header)";
}

// Asks first without the token, because success with it proves something only where the open
// request was refused. Open 200 ends with no verdict; open 401 then 200 accepts the token; open
// 401 then 403 rejects it with status 403.
void probe_surface(const http::Client& client, const url::Url& url, const std::string& token, ProbeResults& results,
                   const LoginProbeSink& sink) {
  constexpr ProbeSurface kRead = ProbeSurface::Read;
  auto open = send_probe_request(client, http::Method::Head, url, nullptr);
  if (!open) return sink({Event::CouldNotProbe{kRead, shared_error(std::move(open.error()))}});
  if (reported_without_verdict(kRead, *open, sink)) return;
  if (is_success(open->status())) return;  // public: the token is not tried
  // What is left besides client errors, such as a 503, does not show that a token is needed, so
  // this surface is not asked with it.
  if (!is_client_error(open->status())) return sink({Event::CouldNotProbe{kRead, make_error<MessageError>(unexpected_status(open->status()))}});
  std::vector<std::string> schemes;
  add_response_challenges(*open, schemes);

  auto with_token = send_probe_request(client, http::Method::Head, url, &token);
  if (!with_token) return sink({Event::CouldNotProbe{kRead, shared_error(std::move(with_token.error()))}});
  if (reported_without_verdict(kRead, *with_token, sink)) return;
  const std::uint16_t status = with_token->status();
  if (is_success(status)) {
    results.accepted.push_back(kRead);
  } else if (is_client_error(status)) {
    results.rejected.push_back({kRead, status});
    add_response_challenges(*with_token, schemes);
    // The schemes of both answers are handed over only on a rejection, for the error or the event
    // that reports it.
    results.challenge_schemes = std::move(schemes);
  } else {
    sink({Event::CouldNotProbe{kRead, make_error<MessageError>(unexpected_status(status))}});
  }
}

// Sends the token only after a refusal that a token might lift. An empty result means the roots
// are unknown and the reason has already gone to the sink; the login then continues with the index
// location alone.
std::optional<IndexEndpoints> discover_endpoints_for_login(const http::Client& discovery_client,
                                                          const IndexLocation& location, const std::string& token,
                                                          const LoginProbeSink& sink,
                                                          const ProbeClientFactory& probe_client) {
  auto endpoints = discover_index_endpoints_unauthenticated(discovery_client, location, true);
  if (endpoints) return std::move(*endpoints);
  if (!refused_for_want_of_token(endpoints.error())) {
    sink({Event::IndexConfigUnreadable{shared_error(std::move(endpoints.error()))}});
    return std::nullopt;
  }
  auto retried = authenticated_discovery(location, token, probe_client);
  if (retried) return std::move(*retried);
  sink({Event::IndexConfigUnreadable{shared_error(std::move(retried.error()))}});
  return std::nullopt;
}

std::expected<LoginOutcome, AuthCommandError> probe_and_store_login(const CredentialStore& store,
                                                                    const AuthIndexArgument& index, std::string token,
                                                                    const http::Client& discovery_client,
                                                                    const LoginProbeSink& sink,
                                                                    const ProbeClientFactory& probe_client) {
  using E = AuthCommandError;
  const std::string key = index.canonical;

  // Read before any probe, so that a missing secret store is noticed while the token has not yet
  // been sent anywhere.
  auto existing = read_credential_store(store);
  if (!existing) {
    const auto* absent = existing.error().get_if<CredentialStoreError::BackendAbsent>();
    if (!absent) return std::unexpected(E(E::Store{std::move(existing.error())}));
    // No secret store: only the unauthenticated discovery, for the globs.
    auto endpoints = discover_or_report(discovery_client, index.location, false, sink);
    return LoginOutcome{LoginOutcome::NotStored{key, login_globs(index, endpoints), absent->source.message()}};
  }
  // This snapshot serves only the replacement event. The update below searches the blob it is
  // given again, since the store may have changed during the probes.
  const bool replacing =
      std::any_of(existing->begin(), existing->end(), [&](const CredentialRecord& r) { return r.key == key; });

  const std::optional<IndexEndpoints> endpoints =
      discover_endpoints_for_login(discovery_client, index.location, token, sink, probe_client);
  std::vector<std::string> globs = login_globs(index, endpoints);

  ProbeResults results;
  // A client that cannot be built does not stop the login: `results` stays empty, so the token is
  // stored with no validated surface.
  if (auto client = probe_client(); !client) {
    sink({Event::CouldNotProbe{ProbeSurface::Read, make_error<MessageError>(no_probe_client(client.error()))}});
  } else {
    const url::Url read_url =
        endpoints ? index_json_url(endpoints->index_root) : index_file_url(index.location, "index.json");
    probe_surface(*client, read_url, token, results, sink);
    if (endpoints && endpoints->api_root) probe_api(*client, *endpoints->api_root, token, results, sink);
  }

  // Example: a public index gives no read verdict, so a 401 from whoami alone is enough to refuse
  // the token. If both probes end without a verdict, `rejected` is empty and the login goes on.
  if (results.accepted.empty() && !results.rejected.empty())
    return std::unexpected(E(E::ValidationRejected{key, results.rejected, results.challenge_schemes}));
  // A mixed result is stored with a warning for each refusing surface. Challenge schemes are
  // collected by the read probe alone, so an API rejection carries an empty list.
  if (!results.accepted.empty())
    for (const ProbeRejection& r : results.rejected)
      sink({Event::RejectedButStored{r.surface, r.status,
                                     r.surface == ProbeSurface::Read ? results.challenge_schemes
                                                                     : std::vector<std::string>{}}});
  if (replacing) sink({Event::ReplacingExisting{key}});

  // `globs` is copied because the outcome returns it as well; the token is moved, as this is its
  // last use.
  CredentialRecord record = login_record(key, globs, std::move(token), results);
  // Replaces the record with the same key where it stands, or appends a new one, so this update
  // adds no second entry for a key. The callback moves `record` out and therefore must run at most
  // once.
  auto written = update_credential_store(store, [&](CredentialBlob& blob) {
    auto same = std::find_if(blob.credentials.begin(), blob.credentials.end(),
                             [&](const CredentialRecord& r) { return r.key == key; });
    if (same != blob.credentials.end())
      *same = std::move(record);
    else
      blob.credentials.push_back(std::move(record));
    return true;
  });
  // The backend can turn out to be absent at the write even though the read succeeded. That gives
  // the same `NotStored` outcome as above, with the globs already worked out; other store failures
  // are errors.
  if (!written) {
    if (const auto* absent = written.error().get_if<CredentialStoreError::BackendAbsent>())
      return LoginOutcome{LoginOutcome::NotStored{key, std::move(globs), absent->source.message()}};
    return std::unexpected(E(E::Store{std::move(written.error())}));
  }
  // The accepted surfaces are listed in probe order, read before API, and the list is empty when
  // the token was stored without a verdict.
  return LoginOutcome{LoginOutcome::Stored{key, std::move(globs), std::move(results.accepted)}};
}

}  // namespace kestro::remote

// The error sums of login_probe.hpp, compiled here once.
template class kestro::ErrorSum<kestro::remote::AuthenticatedDiscoveryError, kestro::remote::AuthenticatedDiscoveryVariants>;
