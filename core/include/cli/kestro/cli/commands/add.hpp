// `kestro add` and `kestro experimental add`: the parsed options mapped to
// `commands::command_add` and `commands::command_experimental_add`, which
// edit `.project.json`, lock and sync.
#pragma once

#include "kestro/cli/namespace.hpp"

#include "kestro/cli/args/records.hpp"
#include "kestro/cli/commands/command_result.hpp"

namespace kestro::commands {
struct Run;
}  // namespace kestro::commands

namespace kestro::cli {

// The first source option given is the source recorded for the usage's IRI.
CommandResult handle_add(const commands::Run& run, const CliCommand::Add& options);

// Exactly one of `--dir` and `--kpar-path` reaches here.
CommandResult handle_experimental_add(const commands::Run& run, const ExperimentalCommand::Add& options);

}  // namespace kestro::cli
