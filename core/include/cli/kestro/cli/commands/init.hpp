// `kestro init`: a directory made into a new project (created when a path
// is given), named after the directory unless a name is given; and the
// roots `init` and `clone` warn about when the new project lands inside an
// existing project or workspace. `kestro new` is refused for `init`.
#pragma once

#include "kestro/cli/namespace.hpp"

#include "kestro/cli/args/records.hpp"
#include "kestro/cli/commands/command_result.hpp"

namespace kestro::commands {
struct EnclosingRoots;
struct Place;
struct Run;
}  // namespace kestro::commands

namespace kestro::cli {

// The project and workspace roots start-up found around the current
// directory.
commands::EnclosingRoots roots_around_cwd(const commands::Place& place);

// `init_project` of the options and the roots start-up found.
CommandResult handle_init(const commands::Run& run, const CliCommand::Init& options);

// `new`, which is no command of its own: "use `init` instead of `new`".
CommandResult handle_new(const CliCommand::New& options);

}  // namespace kestro::cli
