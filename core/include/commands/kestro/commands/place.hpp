// Where a command runs: the project and the workspace found from a
// directory, and the environment they hold, as one `Place`. The command line's start-up and
// the Python functions find their place here, and every command that makes
// or holds an environment takes its directory from `environment_dir`.
#pragma once

#include "kestro/commands/namespace.hpp"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "kestro/env/env_error.hpp"
#include "kestro/env/local_directory_env.hpp"
#include "kestro/env/workspace.hpp"
#include "kestro/project/local_src.hpp"
#include "kestro/project/read_project.hpp"
#include "kestro/utils/error_sum.hpp"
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

// Why a place could not be found, in the order the steps run: the project
// lookup, the workspace file, a project that is needed and not there, the
// environment's `env.toml`. A step's own error is told as it stands: its
// text and causes are the error's.
struct PlaceVariants {
  struct Project { FsIoError err; };
  struct Workspace { env::WorkspaceError err; };
  // No project contains `dir`, where the caller needs one.
  struct NoProjectAround { std::filesystem::path dir; };
  struct Environment { env::EnvMetadataLoadError err; };
  using Sum = std::variant<Project, Workspace, NoProjectAround, Environment>;
};
class PlaceError : public ErrorSum<PlaceError, PlaceVariants> {
 public:
  using ErrorSum::ErrorSum;
  // "`{dir}` is not inside a project - neither it nor any of its parent
  // directories contain a SysML v2 or KerML project"
  static std::string text_of(const NoProjectAround& v);
  template <typename V>
  static ShownAs text_of(const V& v) { return {v.err}; }
  static std::string debug_of(const NoProjectAround& v);
  template <typename V>
  static std::string debug_of(const V& v) { return v.err.debug(); }
  template <typename V>
  static const Error* cause_of(const NoProjectAround&) { return nullptr; }
};

// Whether a place without a project is one.
enum class ProjectNeed { Optional, Required };

// The project and the workspace around `dir` (nominal path "." for the
// project), and the environment of the workspace-first rule with `dir` as
// the fallback, each when there is one, found from `dir`. Reads
// `.workspace.json` and `env.toml`; writes nothing.
std::expected<Place, PlaceError> discover_place(const std::filesystem::path& dir,
                                                      ProjectNeed need = ProjectNeed::Optional);

}  // namespace kestro::commands

extern template class kestro::ErrorSum<kestro::commands::PlaceError, kestro::commands::PlaceVariants>;
