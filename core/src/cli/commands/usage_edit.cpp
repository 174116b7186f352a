/*
 * Two small adapters: one picks the configuration file that an edit goes to, the other turns a
 * project locator into the text of a file IRI.
 */
#include "kestro/cli/commands/usage_edit.hpp"

#include "kestro/commands/run.hpp"
#include "kestro/commands/usage/usage_edit.hpp"
#include "kestro/utils/file_iri.hpp"

namespace kestro::cli {

using commands::Run;
using commands::config_edit_target;

std::optional<std::filesystem::path> edit_config_target(const Run& run) {
  // Outside a project there is no target, even when the command line named a config file.
  if (!run.place.project) return std::nullopt;
  return config_edit_target(run.config_origin.config_file, run.config_origin.no_config,
                            run.place.project->project_path);
}

std::expected<std::string, ErrorPtr> usage_iri(const AddProjectLocatorArgs& locator) {
  std::optional<fs::path> path;
  if (locator.path) path = fs::path(*locator.path);
  auto iri = path_to_file_iri(locator.iri, std::move(path));
  if (!iri) return std::unexpected(make_error<FileIriError>(std::move(iri.error())));
  return iri->as_str();
}

}  // namespace kestro::cli
