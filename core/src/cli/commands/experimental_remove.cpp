#include "kestro/cli/commands/remove.hpp"
#include "kestro/commands/remove.hpp"
#include "kestro/model/identifiers.hpp"

namespace kestro::cli {

CommandResult command_experimental_remove(const std::string& publisher, const std::string& name,
                                          CommandContext context, const model::Config& config, UsageEditFlags flags,
                                          const ResolutionOptions& resolution, const auth::AuthPolicy& policy,
                                          const http::Client& client) {
  if (!context.project) return command_error(ProjectLocatorError(ProjectLocatorError::MissingProjectCurrentDir{}));
  auto removed = do_remove_path_usages(*context.project, publisher, name);
  if (!removed) return command_error(std::move(removed.error()));
  report_removed_usages(*removed);
  if (flags.no_lock) return {};
  const std::filesystem::path project_root = context.project->project_path;
  // The lock knows the project by its default identifier, normalised.
  return update_lock_after_removal(std::move(context), config, flags.no_sync, flags.no_prune, resolution, policy,
                                   client, project_root, model::default_project_identifier(publisher, name));
}

}  // namespace kestro::cli
