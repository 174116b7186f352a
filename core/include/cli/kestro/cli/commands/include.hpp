// `kestro include` and `kestro exclude`: the current project's metadata
// gains or loses source files (`include_files` and `exclude_files` of a request).
#pragma once

#include "kestro/cli/namespace.hpp"

#include "kestro/cli/args/records.hpp"
#include "kestro/cli/commands/command_result.hpp"

namespace kestro::commands {
struct Run;
}  // namespace kestro::commands

namespace kestro::cli {

// Outside a project: "unable to find interchange project in current
// directory".
CommandResult handle_include(const commands::Run& run, const CliCommand::Include& options);
CommandResult handle_exclude(const commands::Run& run, const CliCommand::Exclude& options);

}  // namespace kestro::cli
