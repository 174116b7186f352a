/*
 * Turns a file path into a `file:` IRI by making it canonical, escaping each component and parsing
 * the result. Failures that depend on the path come back as `FileIriError`, while a call without
 * any input or an unparsable result throws `InternalError`.
 */
#include "kestro/utils/file_iri.hpp"

#include <utility>

#include <fmt/format.h>

#include "kestro/utils/fs.hpp"
#include "kestro/utils/text.hpp"
#include "kestro/utils/url.hpp"

namespace kestro {

std::string FileIriError::text_of(const UnsupportedPath& v) {
  return fmt::format("unsupported path type of `{}`", display_path(v.path));
}

std::string FileIriError::debug_of(const UnsupportedPath& v) {
  return fmt::format("UnsupportedPath({})", debug_quote(display_path(v.path)));
}

std::optional<std::string> file_url_text(const fs::path& path) {
  if (!path.is_absolute()) return std::nullopt;
  std::string out = "file://";
  bool any = false;
  for (const auto& component : path.relative_path()) {
    // A trailing separator shows up as an empty last component.
    if (component.empty()) continue;
    out += '/';
    url::percent_encode_into(out, component.native(), url::EncodeSet::PathSegment);
    any = true;
  }
  if (!any) out += '/';
  return out;
}

std::expected<iri::Iri, FileIriError> path_to_file_iri(std::optional<iri::Iri> iri,
                                                       std::optional<fs::path> path) {
  // A given IRI wins over a path and is returned without touching the file system.
  if (iri) return std::move(*iri);
  if (!path) throw InternalError("path_to_file_iri: neither an IRI nor a path was given");
  auto canonical = canonicalize_utf8_path(*path);
  if (!canonical) return std::unexpected(FileIriError(FileIriError::Canonicalize{std::move(canonical.error())}));
  auto text = file_url_text(*canonical);
  // The error carries the path as the caller gave it, not the canonical one.
  if (!text) return std::unexpected(FileIriError(FileIriError::UnsupportedPath{std::move(*path)}));
  auto parsed = iri::Iri::parse(*text);
  if (!parsed) throw InternalError("BUG: file URL from path is invalid IRI");
  return std::move(*parsed);
}

}  // namespace kestro

// The error sums of file_iri.hpp, compiled here once.
template class kestro::ErrorSum<kestro::FileIriError, kestro::FileIriVariants>;
