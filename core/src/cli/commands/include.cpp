// The `include` and `exclude` commands of the command line.
#include "kestro/cli/commands/include.hpp"

#include "kestro/commands/command_locks.hpp"
#include "kestro/commands/project/include.hpp"
#include "kestro/commands/run.hpp"

namespace kestro::cli {

using commands::ExcludeRequest;
using commands::IncludeRequest;
using commands::ProjectLocatorError;
using commands::Run;

CommandResult handle_include(const Run& run, const CliCommand::Include& options) {
  if (!run.place.project) return command_error(ProjectLocatorError(ProjectLocatorError::MissingProjectCurrentDir{}));
  auto held = commands::hold_project(run.place.project->project_path);
  if (!held) return command_error(std::move(held.error()));
  auto included = command_include(IncludeRequest{*run.place.project, options.paths, options.compute_checksum,
                                            !options.no_index_symbols});
  if (!included) return command_error(std::move(included.error()));
  return {};
}

CommandResult handle_exclude(const Run& run, const CliCommand::Exclude& options) {
  if (!run.place.project) return command_error(ProjectLocatorError(ProjectLocatorError::MissingProjectCurrentDir{}));
  auto held = commands::hold_project(run.place.project->project_path);
  if (!held) return command_error(std::move(held.error()));
  auto excluded = command_exclude(ExcludeRequest{*run.place.project, options.paths});
  if (!excluded) return command_error(std::move(excluded.error()));
  return {};
}

}  // namespace kestro::cli
