// One run of a parsed `kestro` invocation inside the host process: styles,
// logging, the start-up context and configuration, the shared HTTP client
// and authentication policy, then the command's handler.
#pragma once

#include "kestro/cli/namespace.hpp"

#include <string>

#include "kestro/cli/args/records.hpp"
#include "kestro/cli/commands/command_result.hpp"
#include "kestro/utils/log.hpp"

namespace kestro::cli {

// The log level of a run: debug with `verbose`, error with `quiet`, else
// info.
log::LevelFilter run_log_level(const GlobalOptions& global);

// The report of a failed run: "error: " and the head text, one
// "  caused by: " line per cause, then, with `with_note`, an empty line and
// the note that `-v` shows more. Labels styled (error and causes bold red,
// note bold green).
std::string format_failure_report(const Error& error, bool with_note);
// "error: interrupted" as a failure report shows it: what a command the
// host stopped ends with.
std::string format_interrupted_report();

// Runs `args`. `host_mode`: a host process calls the run and may have
// installed its own logger first. Errors of handlers come back unchanged.
CommandResult run_cli(Args args, bool host_mode);

}  // namespace kestro::cli
