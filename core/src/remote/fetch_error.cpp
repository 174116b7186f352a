// The texts of a failed discovery of an index's endpoints.
#include "kestro/remote/fetch_error.hpp"

#include <fmt/format.h>

#include "kestro/utils/url_redaction.hpp"

namespace kestro::remote {

std::string DiscoveryError::text_of(const RelativeUrl& v) {
  return fmt::format("discovery document at `{}` supplied a relative URL `{}` for `{}`;\nabsolute HTTP(S) URLs are required",
                     v.url, v.value, v.field);
}
std::string DiscoveryError::text_of(const InvalidUrl& v) {
  return fmt::format("discovery document at `{}` supplied an invalid URL `{}` for `{}`:\n{}", v.url,
                     url::redact_iri_userinfo(v.value), v.field, v.source.message());
}
std::string DiscoveryError::text_of(const UnsupportedScheme& v) {
  return fmt::format(
      "discovery document at `{}` supplied a non-HTTP(S) URL `{}` for `{}`;\nonly `http` and `https` are supported",
      v.url, v.value, v.field);
}
std::string DiscoveryError::text_of(const Userinfo& v) {
  return fmt::format(
      "discovery document at `{}` supplied URL userinfo in `{}` for `{}`;\nusername and password are not allowed", v.url,
      v.value, v.field);
}
std::string DiscoveryError::text_of(const InvalidLocation& v) {
  return fmt::format("discovery document at `{}` supplied an invalid `{}`", v.url, v.field);
}

}  // namespace kestro::remote

// The error sums of fetch_error.hpp, compiled here once.
template class kestro::ErrorSum<kestro::remote::FetchJsonError, kestro::remote::FetchJsonVariants>;
template class kestro::ErrorSum<kestro::remote::DiscoveryError, kestro::remote::DiscoveryVariants>;
template class kestro::ErrorSum<kestro::remote::IndexEnvError, kestro::remote::IndexEnvVariants>;
