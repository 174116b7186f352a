// The `sources` and `env sources` commands of the command line.
#include "kestro/cli/commands/sources.hpp"

#include <unistd.h>

#include <cerrno>
#include <vector>

#include "kestro/cli/commands/cli_error.hpp"
#include "kestro/commands/command_error.hpp"
#include "kestro/commands/env/sources.hpp"
#include "kestro/commands/run.hpp"
#include "kestro/utils/fs.hpp"

namespace kestro::cli {

using commands::EnvSourcesRequest;
using commands::ProjectLocatorError;
using commands::Run;
using commands::SourcesCommandError;
using commands::SourcesRequest;

namespace {

// Prints one path and a line feed each. A reader that went away is
// ignored; any other failure is kept and stops the command.
struct PathPrinter {
  std::optional<IoError> failure;
  bool operator()(const std::vector<fs::path>& paths) {
    for (const fs::path& path : paths) {
      if (write_all(STDOUT_FILENO, path.string() + "\n") || errno == EPIPE) continue;
      failure = IoError::last();
      return false;
    }
    return true;
  }
};

CommandResult printed(std::expected<bool, SourcesCommandError> outcome, const PathPrinter& printer) {
  if (!outcome) return command_error(std::move(outcome.error()));
  if (printer.failure) return cli_error(CliError::StdoutWrite{*printer.failure});
  return {};
}

}  // namespace

CommandResult handle_sources(const Run& run, const CliCommand::Sources& options) {
  if (!run.place.project) return command_error(ProjectLocatorError(ProjectLocatorError::MissingProjectCurrentDir{}));
  PathPrinter printer;
  auto outcome = command_sources(SourcesRequest{*run.place.project, run.place.environment, options.sources.only_deps,
                                           options.sources.deps},
                            std::ref(printer));
  return printed(std::move(outcome), printer);
}

CommandResult handle_env_sources(const Run& run, const EnvCommand::Sources& options) {
  if (!run.place.environment) return cli_error(CliError::NoLocalEnvironment{});
  PathPrinter printer;
  auto outcome = command_env_sources(EnvSourcesRequest{*run.place.environment, options.iri.as_str(), options.version,
                                                  options.sources.only_deps, options.sources.deps},
                                std::ref(printer));
  return printed(std::move(outcome), printer);
}

}  // namespace kestro::cli
