// `kestro info`: the description of one project (the current one, one at a
// path, or one resolved from an IRI) and its field subcommands, which print
// one field of `.project.json` or `.meta.json` for scripts or edit it.
// Data goes to standard output; nothing here logs except the licence note.
#pragma once

#include "kestro/cli/namespace.hpp"

#include <optional>
#include <string>
#include <vector>

#include "kestro/cli/args/records.hpp"
#include "kestro/cli/commands/command_result.hpp"

namespace kestro::commands {
struct InfoDescription;
struct Run;
}  // namespace kestro::commands

namespace kestro::cli {

// The labelled description: the fields present, then the usages not
// ignored (or "No usages."), and the all-ignored or some-ignored note.
// Labels take the status style; the caller decides whether it stays.
std::string project_info_text(const commands::InfoDescription& description);

// The value list of a field: one text per line, or "{n}: {text}" counted
// from 1 when numbered; none prints nothing.
std::string value_list_text(const std::optional<std::vector<std::string>>& values, bool numbered);

// `kestro info`: the options as the command's request, its description or
// field values printed. `--no-normalise` is accepted and changes nothing.
CommandResult handle_info(const commands::Run& run, const CliCommand::Info& command);

}  // namespace kestro::cli
