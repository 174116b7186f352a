// `kestro publish`: find the archive, check it, choose the credential and
// upload it to the index's publish endpoint (`command_publish`).
#pragma once

#include "kestro/cli/namespace.hpp"

#include "kestro/cli/args/records.hpp"
#include "kestro/cli/commands/command_result.hpp"

namespace kestro::commands {
struct Run;
}  // namespace kestro::commands

namespace kestro::cli {

CommandResult handle_publish(const commands::Run& run, const CliCommand::Publish& options);

}  // namespace kestro::cli
