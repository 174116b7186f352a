#include "kestro/commands/usage/usage_edit.hpp"

#include "usage_edit_steps.hpp"

#include <memory>

#include <fmt/format.h>

#include "kestro/commands/command_locks.hpp"
#include "kestro/commands/lock/sync.hpp"


namespace kestro::commands {

using project::LocalSrcProject;

std::optional<std::filesystem::path> config_edit_target(const std::optional<std::string>& config_file, bool no_config,
                                                        const std::filesystem::path& project_root) {
  if (config_file) return std::filesystem::path(*config_file);
  if (no_config) return std::nullopt;
  return project_root / "kestro.toml";
}

SyncRequest follow_up_request(const UsageEditRun& run) {
  return project_sync_request(run.where, run.where.place.project->project_path, run.flags.no_prune);
}

std::expected<EditedProject, UsageEditError> edited_project(const UsageEditRun& run) {
  if (!run.where.place.project)
    return std::unexpected(UsageEditError::Locate{ProjectLocatorError::MissingProjectCurrentDir{}});
  const LocalSrcProject& project = *run.where.place.project;
  if (run.style == UsageEditStyle::Python) return EditedProject{project, std::nullopt};
  auto held = hold_project(project.project_path);
  if (!held) return std::unexpected(UsageEditError::Io{std::move(held.error())});
  return EditedProject{project, std::move(*held)};
}

std::expected<void, UsageEditError> sync_after_edit(const lock::Lock& lock, SyncRequest request) {
  auto held = hold_environment(request.lock.run.place);
  if (!held) return std::unexpected(UsageEditError::Sync{std::make_shared<const SyncCommandError>(sync_hold_error(held.error()))});
  auto synced = sync_locked_project(lock, std::move(request), *held);
  if (!synced) return std::unexpected(UsageEditError::Sync{std::make_shared<const SyncCommandError>(std::move(synced.error()))});
  return {};
}

std::string UsageEditError::text_of(const UnsupportedProjectLocator& v) {
  return fmt::format("unsupported project locator {}: {}", v.locator, v.reason);
}
std::string UsageEditError::text_of(const ProjectNotFoundAt& v) {
  return fmt::format("project not found at {}: {}", v.locator, v.reason);
}
std::string UsageEditError::text_of(const LocatorNotResolvable& v) {
  return fmt::format("{} is not resolvable: {}", v.locator, v.reason);
}
std::string UsageEditError::text_of(const NoProjectFound& v) {
  return fmt::format("unable to find project {}", v.locator);
}
std::string UsageEditError::text_of(const NeitherDirNorFile& v) {
  return fmt::format("path `{}` is neither a directory nor a file", v.path);
}
ChainInText UsageEditError::text_of(const LockfileUnreadable& v) {
  return {fmt::format("failed to read lockfile `{}`: ", v.path)};
}
ChainInText UsageEditError::text_of(const LockfileInvalid& v) { return {fmt::format("invalid lockfile `{}`:\n", v.path)}; }

}  // namespace kestro::commands

// The error sums of usage_edit.hpp, compiled here once.
template class kestro::ErrorSum<kestro::commands::UsageEditError, kestro::commands::UsageEditVariants>;
