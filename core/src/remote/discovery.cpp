// Discovery of an index's endpoints and the shared JSON GET of index files.
#include "kestro/remote/discovery.hpp"

#include "kestro/utils/log.hpp"
#include "kestro/utils/log_targets.hpp"

namespace kestro::remote {

using index::check_http_url_userinfo;
using index::display_index_location;
using index::HttpUrlUserinfo;
using index::index_file_url;
using index::IndexLocation;
using index::parse_index_location;

// Takes the failure by value so that the visitor can move the underlying error out of whichever
// alternative it holds. The last branch takes whatever is neither Request nor Body, so a further
// kind of failure would need a branch of its own before it.
FetchJsonError fetch_json_error(auth::JsonReadFailure failure, const url::Url& url) {
  using R = auth::JsonReadFailure;
  std::string shown = kestro::url::display_url(url);
  return std::visit(
      [&](auto& v) -> FetchJsonError {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, R::Request>)
          return FetchJsonError::Request{std::move(shown), std::move(v.err)};
        else if constexpr (std::is_same_v<V, R::Body>)
          return FetchJsonError::Body{std::move(shown), std::move(v.err)};
        else
          return FetchJsonError::JsonParse{std::move(shown), std::move(v.err)};
      },
      failure.kind);
}

namespace {

using Fail = std::unexpected<DiscoveryError>;

void log_endpoints(const IndexEndpoints& endpoints) {
  // Leaves before the root's display text is built, so that a run without debug logging doesn't
  // pay for it.
  if (!log::enabled(log::Level::Debug, log::targets::kDiscovery)) return;
  std::string root = display_index_location(endpoints.index_root);
  if (endpoints.api_root)
    log::debug(log::targets::kDiscovery, "resolved index endpoints: index_root `{}`, api_root `{}`", root,
               endpoints.api_root->href());
  else
    log::debug(log::targets::kDiscovery, "resolved index endpoints: index_root `{}`, no api_root (read-only index)",
               root);
}

// Steps shared by both discoveries once the answer is in.
std::expected<IndexEndpoints, DiscoveryError> finish_discovery(auth::SendResult result, const url::Url& document_url,
                                                              IndexLocation location, FetchMode mode) {
  // The result has two layers: an outer error when the fetch failed, and an inner optional that is
  // empty when the answer brought no document. The outer one must be checked first.
  auto raw = index_json_answer<model::IndexConfigRaw>(std::move(result), document_url, model::parse_index_config, mode);
  if (!raw) return Fail(DiscoveryError::Fetch{std::move(raw.error())});
  // Without a document the location the caller gave is itself the index root, and there is no API
  // root.
  if (!*raw) {
    IndexEndpoints endpoints{std::move(location), std::nullopt};
    log_endpoints(endpoints);
    return endpoints;
  }
  return resolve_index_endpoints(std::move(**raw), document_url, std::move(location));
}

}  // namespace

// Both fields of the document are optional. With only `api_root` set, the index root stays the
// `location` passed in; with only `index_root` set, that value replaces `location` and the API
// root stays empty. The index root is checked first, so when both are bad only its error is
// reported.
std::expected<IndexEndpoints, DiscoveryError> resolve_index_endpoints(model::IndexConfigRaw raw,
                                                                      const url::Url& document_url,
                                                                      IndexLocation location) {
  const std::string& doc = document_url.href();
  if (raw.index_root) {
    auto parsed = parse_index_location(*raw.index_root);
    if (!parsed) return Fail(DiscoveryError::InvalidLocation{doc, "index_root", std::move(parsed.error())});
    location = std::move(*parsed);
  }
  std::optional<url::Url> api_root;
  if (raw.api_root) {
    const std::string field = "api_root";
    auto parsed = url::Url::parse(*raw.api_root);
    if (!parsed) {
      // No base is given to the parser, so a value such as `api/v1` fails for lack of one. It gets
      // an error of its own, apart from text that is malformed as a URL.
      if (parsed.error().is_relative_without_base())
        return Fail(DiscoveryError::RelativeUrl{doc, field, *raw.api_root});
      return Fail(DiscoveryError::InvalidUrl{doc, field, *raw.api_root, parsed.error()});
    }
    // Only a plain HTTP(S) URL goes on from here; the other two outcomes return, so `api_root` is
    // never set from them.
    switch (check_http_url_userinfo(*parsed)) {
      case HttpUrlUserinfo::NotHttp: return Fail(DiscoveryError::UnsupportedScheme{doc, field, parsed->href()});
      case HttpUrlUserinfo::HasUserinfo: return Fail(DiscoveryError::Userinfo{doc, field, parsed->href()});
      case HttpUrlUserinfo::Plain: break;
    }
    // Resolving `x` against `/api` replaces the last segment and gives `/x`, while against `/api/`
    // it gives `/api/x`. The slash keeps the root's own last segment.
    parsed->ensure_trailing_slash();
    api_root = std::move(*parsed);
  }
  IndexEndpoints endpoints{std::move(location), std::move(api_root)};
  log_endpoints(endpoints);
  return endpoints;
}

std::expected<IndexEndpoints, DiscoveryError> discover_index_endpoints(const http::Client& client,
                                                                       const auth::AuthPolicy& policy,
                                                                       const IndexLocation& location) {
  url::Url document_url = index_file_url(location, kDiscoveryFile);
  // A missing document is allowed here, so an index that publishes none still resolves, with
  // `location` as its root.
  return finish_discovery(auth::send_with_credentials(policy, auth::RequestVariant::JsonDocument, document_url, client),
                          document_url, location, FetchMode::AllowMissing);
}

std::expected<IndexEndpoints, DiscoveryError> discover_index_endpoints_unauthenticated(
    const http::Client& client, const IndexLocation& location, bool require_document) {
  // The document's URL is derived from `location` alone; an `index_root` found in the document
  // doesn't lead to a second discovery there.
  url::Url document_url = index_file_url(location, kDiscoveryFile);
  auth::RequestFactory factory{auth::RequestVariant::JsonDocument, document_url};
  return finish_discovery(auth::send_unauthenticated(factory(client), factory), document_url, location,
                          require_document ? FetchMode::RequirePresent : FetchMode::AllowMissing);
}

}  // namespace kestro::remote
