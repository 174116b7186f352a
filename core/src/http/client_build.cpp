/*
 * Builds HTTP clients from a set of options and reports a failed global setup of the HTTP library
 * as an error value. Both public builders go through one helper, which checks the global setup
 * first and fills in the defaults after it. They differ in the options they pass and in the error
 * type they return.
 */
#include "kestro/http/client_build.hpp"

#include <chrono>

#include <fmt/format.h>

#include "kestro/utils/text.hpp"

namespace kestro::http {

namespace {

constexpr std::chrono::seconds kProbeTimeout{30};

std::expected<Client, ClientSetupError> build(ClientOptions options) {
  // The check comes before any client is made, so a failed setup gives the caller its reason and
  // no half-made Client.
  if (auto failure = global_setup_failure()) return std::unexpected(ClientSetupError::Unavailable{std::move(*failure)});
  return Client(apply_client_defaults(std::move(options)));
}

}  // namespace

std::string ClientSetupError::debug_of(const Unavailable& v) {
  return fmt::format("Unavailable {{ reason: {} }}", debug_quote(v.reason));
}

std::string HttpClientBuildError::text_of(const Build& v) {
  std::string text = "failed to build the HTTP client (libcurl): " + v.inner.message();
  // The second line appears only when the inner error has a cause, so the text is one or two parts
  // long.
  if (const Error* cause = v.inner.cause()) text += "\ncaused by: " + cause->message();
  return text;
}
std::string HttpClientBuildError::debug_of(const Build& v) { return fmt::format("Build({})", v.inner.debug()); }

std::expected<Client, HttpClientBuildError> build_http_client() {
  auto client = build(ClientOptions{});
  if (!client) return std::unexpected(HttpClientBuildError::Build{std::move(client.error())});
  return std::move(*client);
}

std::expected<Client, ClientSetupError> build_probe_http_client() {
  ClientOptions options;
  options.redirects = RedirectPolicy::Never;
  options.total_timeout = std::chrono::duration_cast<std::chrono::milliseconds>(kProbeTimeout);
  return build(std::move(options));
}

}  // namespace kestro::http

// The error sums of client_build.hpp, compiled here once.
template class kestro::ErrorSum<kestro::http::ClientSetupError, kestro::http::ClientSetupVariants>;
template class kestro::ErrorSum<kestro::http::HttpClientBuildError, kestro::http::HttpClientBuildVariants>;
