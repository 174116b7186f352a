// The `kestro` command line: the command tree and the parse entry, which
// yields the records of records.hpp. Reading a record takes its values out
// of the parser's matches.
#pragma once

#include "kestro/cli/namespace.hpp"

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kestro/cli/args/argparse.hpp"
#include "kestro/cli/args/records.hpp"
#include "kestro/cli/program.hpp"

namespace kestro::cli {

// The complete `kestro` command, finalised. Reads `KESTRO_NO_CONFIG`,
// `KESTRO_CONFIG_FILE`, `KESTRO_INDEX` and `KESTRO_DEFAULT_INDEX` now.
Command build_cli_command();

// The parse entry: `words` starts with the program name. A conversion
// failure is formatted against a freshly built command.
std::expected<Args, ParseError> try_parse_args(std::span<const std::string> words);
// The same on a command built before (which keeps the environment of its
// building).
std::expected<Args, ParseError> try_parse_args_with(Command& command, std::span<const std::string> words);

// For the host's long-help entry: when the words parse, the names of the
// chosen subcommands, outermost first; otherwise the text of the outcome
// (help, version or error) with styles removed.
std::variant<std::vector<std::string>, std::string> render_long_help(std::span<const std::string> words);
// The host's long-help entry: the words with "--help" appended; when that
// parses (the "--help" taken as a value), `help` and the chosen subcommand
// names; when that parses too, the root's long help with `program` whole
// in the usage line. Styles removed.
std::string host_long_help(std::string_view program, std::span<const std::string> args);

}  // namespace kestro::cli
