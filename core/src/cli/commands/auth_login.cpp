// `auth login`: the token from standard input or a hidden prompt, the login
// probe's events as log records, and what is said when the token could not
// be stored.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "auth_shared.hpp"
#include "kestro/cli/commands/auth.hpp"
#include "kestro/cli/commands/cli_error.hpp"
#include "kestro/commands/accounts/account_index.hpp"
#include "kestro/commands/accounts/login.hpp"
#include "kestro/commands/run.hpp"
#include "kestro/utils/fs.hpp"
#include "kestro/utils/log.hpp"
#include "kestro/utils/styles.hpp"
#include "kestro/utils/unique_fd.hpp"

namespace kestro::cli {

using commands::Run;

namespace {

using account::print_line;
using account::status_line;
using Event = remote::LoginProbeEvent;

std::string_view surface_name(auth::ProbeSurface surface) {
  return surface == auth::ProbeSurface::Read ? "index read surface (`index.json`)" : "index API (`v1/whoami`)";
}

// Restores the terminal's settings when the prompt ends, however it ends.
class EchoOff {
 public:
  explicit EchoOff(int fd) : fd_(fd) {
    if (::tcgetattr(fd_, &saved_) != 0) return;
    termios quiet = saved_;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    active_ = ::tcsetattr(fd_, TCSANOW, &quiet) == 0;
  }
  ~EchoOff() {
    if (active_) ::tcsetattr(fd_, TCSANOW, &saved_);
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  int fd_;
  termios saved_{};
  bool active_ = false;
};

// One line typed on the terminal `in` without echo; the line break is not
// part of the answer. The prompt goes to the controlling terminal when it
// can be opened, else to standard error.
std::expected<std::string, IoError> read_hidden_line(int in, std::string_view prompt) {
  UniqueFd tty(::open("/dev/tty", O_WRONLY | O_CLOEXEC | O_NOCTTY));
  EchoOff echo_off(in);
  // The prompt is a courtesy; reading the answer decides.
  (void)write_all(tty ? tty.get() : STDERR_FILENO, prompt);
  std::string line;
  for (;;) {
    char c = 0;
    const ssize_t n = ::read(in, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(IoError::last());
    if (n == 0 || c == '\n') break;
    line += c;
  }
  if (line.ends_with('\r')) line.pop_back();
  return line;
}

// The most a token piped into standard input may be: far more than any
// token, and a bound on what an endless or mistaken pipe makes us hold.
constexpr std::uint64_t kTokenLimit = 1 << 20;

std::expected<std::string, CliError> read_token(const auth::AuthIndexArgument& index, bool token_stdin, int in) {
  if (token_stdin) {
    auto text = read_fd(in, kTokenLimit);
    if (!text) return std::unexpected(CliError::TokenFromStdin{text.error()});
    if (text->ends_with('\n')) {
      text->pop_back();
      if (text->ends_with('\r')) text->pop_back();
    }
    return std::move(*text);
  }
  if (::isatty(in) == 0) return std::unexpected(CliError::NoTerminal{});
  auto line = read_hidden_line(in, fmt::format("Enter token for `{}`:", index.canonical));
  if (!line) return std::unexpected(CliError::TokenFromTerminal{line.error()});
  return std::move(*line);
}

std::string joined_surfaces(const std::vector<auth::ProbeSurface>& surfaces) {
  std::vector<std::string_view> names;
  for (auth::ProbeSurface s : surfaces) names.push_back(s == auth::ProbeSurface::Read ? "read" : "api");
  return fmt::format("{}", fmt::join(names, ", "));
}

// The instructions that take the place of a login on a host without a
// secret store.
void print_environment_instructions(int out, const commands::AccountError::NoKeyringToStore& not_stored) {
  print_line(out, fmt::format("No OS keyring backend is available ({}), so the credential\nwas not stored.",
                              not_stored.reason));
  print_line(out,
             "To authenticate on this host, set these environment variables\ninstead, replacing `<token>` with the "
             "token you entered:");
  const std::string label = commands::env_credential_label(not_stored.key);
  for (std::size_t i = 0; i < not_stored.globs.size(); ++i) {
    const std::string name = i == 0 ? label : fmt::format("{}_{}", label, i + 1);
    print_line(out, fmt::format("  KESTRO_CRED_{}={}", name, not_stored.globs[i]));
    print_line(out, fmt::format("  KESTRO_CRED_{}_BEARER_TOKEN=<token>", name));
  }
}

}  // namespace

void report_login_probes(std::string_view index, const remote::LoginProbeEvent& event) {
  std::visit(
      [&](const auto& e) {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, Event::ReplacingExisting>) {
          log_status(kAuthTarget, "Replacing", fmt::format("existing credential for `{}`", e.key));
        } else if constexpr (std::is_same_v<T, Event::IndexConfigUnreadable>) {
          log::warn(kAuthTarget,
                    "could not read the index configuration ({});\nscoping the credential to the URL-derived pattern",
                    log::error_chain(*e.err));
        } else if constexpr (std::is_same_v<T, Event::Redirected>) {
          log::warn(kAuthTarget,
                    "the {} probe was redirected to `{}`; probes do not follow\nredirects, so the credential was not "
                    "validated against that surface",
                    surface_name(e.surface), e.location);
        } else if constexpr (std::is_same_v<T, Event::CouldNotProbe>) {
          log::warn(kAuthTarget, "could not probe the {} ({}); the credential was not\nvalidated against it",
                    surface_name(e.surface), log::error_chain(*e.err));
        } else if constexpr (std::is_same_v<T, Event::RateLimited>) {
          log::warn(kAuthTarget, "the {} probe was rate limited (HTTP 429); the credential was\nnot validated against it",
                    surface_name(e.surface));
        } else {
          const bool missing = e.surface == auth::ProbeSurface::Read && e.status == 404;
          log::warn(kAuthTarget, "the {} rejected the credential (HTTP {}{});\nit was stored anyway because another "
                    "surface accepted it",
                    surface_name(e.surface), e.status, missing ? ", which can also mean no index exists at this URL" : "");
          if (commands::challenges_include_basic(e.challenge_schemes)) {
            const std::string label = commands::env_credential_label(index);
            log::warn(kAuthTarget,
                      "this index uses username/password (HTTP basic) authentication;\nconfigure "
                      "`KESTRO_CRED_{0}_BASIC_USER` /\n`KESTRO_CRED_{0}_BASIC_PASS` environment variables instead",
                      label);
          }
          if (auto unsupported = commands::describe_unsupported_challenge(e.challenge_schemes))
            log::warn(kAuthTarget, "{}", *unsupported);
        }
      },
      event.kind);
}

CommandResult handle_auth_login(const Run& run, const AuthCommand::Login& options, AuthStreams streams) {
  auto index = commands::parsed_account_index(options.index_url, run.config);
  if (!index) return command_error(std::move(index.error()));
  print_line(streams.out, status_line("Logging in", fmt::format("to index `{}`", index->canonical)));
  if (index->canonical.starts_with("http://"))
    log::warn(kAuthTarget,
              "`{}` uses an unencrypted (http) connection; the token will be\nsent in cleartext. Prefer an https:// "
              "index.",
              index->canonical);
  auto token = read_token(*index, options.token_stdin, streams.in);
  if (!token) return command_error(std::move(token.error()));

  const std::string key = index->canonical;
  auto stored = commands::command_auth_login(
      {run.client, *index, std::move(*token), [&key](const Event& e) { report_login_probes(key, e); }});
  if (!stored) {
    if (const auto* not_stored = stored.error().get_if<commands::AccountError::NoKeyringToStore>())
      print_environment_instructions(streams.out, *not_stored);
    return command_error(std::move(stored.error()));
  }
  const std::string state = stored->validated.empty() ? std::string("stored, not validated")
                                                      : fmt::format("validated ({})", joined_surfaces(stored->validated));
  log_status(kAuthTarget, "Stored", fmt::format("credential for `{}` ({})", stored->key, state));
  log_status(kAuthTarget, "Covers", fmt::format("{}", fmt::join(stored->globs, ", ")));
  return {};
}

}  // namespace kestro::cli
