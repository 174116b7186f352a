// The `publish` command of the command line.
#include "kestro/cli/commands/publish.hpp"

#include "kestro/commands/publish/publish.hpp"
#include "kestro/commands/run.hpp"

namespace kestro::cli {

using commands::PublishRequest;
using commands::Run;

CommandResult handle_publish(const Run& run, const CliCommand::Publish& options) {
  PublishRequest request{options.path, options.index, options.trusted_publishing, std::nullopt, std::nullopt};
  if (run.place.project) request.project_root = run.place.project->project_path;
  if (run.place.workspace) request.workspace_root = run.place.workspace->root;
  return command_result(command_publish(request, run.policy, run.client));
}

}  // namespace kestro::cli
