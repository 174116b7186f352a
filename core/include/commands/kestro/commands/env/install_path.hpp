// Installing the project found at a local path (a source directory or a KPAR
// archive) into a local environment under a given IRI: the one road the
// command line's `env install --path` and the Python `do_env_install_path_py`
// take. Where the two front ends differ (the path recorded, the records read,
// the wording of their failures) the request names it.
#pragma once

#include "kestro/commands/namespace.hpp"

#include <expected>
#include <optional>
#include <string>
#include <variant>

#include "kestro/commands/env/install_path_error.hpp"
#include "kestro/env/install.hpp"
#include "kestro/env/local_directory.hpp"
#include "kestro/project/local_kpar.hpp"
#include "kestro/project/project_error.hpp"
#include "kestro/utils/error_sum.hpp"
#include "kestro/utils/fs_error.hpp"

namespace kestro::commands {

// The project at `path` by what the path names (links followed): a source
// directory or a KPAR archive, named by `path` as typed when the style keeps
// it.
std::expected<project::LocalPathProject, EnvInstallPathError> open_path_project(const std::string& path,
                                                                                PathInstallStyle style);

struct EnvInstallPathRequest {
  env::LocalDirectoryEnv& env;
  std::string iri;
  // Compared as text with the project's `version` when given.
  std::optional<std::string> version;
  std::string path;  // as typed, for the failure texts
  const project::LocalPathProject& project;
  bool allow_overwrite = true;
  bool allow_multiple = true;
  PathInstallStyle style = PathInstallStyle::CommandLine;
};

// The project's version read, checked against the requested one, its
// checksum taken and the project installed under the IRI. Returns the
// version installed.
std::expected<std::string, EnvInstallPathError> command_env_install_path(const EnvInstallPathRequest& request);

}  // namespace kestro::commands
