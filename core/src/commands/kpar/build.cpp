// The build command: where the archives go, the output directory and the
// workspace loop around `build_kpar_archive`.
#include <sys/stat.h>

#include <cerrno>

#include "kestro/utils/log_targets.hpp"
#include "kestro/commands/kpar/build.hpp"
#include "kestro/commands/kpar/kpar_build.hpp"
#include "kestro/commands/command_locks.hpp"
#include "kestro/commands/kpar/kpar_path.hpp"
#include "kestro/utils/fs.hpp"
#include "kestro/utils/log.hpp"
#include "kestro/utils/owned_tree.hpp"

namespace kestro::commands {

using project::LocalSrcProject;

namespace {

constexpr std::string_view kWorkspaceWarning =
    "Workspaces are an experimental feature\n"
    "and their behavior may change even with minor\n"
    "releases. For the status of this feature, see\n"
    "https://git.quellgard.dev/quellgard/kestro/issues?labels=workspaces.";

// Makes `dir` when it is not an existing directory: that one level, mode
// 0777 less the umask. Anything else at the path (a regular file) makes
// the creation fail with the system's text for it. The directory is opened
// without following a link at it: a link standing there, to a directory or
// to nothing, is refused, naming it and its target; when the build chose
// the folder itself (`named` false), the refusal tells how to name one.
std::expected<void, BuildCommandError> ensure_output_dir(const std::filesystem::path& dir, bool named) {
  auto st = stat_file(dir);
  if (!st && !st.error().is_not_found())
    return std::unexpected(BuildCommandError::OutputDir{FsIoError::IsDir{dir, std::move(st.error())}});
  // What mkdir says of a name that is taken.
  if (st && !S_ISDIR(st->st_mode))
    return std::unexpected(BuildCommandError::OutputDir{FsIoError::MkDir{dir, IoError::from_errno(EEXIST)}});
  auto opened = OwnedTree::open_or_create(dir);
  if (opened) return {};
  struct ::stat link {};
  if (!named && opened.error().holds<FsIoError::OpenFile>() && ::lstat(dir.c_str(), &link) == 0 &&
      S_ISLNK(link.st_mode))
    return std::unexpected(BuildCommandError::OutputDir{FsIoError::OpenFile{
        dir, IoError::custom(link_refusal_text(dir) + ", or name the place explicitly with `kestro build <PATH>`")}});
  return std::unexpected(BuildCommandError::OutputDir{std::move(opened.error())});
}

std::expected<void, BuildCommandError> build_project(const BuildRequest& request, const LocalSrcProject& project) {
  std::optional<FileLock> held;
  if (request.hold == BuildHold::Command) {
    auto taken = hold_project(project.project_path);
    if (!taken) return std::unexpected(BuildCommandError::Hold{std::move(taken.error())});
    held.emplace(std::move(*taken));
  }
  std::filesystem::path archive;
  if (request.path) {
    // The archive's path is the user's, and so is a link standing there:
    // the file it leads to is replaced (in that file's folder), the link
    // stays. One that leads to no file or to a folder is refused, as a
    // folder standing there is.
    auto file = user_output_file(*request.path);
    if (!file)
      return std::unexpected(
          BuildCommandError::Project{KParBuildError::Io{FsIoError::CreateFile{*request.path, std::move(file.error())}}});
    archive = std::move(*file);
  } else {
    std::optional<std::filesystem::path> workspace_root;
    if (request.workspace) workspace_root = request.workspace->root;
    auto path = default_kpar_path(project, workspace_root, project.project_path);
    if (!path) return std::unexpected(BuildCommandError::Project{std::move(path.error())});
    archive = std::move(*path);
    if (archive.has_parent_path())
      if (auto made = ensure_output_dir(archive.parent_path(), request.path.has_value()); !made) return made;
  }
  auto built = build_kpar_archive(project, archive, request.compression, request.update_index, request.allow_path_usage,
                             std::nullopt);
  if (!built) return std::unexpected(BuildCommandError::Project{std::move(built.error())});
  return {};
}

std::expected<void, BuildCommandError> build_workspace(const BuildRequest& request,
                                                       const env::LoadedWorkspace& workspace) {
  const std::filesystem::path output_dir = request.path ? *request.path : workspace.root / "output";
  if (auto made = ensure_output_dir(output_dir, request.path.has_value()); !made) return made;
  log::warn(log::targets::kCliBuild, "{}", kWorkspaceWarning);
  std::optional<std::string> metamodel;
  if (workspace.info.meta && workspace.info.meta->metamodel) metamodel = workspace.info.meta->metamodel->as_str();
  for (const auto& member : workspace.info.projects) {
    // An absolute member path replaces the root.
    LocalSrcProject project(workspace.root / member.path);
    auto file_name = kpar_file_name(project);
    if (!file_name) return std::unexpected(BuildCommandError::Member{std::move(file_name.error())});
    // A failed member leaves no archive at its path (the build removes an
    // earlier one); the archives of the members built before it stay. Each
    // member is held while it is built, one at a time.
    auto held = hold_project(project.project_path);
    if (!held) return std::unexpected(BuildCommandError::Hold{std::move(held.error())});
    auto built = build_kpar_archive(project, output_dir / *file_name, request.compression, request.update_index,
                               request.allow_path_usage, metamodel);
    if (!built) return std::unexpected(BuildCommandError::Member{std::move(built.error())});
  }
  return {};
}

}  // namespace

std::expected<void, BuildCommandError> command_build(const BuildRequest& request) {
  if (request.project) return build_project(request, *request.project);
  if (request.workspace) return build_workspace(request, *request.workspace);
  return std::unexpected(BuildCommandError::Locate{ProjectLocatorError::MissingProjectCurrentDir{}});
}

}  // namespace kestro::commands

// The error sums of build.hpp, compiled here once.
template class kestro::ErrorSum<kestro::commands::BuildCommandError, kestro::commands::BuildCommandVariants>;
