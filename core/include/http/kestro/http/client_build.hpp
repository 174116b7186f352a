// The two clients every request of the package manager goes through, built
// in this one place:
//
// - the shared client (`build_http_client`): index reads, downloads and
//   uploads; redirects followed up to 10 in a chain, no limit on a request
//   as a whole. A Python call or a command-line run builds one and shares
//   it among all its requests, so connections are pooled.
// - the probe client (`build_probe_http_client`): requests that must see
//   each answer as the server sent it (the login probe, the identity
//   query); a 3xx answer is handed back, and a request as a whole is given
//   30 seconds.
//
// Both send "User-Agent: kestro/0.2.1" and, unless a request sets its own,
// "Accept: */*". The process-wide setup of libcurl (with its TLS backend)
// happens once, at the first build; a later build finds it done.
#pragma once

#include <expected>
#include <string>
#include <variant>

#include "kestro/http/client.hpp"
#include "kestro/utils/error_sum.hpp"

namespace kestro::http {

// libcurl's own failure to set a client up: the reason alone.
struct ClientSetupVariants {
  struct Unavailable {
    std::string reason;
    friend bool operator==(const Unavailable&, const Unavailable&) = default;
  };
  using Sum = std::variant<Unavailable>;
};
class ClientSetupError : public ErrorSum<ClientSetupError, ClientSetupVariants> {
 public:
  using ErrorSum::ErrorSum;
  static std::string text_of(const Unavailable& v) { return v.reason; }
  static std::string debug_of(const Unavailable& v);
};

// The shared client could not be built; the cause is libcurl's failure.
struct HttpClientBuildVariants {
  struct Build {
    ClientSetupError inner;
    friend bool operator==(const Build&, const Build&) = default;
  };
  using Sum = std::variant<Build>;
};
class HttpClientBuildError : public ErrorSum<HttpClientBuildError, HttpClientBuildVariants> {
 public:
  using ErrorSum::ErrorSum;
  static std::string text_of(const Build& v);
  static std::string debug_of(const Build& v);
  static const Error* cause_of(const Build& v) { return &v.inner; }
};

std::expected<Client, HttpClientBuildError> build_http_client();
std::expected<Client, ClientSetupError> build_probe_http_client();

}  // namespace kestro::http

// Compiled once, in client_build.cpp.
extern template class kestro::ErrorSum<kestro::http::ClientSetupError, kestro::http::ClientSetupVariants>;
extern template class kestro::ErrorSum<kestro::http::HttpClientBuildError, kestro::http::HttpClientBuildVariants>;
