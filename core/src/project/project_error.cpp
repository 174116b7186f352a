/*
 * Renders the failures of reading and writing projects and converts them between the error sums of
 * the different project kinds. Each shape has its fields formatted once as a sentence for users
 * (text_of) and, for those handled here, once as a structured debug form (debug_of). The
 * conversions at the end turn archive and source-directory errors into LocalPathProjectError, and
 * failures that make no sense for the caller become Other through unexpected_internal.
 */
#include "kestro/project/project_error.hpp"

#include <fmt/format.h>

#include "kestro/utils/text.hpp"

namespace kestro::project {

// Only the message survives: the variant and fields of `err` are flattened into the text, so
// callers can no longer tell which error it was.
ProjectErrorShapes::Other unexpected_internal(const Error& err) {
  return {fmt::format("unexpected internal error: {}", err.message())};
}

std::string ProjectErrorShapes::text_of(const MissingMeta&) { return "project is missing metadata file `.meta.json`"; }
// Covers either file or both being absent, without telling which; the two neighbouring shapes name
// the single missing file.
std::string ProjectErrorShapes::text_of(const MissingInfoMeta&) {
  return "project is missing `.project.json` and/or `.meta.json` files";
}
std::string ProjectErrorShapes::text_of(const MissingInfo&) {
  return "project is missing project information file `.project.json`";
}
std::string ProjectErrorShapes::text_of(const Deserialize& v) {
  // `err` is not necessarily a syntax error: the record reader also reports a failed read of the
  // document's bytes through this shape, wrapped as a JsonError.
  return fmt::format("project deserialization error: failed to deserialize `{}`: {}", v.file, v.err.message());
}
std::string ProjectErrorShapes::text_of(const Serialize& v) {
  // The context already ends with the quoted target path when write_record_file builds it, so no
  // path is added here.
  return fmt::format("project serialization error: {}: {}", v.context, v.err.message());
}
std::string ProjectErrorShapes::text_of(const ImpossibleRelativePath& v) {
  // The literal contains a line break and eight spaces of indentation, and the nested message
  // starts on a line of its own. Changing this whitespace changes what users see.
  return "cannot construct a relative path from the workspace/project\n        directory to one of its "
         "dependencies' directory:\n" +
         v.err.message();
}
std::string ProjectErrorShapes::text_of(const PublisherMismatch& v) {
  return fmt::format("project publisher `{}` does not match expected `{}`", v.actual.value_or("<none>"),
                     v.expected.value_or("<none>"));
}
std::string ProjectErrorShapes::text_of(const NameMismatch& v) {
  return fmt::format("project name `{}` does not match expected `{}`", v.actual, v.expected);
}
std::string ProjectErrorShapes::text_of(const NotFound& v) { return fmt::format("path `{}` not found", v.path); }
std::string ProjectErrorShapes::text_of(const OutsideProject& v) {
  // When the record reader raises this, `path` is the document's name, such as `.meta.json`, and
  // `target` is where its links lead.
  return fmt::format("path `{}`\n  leads outside the project directory, to `{}`", v.path, v.target);
}
std::string ProjectErrorShapes::text_of(const DigestMismatch& v) {
  // The sentence puts the computed digest before the expected one, while the debug form below
  // lists them the other way round. The arguments are matched by position, so a swap would still
  // compile and print the wrong claim.
  return fmt::format("kpar at `{}` has sha256 `{}` but the expected digest was `{}`", v.location, v.computed,
                     v.expected);
}
std::string ProjectErrorShapes::text_of(const SizeMismatch& v) {
  return fmt::format("kpar at `{}` has size {} bytes but the expected size was {} bytes", v.location, v.actual,
                     v.expected);
}
std::string ProjectErrorShapes::text_of(const EmptyKpar& v) {
  return fmt::format("kpar at `{}` is an empty file", v.location);
}
// Kept apart from NotFound: an in-memory project returns this one when the requested path is not a
// key of its file map.
std::string ProjectErrorShapes::text_of(const FileNotFound& v) {
  return fmt::format("project read error: file `{}` not found", v.path);
}
std::string ProjectErrorShapes::text_of(const IoRead& v) { return "failed to read from reader: " + v.err.message(); }

std::string ProjectErrorShapes::debug_of(const AlreadyExists& v) {
  // `text` is a whole sentence chosen by the writer for the document concerned, not a path.
  return fmt::format("AlreadyExists({})", debug_quote(v.text));
}
std::string ProjectErrorShapes::debug_of(const Deserialize& v) {
  // The printed labels differ from the member names: `path` shows `file` here, and `msg` shows
  // `context` in the Serialize form below.
  return fmt::format("Deserialize(ProjectDeserializationError {{ path: {}, err: {} }})", debug_quote(v.file),
                     v.err.debug());
}
std::string ProjectErrorShapes::debug_of(const Serialize& v) {
  return fmt::format("Serialize(ProjectSerializationError {{ msg: {}, err: {} }})", debug_quote(v.context),
                     v.err.debug());
}
std::string ProjectErrorShapes::debug_of(const PublisherMismatch& v) {
  return fmt::format("PublisherMismatch {{ expected: {}, actual: {} }}", debug_option(v.expected),
                     debug_option(v.actual));
}
std::string ProjectErrorShapes::debug_of(const NameMismatch& v) {
  return fmt::format("NameMismatch {{ expected: {}, actual: {} }}", debug_quote(v.expected), debug_quote(v.actual));
}
std::string ProjectErrorShapes::debug_of(const NotFound& v) { return fmt::format("NotFound({})", debug_quote(v.path)); }
std::string ProjectErrorShapes::debug_of(const OutsideProject& v) {
  return fmt::format("OutsideProject {{ path: {}, target: {} }}", debug_quote(v.path), debug_quote(v.target));
}
std::string ProjectErrorShapes::debug_of(const DigestMismatch& v) {
  return fmt::format("DigestMismatch {{ path: {}, expected: {}, computed: {} }}", debug_quote(v.location),
                     debug_quote(v.expected), debug_quote(v.computed));
}
std::string ProjectErrorShapes::debug_of(const SizeMismatch& v) {
  // Sizes are numbers and are printed bare; only the location is quoted.
  return fmt::format("SizeMismatch {{ path: {}, expected: {}, actual: {} }}", debug_quote(v.location), v.expected,
                     v.actual);
}
std::string ProjectErrorShapes::debug_of(const EmptyKpar& v) {
  return fmt::format("EmptyKpar {{ path: {} }}", debug_quote(v.location));
}
std::string ProjectErrorShapes::debug_of(const FileNotFound& v) {
  return fmt::format("FileNotFound({})", debug_quote(v.path));
}
std::string ProjectErrorShapes::debug_of(const Other& v) { return fmt::format("Other({})", debug_quote(v.text)); }

LocalPathProjectError LocalPathProjectError::from_kpar(const LocalKparError& err) {
  return convert_project_error<LocalPathProjectError>(err);
}

// Narrows an error met while reading a source project. `err` is taken by value because the
// fallback at the end moves it; the earlier branches copy out of it or only read its message.
LocalPathProjectError LocalPathProjectError::from_src_read(LocalSrcError err) {
  // Deserialize and Path are carried over with their own fields, ahead of the general from_src
  // conversion.
  if (const auto* v = err.get_if<Deserialize>()) return *v;
  if (const auto* v = err.get_if<Path>()) return *v;
  // AlreadyExists comes from writing a record without overwrite, so on a read it is reported as an
  // internal error.
  if (err.holds<AlreadyExists>()) return unexpected_internal(err);
  return from_src(std::move(err));
}

}  // namespace kestro::project

// The error sums of project_error.hpp, compiled here once.
template class kestro::ErrorSum<kestro::project::LocalSrcError, kestro::project::LocalSrcVariants>;
template class kestro::ErrorSum<kestro::project::LocalKparError, kestro::project::LocalKparVariants>;
template class kestro::ErrorSum<kestro::project::InMemoryProjectError, kestro::project::InMemoryProjectVariants>;
template class kestro::ErrorSum<kestro::project::LocalPathProjectError, kestro::project::LocalPathProjectVariants>;
