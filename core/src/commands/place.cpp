/*
 * Works out what surrounds a directory: its project, its workspace and the environment directory
 * to use. discover_place fills a Place in that order, because the environment location is derived
 * from the first two. Finding no project or workspace is not a failure in itself and leaves the
 * optional empty, while a failed lookup ends the discovery with an error that names its stage.
 */
#include "kestro/commands/place.hpp"

#include <fmt/format.h>

#include "kestro/env/discover.hpp"
#include "kestro/env/local_directory.hpp"
#include "kestro/utils/root_names.hpp"
#include "kestro/utils/text.hpp"

namespace kestro::commands {

using project::LocalSrcProject;

std::string PlaceError::text_of(const NoProjectAround& v) {
  return fmt::format(
      "`{}` is not inside a project - neither it nor any of its parent directories contain a SysML v2 or KerML "
      "project",
      v.dir.string());
}

std::string PlaceError::debug_of(const NoProjectAround& v) {
  return fmt::format("NoProjectAround({})", debug_quote(v.dir.string()));
}

std::filesystem::path environment_dir(EnvHome home, const std::optional<env::LoadedWorkspace>& workspace,
                                      const std::optional<LocalSrcProject>& project,
                                      const std::filesystem::path& fallback) {
  // With a workspace at /w and a project at /w/p, WorkspaceFirst picks the directory under /w; any
  // other home picks the one under /w/p even though a workspace exists.
  if (home == EnvHome::WorkspaceFirst && workspace) return workspace->root / kEnvDirName;
  if (project) return project->project_path / kEnvDirName;
  return fallback / kEnvDirName;
}

project::ProjectContext Place::roots() const {
  project::ProjectContext roots;
  if (workspace) roots.workspace_root = workspace->root;
  if (project) roots.project_root = project->project_path;
  return roots;
}

std::expected<Place, PlaceError> discover_place(const std::filesystem::path& dir, ProjectNeed need) {
  Place place;
  place.dir = dir;
  auto project = env::discover_project_root(dir);
  if (!project) return std::unexpected(PlaceError(PlaceError::Project{std::move(project.error())}));
  place.project = std::move(*project);
  auto workspace = env::discover_workspace_root(dir);
  if (!workspace) return std::unexpected(PlaceError(PlaceError::Workspace{std::move(workspace.error())}));
  place.workspace = std::move(*workspace);
  // Tested only after workspace discovery, so a workspace error is reported ahead of a missing
  // project.
  if (need == ProjectNeed::Required && !place.project)
    return std::unexpected(PlaceError(PlaceError::NoProjectAround{dir}));
  auto environment =
      env::LocalDirectoryEnv::try_open(environment_dir(EnvHome::WorkspaceFirst, place.workspace, place.project, dir));
  if (!environment) return std::unexpected(PlaceError(PlaceError::Environment{std::move(environment.error())}));
  place.environment = std::move(*environment);
  return place;
}

}  // namespace kestro::commands

// Stays at global scope because an explicit instantiation must sit in a namespace that encloses
// its template, which kestro::commands does not.
template class kestro::ErrorSum<kestro::commands::PlaceError, kestro::commands::PlaceVariants>;
