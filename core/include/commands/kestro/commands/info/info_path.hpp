// The info command for a project named by a path: a source directory, or a
// regular file taken as a KPAR archive.
#pragma once

#include "kestro/commands/namespace.hpp"

#include <expected>
#include <string>

#include "kestro/commands/info/info_path_error.hpp"
#include "kestro/model/records.hpp"
#include "kestro/project/local_kpar.hpp"

namespace kestro::commands {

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
