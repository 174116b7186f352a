/*
 * Turns a CI job's OIDC identity into a publish credential, so that no stored token is needed.
 * Detection copies three environment variables, the choice step reduces them to one provider or
 * none, and acquisition turns that provider into a credential. A GitHub job needs an extra request
 * to obtain its identity token, while a GitLab job already has it in the environment; either one
 * is then posted to the exchange endpoint under the API root. Both responses are handled alike:
 * read the body under a size limit, check the status, then take one string member.
 */
#include "kestro/commands/publish/trusted_publishing.hpp"

#include <cstdlib>

#include <fmt/format.h>

#include "kestro/commands/publish/upload.hpp"
#include "kestro/http/body_limits.hpp"
#include "kestro/utils/json_reader.hpp"
#include "kestro/utils/json_writer.hpp"
#include "kestro/utils/log.hpp"
#include "kestro/utils/log_targets.hpp"
#include "kestro/utils/text.hpp"

namespace kestro::commands {

namespace {

constexpr std::string_view kRequestToken = "ACTIONS_ID_TOKEN_REQUEST_TOKEN";
constexpr std::string_view kRequestUrl = "ACTIONS_ID_TOKEN_REQUEST_URL";
constexpr std::string_view kGitlabToken = "GITLAB_OIDC_TOKEN";

constexpr std::string_view kGithubWhat = "GitHub OIDC token response";
constexpr std::string_view kExchangeWhat = "Kestro trusted publishing token exchange response";

// Unset, empty and non-UTF-8 values all count as absent, so the provider choice only has to test
// for presence.
std::optional<std::string> variable(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (!value || !*value || !is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

// The non-empty string member `member` of a JSON object body, unchanged.
std::expected<std::string, PublishError> token_member(std::string_view body, std::string_view member,
                                                      std::string_view what) {
  auto value = json::parse_document<json::Value>(body, [](json::Reader& r) { return r.read_value(); });
  if (!value)
    return std::unexpected(
        PublishError(PublishError::MalformedTrustedPublishingResponse{std::string(what), std::move(value.error())}));
  const auto* object = std::get_if<json::Object>(&value->v);
  // Duplicates are refused before the lookup; otherwise the token used would depend on which of
  // the two `find` returns.
  if (object && object->count(member) > 1)
    return std::unexpected(PublishError(PublishError::MalformedTrustedPublishingResponse{
        std::string(what), json::JsonError(fmt::format("duplicate field `{}`", member))}));
  // A body that is not an object, an absent member, a non-string and an empty string all end in
  // the same missing-field error.
  const json::Value* found = object ? object->find(member) : nullptr;
  const auto* text = found ? std::get_if<std::string>(&found->v) : nullptr;
  if (!text || text->empty())
    return std::unexpected(
        PublishError(PublishError::MissingTrustedPublishingField{std::string(what), std::string(member)}));
  return *text;
}

// The GitHub identity token: GET of the request URL with `audience=kestro`
// appended to its query, authorised by the request token.
std::expected<std::string, PublishError> github_identity_token(const OidcProvider::Github& github,
                                                               const http::Client& client) {
  auto parsed = url::Url::parse(github.request_url);
  if (!parsed)
    return std::unexpected(PublishError(PublishError::InvalidGithubTokenRequestUrl{std::move(parsed.error())}));
  std::string href = parsed->href();
  std::string fragment;
  // The new parameter belongs before the fragment, so the fragment is cut off here and put back
  // after it. The extra 1 is the `#`: for `/t?a=1#x` two characters go, leaving `/t?a=1`.
  if (auto f = parsed->fragment()) {
    href.resize(href.size() - f->size() - 1);
    fragment = "#" + std::string(*f);
  }
  const auto query = parsed->query();
  // An empty query already ends in `?` and needs no separator. So `/t` and `/t?` both give
  // `/t?audience=kestro`, and `/t?a=1` gives `/t?a=1&audience=kestro`.
  href += !query ? "?" : query->empty() ? "" : "&";
  href += "audience=kestro" + fragment;
  auto target = url::Url::parse(href);
  if (!target)
    return std::unexpected(PublishError(PublishError::InvalidGithubTokenRequestUrl{std::move(target.error())}));
  http::PreparedRequest request = client.get(*target);
  request.header("Authorization", "bearer " + github.request_token, true);
  auto response = std::move(request).send();
  if (!response)
    return std::unexpected(
        PublishError(PublishError::TrustedPublishingRequest{"GitHub OIDC token request", std::move(response.error())}));
  // Read before the status is looked at, so a failed read is reported as such even when the status
  // is an error too.
  auto body = response->read_body(http::kPublishResponseBodyLimit);
  if (!body)
    return std::unexpected(
        PublishError(PublishError::TrustedPublishingRead{std::string(kGithubWhat), std::move(body.error())}));
  if (response->status() < 200 || response->status() > 299)
    return std::unexpected(PublishError(PublishError::OidcTokenStatus{"github", response->status()}));
  return token_member(*body, "value", kGithubWhat);
}

}  // namespace

// The provider is treated as one of two: whatever is not Github is named gitlab, and acquisition
// relies on the same split.
std::string_view OidcProvider::name() const { return std::holds_alternative<Github>(kind) ? "github" : "gitlab"; }

TrustedPublishingEnvironment detect_trusted_publishing_provider() {
  // The values are matched to the fields by position. All three have the same type, so a swapped
  // order would still compile.
  return {variable(kRequestToken), variable(kRequestUrl), variable(kGitlabToken)};
}

// A complete GitHub pair beside a GitLab token is ambiguous and fails in every mode. Half a GitHub
// pair does not count as GitHub: with only the request URL and a GitLab token set, GitLab is
// chosen.
std::expected<std::optional<OidcProvider>, PublishError> choose_trusted_publishing_provider(
    const TrustedPublishingEnvironment& environment, TrustedPublishingMode mode) {
  const auto& token = environment.actions_request_token;
  const auto& url = environment.actions_request_url;
  const auto& gitlab = environment.gitlab_oidc_token;
  if (token && url) {
    if (gitlab) return std::unexpected(PublishError(PublishError::MultipleTrustedPublishingEnvironments{}));
    return OidcProvider{OidcProvider::Github{*token, *url}};
  }
  if (gitlab) return OidcProvider{OidcProvider::Gitlab{*gitlab}};
  // Outside Always, finding no usable provider is a success holding an empty optional, even when
  // half of the GitHub pair is set. Callers must tell that apart from an error.
  if (mode != TrustedPublishingMode::Always) return std::nullopt;
  if (!token && !url) return std::unexpected(PublishError(PublishError::NoTrustedPublishingEnvironment{}));
  // Exactly one of the two variables is set here, and the other is reported: with only the token
  // present, the error names the URL variable.
  return std::unexpected(PublishError(PublishError::TrustedPublishingEnvironmentIncomplete{
      "github", {std::string(token ? kRequestUrl : kRequestToken)}}));
}

std::expected<PublishCredential, PublishError> acquire_trusted_publishing_token(const OidcProvider& provider,
                                                                                      const url::Url& api_root,
                                                                                      const http::Client& client) {
  log::debug(log::targets::kPublishCommand, "trusted publishing: using {}", provider.name());
  std::string identity;
  if (const auto* github = std::get_if<OidcProvider::Github>(&provider.kind)) {
    auto fetched = github_identity_token(*github, client);
    if (!fetched) return std::unexpected(std::move(fetched.error()));
    identity = std::move(*fetched);
  } else {
    identity = std::get<OidcProvider::Gitlab>(provider.kind).oidc_token;
  }

  // Resolves like the upload URL: after a trailing `/`, else beside the last segment.
  const url::Url exchange = *api_root.join("v1/oidc/token");
  // Going through the writer keeps the body valid JSON whatever characters the identity token
  // contains.
  json::Writer body;
  body.begin_object();
  body.member("token", identity);
  body.end_object();
  http::PreparedRequest request = client.post(exchange);
  request.header("Content-Type", "application/json").body(http::SharedBytes::copy_of(body.take()));
  auto response = std::move(request).send();
  if (!response)
    return std::unexpected(PublishError(PublishError::TrustedPublishingRequest{
        "Kestro trusted publishing token exchange", std::move(response.error())}));
  // The body is needed before the status check, since a refused exchange quotes the server's
  // message from it.
  auto answer = response->read_body(http::kPublishResponseBodyLimit);
  if (!answer)
    return std::unexpected(
        PublishError(PublishError::TrustedPublishingRead{std::string(kExchangeWhat), std::move(answer.error())}));
  if (response->status() < 200 || response->status() > 299)
    return std::unexpected(PublishError(PublishError::TokenExchangeStatus{
        url::display_url(exchange), extract_error_message(*answer), response->status()}));
  auto token = token_member(*answer, "token", kExchangeWhat);
  if (!token) return std::unexpected(std::move(token.error()));
  // The source recorded here decides how `publish_upload` later reports a 401 or 403.
  return PublishCredential{std::move(*token), PublishCredentialSource{PublishCredentialSource::TrustedPublishing{}}};
}

}  // namespace kestro::commands
