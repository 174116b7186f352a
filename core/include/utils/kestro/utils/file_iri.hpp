// The `file://` IRI of a local path: how `add --path` and `remove --path`
// name the project they record.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "kestro/utils/error_sum.hpp"
#include "kestro/utils/fs_error.hpp"
#include "kestro/utils/iri.hpp"

namespace kestro {

struct FileIriVariants {
  // The path could not be resolved (missing, unreadable, not UTF-8).
  struct Canonicalize { FsIoError io; };
  // The resolved path cannot be written as a file URL (not absolute).
  struct UnsupportedPath { fs::path path; };
  using Sum = std::variant<Canonicalize, UnsupportedPath>;
};
class FileIriError : public ErrorSum<FileIriError, FileIriVariants> {
 public:
  using ErrorSum::ErrorSum;
  static std::string text_of(const Canonicalize& v) { return v.io.message(); }
  static std::string text_of(const UnsupportedPath& v);
  static std::string debug_of(const Canonicalize& v) { return "Canonicalize(" + v.io.debug() + ")"; }
  static std::string debug_of(const UnsupportedPath& v);
};

// "file://" then each component of the absolute `path` as a percent-encoded
// URL path segment after a "/" (the root alone is "file:///"); nullopt when
// the path is not absolute. Nothing touches the file system.
std::optional<std::string> file_url_text(const fs::path& path);

// `iri` unchanged when given (the path is then not looked at); else the file
// IRI of `path` resolved through the file system (symbolic links, `.` and
// `..`), which must exist. Exactly one of the two is given: both absent is
// an InternalError.
std::expected<iri::Iri, FileIriError> path_to_file_iri(std::optional<iri::Iri> iri,
                                                       std::optional<fs::path> path);

}  // namespace kestro

// Compiled once, in file_iri.cpp.
extern template class kestro::ErrorSum<kestro::FileIriError, kestro::FileIriVariants>;
