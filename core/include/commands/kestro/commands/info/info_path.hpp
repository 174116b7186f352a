// The info command for a project named by a path: a source directory, or a
// regular file taken as a KPAR archive.
#pragma once

#include "kestro/commands/namespace.hpp"

#include <expected>
#include <string>
#include <variant>

#include "kestro/commands/command_error.hpp"
#include "kestro/model/records.hpp"
#include "kestro/project/local_kpar.hpp"
#include "kestro/utils/error_sum.hpp"
#include "kestro/utils/fs_error.hpp"

namespace kestro::commands {

// Why a project named by a path could not be opened or described. Each is
// shown as it is, with its causes.
struct InfoPathVariants {
  struct Metadata { FsIoError err; };
  struct Locate { ProjectLocatorError err; };
  using Sum = std::variant<Metadata, Locate>;
};
class InfoPathError : public ErrorSum<InfoPathError, InfoPathVariants> {
 public:
  using ErrorSum::ErrorSum;
  static std::string text_of(const Metadata& v) { return v.err.message(); }
  static std::string text_of(const Locate& v) { return v.err.message(); }
  static const Error* cause_of(const Metadata& v) { return v.err.cause(); }
  static const Error* cause_of(const Locate& v) { return v.err.cause(); }
};

// The project at `path`, not opened yet: a directory, or a regular file
// taken as a KPAR archive. A path whose metadata cannot be read is Metadata
// ("failed to get metadata for"); anything else (a pipe, a socket) is
// NoResolve naming the path.
std::expected<project::LocalPathProject::Kind, InfoPathError> open_local_project(const std::string& path);

// The information record of the project at `path`, both records being
// required; a project with one record missing, or none, or unreadable, is
// InvalidProject naming the path as its IRI, the reason as its cause.
std::expected<model::InterchangeProjectInfoRaw, InfoPathError> command_info_path(const std::string& path);

}  // namespace kestro::commands

// Compiled once, in info_path.cpp.
extern template class kestro::ErrorSum<kestro::commands::InfoPathError, kestro::commands::InfoPathVariants>;
