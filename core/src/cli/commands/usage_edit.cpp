#include "kestro/cli/commands/usage_edit.hpp"

#include "kestro/utils/file_iri.hpp"

namespace kestro::cli {

UsageEditRun usage_edit_run(UsageEditFlags flags, const ResolutionOptions& resolution, const EditRun& run) {
  return UsageEditRun{flags, command_run(resolution, run.config, run.context, run.client, run.policy)};
}

std::optional<std::filesystem::path> edit_config_target(const EditRun& run) {
  if (!run.context.project) return std::nullopt;
  return config_edit_target(run.global.config_file, run.global.no_config, run.context.project->project_path);
}

std::expected<std::string, ErrorPtr> usage_iri(const AddProjectLocatorArgs& locator) {
  std::optional<fs::path> path;
  if (locator.path) path = fs::path(*locator.path);
  auto iri = path_to_file_iri(locator.iri, std::move(path));
  if (!iri) return std::unexpected(make_error<FileIriError>(std::move(iri.error())));
  return iri->as_str();
}

}  // namespace kestro::cli
