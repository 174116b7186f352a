// The `clone` command of the command line.
#include "kestro/cli/commands/clone.hpp"

#include "kestro/cli/commands/init.hpp"
#include "kestro/commands/env/clone.hpp"
#include "kestro/commands/project/init.hpp"
#include "kestro/commands/run.hpp"

namespace kestro::cli {

using commands::CloneRequest;
using commands::Run;

namespace {

std::variant<iri::Iri, std::string> clone_locator(const CloneProjectLocatorArgs& locator) {
  std::optional<iri::Iri> iri = locator.iri;
  std::optional<std::string> path = locator.path;
  if (locator.auto_location) {
    if (auto parsed = iri::Iri::parse(*locator.auto_location)) iri = std::move(*parsed);
    else path = locator.auto_location;
  }
  if (path) return std::move(*path);
  return std::move(*iri);
}

}  // namespace

CommandResult handle_clone(const Run& run, const CliCommand::Clone& options) {
  return command_result(commands::command_clone(CloneRequest{
      .run = run,
      .around_cwd = roots_around_cwd(run.place),
      .target = options.target,
      .locator = clone_locator(options.locator),
      .version = options.version,
      .no_deps = options.no_deps,
  }));
}

}  // namespace kestro::cli
