// The `publish` command of the command line.
#include "kestro/cli/commands/publish.hpp"

#include "kestro/commands/publish/publish.hpp"

namespace kestro::cli {

CommandResult handle_publish(const CliCommand::Publish& options, const CommandContext& context,
                              const auth::AuthPolicy& policy, http::Client& client) {
  PublishRequest request{options.path, options.index, options.trusted_publishing, std::nullopt, std::nullopt};
  if (context.project) request.project_root = context.project->project_path;
  if (context.workspace) request.workspace_root = context.workspace->root;
  return command_result(command_publish(request, policy, client));
}

}  // namespace kestro::cli
