// Where a command runs: the project and the workspace found from a
// directory, and the environment they hold, as one `Place`. The command line's start-up and
// the Python functions find their place here, and every command that makes
// or holds an environment takes its directory from `environment_dir`.
#pragma once

#include "kestro/commands/namespace.hpp"

#include <expected>
#include <filesystem>
#include <optional>
#include <variant>

#include "kestro/env/env_error.hpp"
#include "kestro/env/local_directory.hpp"
#include "kestro/env/workspace.hpp"
#include "kestro/project/local_src.hpp"
#include "kestro/project/read_project.hpp"
#include "kestro/utils/fs_error.hpp"

namespace kestro::commands {

// The place a command works in, as its front end found it: the workspace
// around the directory it was found from, the project there (its
// `nominal_path` names it as workspace members are named) and the
// environment it installs into, each when there is one.
struct Place {
  std::optional<env::LoadedWorkspace> workspace;
  std::optional<project::LocalSrcProject> project;
  std::optional<env::LocalDirectoryEnv> environment;
  // The directory the place was found from: the command line's current
  // directory, or the canonical path a Python call names. Typed paths are
  // taken against it, and a new environment goes there outside a workspace
  // and a project.
  std::filesystem::path dir;

  // The roots that relative usages and lock sources are taken against.
  project::ProjectContext roots() const;
};

// Which root holds a command's environment.
enum class EnvHome {
  // The workspace root, else the project root, else the fallback: every
  // command that resolves, installs or lists installed projects.
  WorkspaceFirst,
  // The project root, else the fallback: `kestro env` with no subcommand,
  // which makes the project's own environment.
  ProjectFirst,
};

// The environment directory (`.kestro`) of the root `home` chooses.
std::filesystem::path environment_dir(EnvHome home, const std::optional<env::LoadedWorkspace>& workspace,
                                      const std::optional<project::LocalSrcProject>& project,
                                      const std::filesystem::path& fallback);

// No project contains the directory, where the caller needs one.
struct NoProjectAround {};

// Why a place could not be found, in the order the steps run: the project
// lookup, the workspace file, a project that is needed and not there, the
// environment's `env.toml`. Each front end reports the step's own error as
// it stands.
using PlaceError = std::variant<FsIoError, env::WorkspaceError, NoProjectAround, env::EnvMetadataLoadError>;

// Whether a place without a project is one.
enum class ProjectNeed { Optional, Required };

// The project and the workspace around `dir` (nominal path "." for the
// project), and the environment of the workspace-first rule with `dir` as
// the fallback, each when there is one, found from `dir`. Reads
// `.workspace.json` and `env.toml`; writes nothing.
std::expected<Place, PlaceError> discover_place(const std::filesystem::path& dir,
                                                      ProjectNeed need = ProjectNeed::Optional);

}  // namespace kestro::commands
