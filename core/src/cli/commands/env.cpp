#include "kestro/cli/commands/env.hpp"

#include <cstdio>

#include "kestro/commands/env/create.hpp"
#include "kestro/commands/env/list.hpp"
#include "kestro/commands/env/uninstall.hpp"
#include "kestro/commands/place.hpp"
#include "kestro/commands/run.hpp"

namespace kestro::cli {

using commands::EnvHome;
using commands::Place;

CommandResult handle_env_create(const commands::Run& run) {
  const Place& place = run.place;
  return command_result(commands::command_env_create(
      commands::environment_dir(EnvHome::ProjectFirst, place.workspace, place.project, place.dir)));
}

CommandResult handle_env_uninstall(const commands::Run& run, const EnvCommand::Uninstall& options) {
  const Place& place = run.place;
  return command_result(commands::command_env_uninstall(commands::EnvUninstallRequest{
      .env_dir = commands::environment_dir(EnvHome::WorkspaceFirst, place.workspace, place.project, place.dir),
      .environment = place.environment,
      .iri = std::string(options.iri.as_str()),
      .version = options.version,
  }));
}

CommandResult handle_env_list(const commands::Run& run) {
  auto listed = commands::command_env_list(commands::EnvListRequest{run.place.environment});
  if (!listed) return command_error(std::move(listed.error()));
  std::fwrite(listed->text.data(), 1, listed->text.size(), stdout);
  std::fflush(stdout);
  return {};
}

}  // namespace kestro::cli
