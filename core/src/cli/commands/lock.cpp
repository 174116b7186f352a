// The `lock` command of the command line.
#include "kestro/cli/commands/lock.hpp"

#include "kestro/cli/commands/cli_error.hpp"
#include "kestro/commands/command_locks.hpp"
#include "kestro/commands/lock/lock.hpp"
#include "kestro/commands/run.hpp"

namespace kestro::cli {

using commands::Run;

CommandResult handle_lock(const Run& run, const CliCommand::Lock&) {
  if (!run.place.project) return cli_error(CliError::LockOutsideProject{});
  const fs::path& root = run.place.project->project_path;
  auto held = commands::hold_project(root);
  if (!held) return command_error(std::move(held.error()));
  return command_result(commands::command_lock(commands::current_lock_request(run, root)));
}

}  // namespace kestro::cli
