#include "kestro/commands/usage_edit.hpp"

#include <fmt/format.h>


namespace kestro::commands {

std::optional<std::filesystem::path> config_edit_target(const std::optional<std::string>& config_file, bool no_config,
                                                        const std::filesystem::path& project_root) {
  if (config_file) return std::filesystem::path(*config_file);
  if (no_config) return std::nullopt;
  return project_root / "kestro.toml";
}

SyncRequest follow_up_request(const UsageEditRun& run) {
  return project_sync_request(run.where, run.where.context.project->project_path, run.flags.no_prune);
}

std::expected<LocalSrcProject, UsageEditError> edited_project(const UsageEditRun& run) {
  if (!run.where.context.project)
    return std::unexpected(UsageEditError::Locate{ProjectLocatorError::MissingProjectCurrentDir{}});
  return *run.where.context.project;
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
std::string UsageEditError::text_of(const LockfileUnreadable& v) {
  return fmt::format("failed to read lockfile `{}`: {}", v.path, v.reason);
}
std::string UsageEditError::text_of(const LockfileInvalid& v) {
  return fmt::format("invalid lockfile `{}`:\n{}", v.path, v.reason);
}

}  // namespace kestro::commands
