// The init command: the directory, the warnings about what encloses it, and
// the name, around `init_project`.
#include <fmt/format.h>

#include "kestro/utils/log_targets.hpp"
#include "kestro/commands/project/init.hpp"
#include "kestro/env/discover.hpp"
#include "kestro/model/relative_path.hpp"
#include "kestro/utils/fs.hpp"
#include "kestro/utils/log.hpp"
#include "kestro/utils/owned_tree.hpp"

namespace kestro::commands {

using project::LocalSrcProject;

namespace {

void warn_project(const std::filesystem::path& root) {
  log::warn(log::targets::kCliInit,
            "found an existing project in one of target path's parent\n         directories `{}`", root.string());
}

void warn_workspace(const std::filesystem::path& root) {
  log::warn(log::targets::kCliInit,
            "found an existing workspace in one of target path's parent\n         directories `{}`;\n"
            "you may want to add this project to the workspace",
            root.string());
}

}  // namespace

std::expected<void, InitCommandError> warn_enclosing_project(const std::string& target,
                                                             const EnclosingRoots& around_cwd) {
  if (model::validate_relative_path(target, model::RelativePathKind::ProjectDirectory)) {
    // Below the current directory: what start-up found from there encloses
    // the target too.
    if (around_cwd.project) warn_project(*around_cwd.project);
    if (around_cwd.workspace) warn_workspace(*around_cwd.workspace);
    return {};
  }
  auto project = env::discover_project_root(target);
  if (!project) return std::unexpected(InitCommandError::Io{std::move(project.error())});
  if (*project) warn_project((*project)->project_path);
  auto workspace = env::discover_workspace_root(target);
  if (!workspace) return std::unexpected(InitCommandError::Workspace{std::move(workspace.error())});
  if (*workspace) warn_workspace((*workspace)->root);
  return {};
}

std::expected<void, FsIoError> make_target_directories(const std::string& target,
                                                       std::vector<std::filesystem::path>* made) {
  // The target is the user's, links and all; a dangling link at it is
  // refused rather than made where it leads.
  auto opened = OwnedTree::open_user_root_or_create_all(target, made);
  if (!opened) return std::unexpected(std::move(opened.error()));
  return {};
}

namespace {

// The command line's steps before the project is written: the directory
// made, the warnings, and the name.
std::expected<std::string, InitCommandError> prepare_directory(const InitRequest& request, const std::string& target) {
  if (request.path) {
    if (auto made = make_target_directories(target); !made)
      return std::unexpected(InitCommandError::Io{FsIoError::MkDir{target, made.error().io()}});
  }
  if (auto warned = warn_enclosing_project(target, request.around_cwd); !warned)
    return std::unexpected(std::move(warned.error()));
  if (request.name) return *request.name;
  auto canonical = canonicalize_utf8_path(target);
  if (!canonical) return std::unexpected(InitCommandError::Io{std::move(canonical.error())});
  std::string name = canonical->filename().string();
  if (name.empty())
    return std::unexpected(InitCommandError::Locate{
        ProjectLocatorError::InvalidDirectory{fmt::format("path `{}` is not a directory", target)}});
  return name;
}

}  // namespace

std::expected<LocalSrcProject, InitCommandError> command_init(const InitRequest& request) {
  const std::string target = request.path.value_or(".");
  std::string name = request.name.value_or("");
  if (request.style == InitStyle::CommandLine) {
    auto prepared = prepare_directory(request, target);
    if (!prepared) return std::unexpected(std::move(prepared.error()));
    name = std::move(*prepared);
  }
  auto created = init_project(std::move(name), request.publisher, request.version.value_or("0.0.1"), request.no_semver,
                         request.license, request.no_spdx, target);
  if (!created) return std::unexpected(InitCommandError::Init{std::move(created.error())});
  return std::move(*created);
}

}  // namespace kestro::commands

// The error sums of init.hpp, compiled here once.
template class kestro::ErrorSum<kestro::commands::InitCommandError, kestro::commands::InitCommandVariants>;
