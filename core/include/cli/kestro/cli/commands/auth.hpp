// The `auth` commands of the command line: list, store, check and remove
// index logins. Each maps its arguments to the request of its entry in the
// commands layer, and the outcome or error to text: listings go to standard
// output, styled from the process-wide style table, and a reader that went
// away is ignored; log records go to the target `kestro::commands::auth`.
// No command here prints a secret. They run before the run's
// authentication policy is built, so a malformed `KESTRO_CRED_*` variable
// does not stop them.
#pragma once

#include "kestro/cli/namespace.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unistd.h>

#include "kestro/cli/args/records.hpp"
#include "kestro/cli/commands/command_result.hpp"
#include "kestro/utils/log_targets.hpp"

namespace kestro::commands {
struct Run;
}  // namespace kestro::commands

namespace kestro::remote {
struct LoginProbeEvent;
}  // namespace kestro::remote

namespace kestro::cli {

// The auth commands' log target.
inline constexpr std::string_view kAuthTarget = log::targets::kCliAuth;

// The streams an account command reads the token from and prints to; tests
// hand in their own.
struct AuthStreams {
  int in = STDIN_FILENO;
  int out = STDOUT_FILENO;
};

// `auth status`: the stored logins, then the environment's credentials
// (`commands::command_auth_status`).
CommandResult handle_auth_status(const commands::Run& run, const AuthCommand::Status& options,
                                 AuthStreams streams = {});

// `auth login [INDEX_URL] [--token-stdin]`: reads a token (standard input
// with `token_stdin`, else a hidden prompt on the terminal) and hands it to
// `commands::command_auth_login`.
CommandResult handle_auth_login(const commands::Run& run, const AuthCommand::Login& options, AuthStreams streams = {});

// `auth whoami [INDEX_URL]` (`commands::command_whoami`); the identity is
// asked with the probe client.
CommandResult handle_auth_whoami(const commands::Run& run, const AuthCommand::Whoami& options, AuthStreams streams = {});

// `auth logout [INDEX_URL]` (`commands::command_auth_logout`).
CommandResult handle_auth_logout(const commands::Run& run, const AuthCommand::Logout& options,
                                 AuthStreams streams = {});

// The suffix of an expiry: empty, or a blank and the styled text.
std::string format_expiry(bool expired, std::optional<std::int64_t> days);

// The log record of one login probe event for the index `index`.
void report_login_probes(std::string_view index, const remote::LoginProbeEvent& event);

}  // namespace kestro::cli
