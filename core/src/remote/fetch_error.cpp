// The texts of a failed JSON fetch, of a failed discovery of an index's
// endpoints and of a failed read of a project's index entries.
#include "kestro/remote/fetch_error.hpp"

#include <fmt/format.h>

#include "kestro/http/http_error_diagnostic.hpp"
#include "kestro/utils/http_status.hpp"
#include "kestro/utils/text.hpp"
#include "kestro/utils/url_redaction.hpp"

namespace kestro::remote {

// Returns a HintedText where the other texts here are plain strings: `shown_failure` words the
// transport error after the prefix given to it, and any hints can travel with the text.
HintedText FetchJsonError::text_of(const Request& v) {
  return http::shown_failure(v.source, fmt::format("HTTP request to `{}` failed: ", v.url));
}
std::string FetchJsonError::text_of(const BadHttpStatus& v) {
  return fmt::format("HTTP request to `{}` returned status {}", v.url, http_status_text(v.status));
}
// The status line had arrived but the body could not be read to its end, unlike a Request failure.
// `fetch_json_error` has already put the URL into its display form.
std::string FetchJsonError::text_of(const Body& v) {
  return fmt::format("failed to read HTTP response body from `{}`: {}", v.url, v.source.message());
}
std::string FetchJsonError::text_of(const JsonParse& v) {
  return fmt::format("failed to parse JSON from `{}`: {}", v.url, v.source.message());
}
// The values of a `versions.json` entry are the index's: shown escaped, line
// feeds included, inside the line of ours.
std::string IndexEnvError::text_of(const InvalidVersionEntry& v) {
  return fmt::format("versions.json at `{}` has entry for version `{}` with malformed `{}` = `{}` (expected `sha256:<64-hex>`)",
                     v.url, escape_controls(v.version), v.field, escape_controls(v.value));
}
// The value isn't a parsed version, so it is escaped like any other text of the index, and the
// parser's reason follows it.
std::string IndexEnvError::text_of(const InvalidSemverVersion& v) {
  return fmt::format("versions.json at `{}` has entry with non-semver version `{}`: {}", v.url,
                     escape_controls(v.value), v.source.message());
}
// Build metadata is the part after `+`, as in `1.2.0+linux`. Semver precedence ignores it, so
// `1.2.0+a` and `1.2.0+b` would have no order between them.
std::string IndexEnvError::text_of(const VersionHasBuildMetadata& v) {
  return fmt::format(
      "versions.json at `{}` has entry with version `{}` carrying build metadata; build metadata is not permitted in "
      "index-advertised versions",
      v.url, escape_controls(v.value));
}
// Names the neighbours in the order the file gives them. With `1.2.0` listed before `1.10.0`,
// `prev` is `1.2.0` and `curr` is `1.10.0`: semver compares the parts as numbers, so 10 should
// come before 2.
std::string IndexEnvError::text_of(const VersionsOutOfOrder& v) {
  return fmt::format("versions.json at `{}` is not in descending semver precedence: `{}` precedes `{}` in wire order",
                     v.url, v.prev, v.curr);
}
// Here `versions.json` was read and lacks the version; ProjectNotInIndex is for the file itself
// being absent, and VersionRemoved for a version that is listed but marked as withdrawn.
std::string IndexEnvError::text_of(const VersionNotInIndex& v) {
  return fmt::format("versions.json at `{}` does not list version `{}`", v.url, v.version);
}
std::string IndexEnvError::text_of(const ProjectNotInIndex& v) {
  return fmt::format("project `{}` is not in this index (versions.json at `{}` returned 404)", v.iri, v.url);
}
std::string IndexEnvError::text_of(const VersionRemoved& v) {
  return fmt::format("version `{}` of `{}` was removed upstream (versions.json at `{}` marks it `status: \"removed\"`)",
                     v.version, v.iri, v.url);
}
std::string IndexEnvError::text_of(const DuplicateVersion& v) {
  return fmt::format("versions.json at `{}` lists version `{}` more than once", v.url, v.version);
}
std::string DiscoveryError::text_of(const RelativeUrl& v) {
  return fmt::format("discovery document at `{}` supplied a relative URL `{}` for `{}`;\nabsolute HTTP(S) URLs are required",
                     v.url, v.value, v.field);
}
// The value is the document's raw text, which did not parse, so there is no URL object to take a
// display form from. Any userinfo is therefore redacted on the text itself.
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
// The location parser's reason is left out of this text; `resolve_index_endpoints` stores it in
// the error beside the URL and the field.
std::string DiscoveryError::text_of(const InvalidLocation& v) {
  return fmt::format("discovery document at `{}` supplied an invalid `{}`", v.url, v.field);
}

}  // namespace kestro::remote

// The error sums of fetch_error.hpp, compiled here once.
template class kestro::ErrorSum<kestro::remote::FetchJsonError, kestro::remote::FetchJsonVariants>;
// These definitions stand outside `kestro::remote` because a template must be explicitly
// instantiated from a namespace that encloses its own, here `kestro`. Each may appear only once in
// the whole program.
template class kestro::ErrorSum<kestro::remote::DiscoveryError, kestro::remote::DiscoveryVariants>;
template class kestro::ErrorSum<kestro::remote::IndexEnvError, kestro::remote::IndexEnvVariants>;
