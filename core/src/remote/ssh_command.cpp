#include "kestro/remote/ssh_command.hpp"

#include <algorithm>
#include <cstdlib>

#include <fmt/format.h>

#include "kestro/utils/ascii.hpp"
#include "kestro/utils/error.hpp"
#include "kestro/utils/text.hpp"
#include "kestro/utils/url.hpp"
#include "kestro/utils/url_redaction.hpp"

namespace kestro::remote {

namespace {

// How many of the client's last lines make the cause.
constexpr std::size_t kCauseLines = 3;
// The longest line of the cause, in bytes.
constexpr std::size_t kCauseLineBytes = 400;

bool has_control(std::string_view text) {
  return std::ranges::any_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == '\x7f'; });
}

std::string_view strip_brackets(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
  return host;
}

// What every address must hold to be handed to the client: a host, and no
// word it would take for an option or that would break its command line.
std::expected<SshAddress, std::string> checked(SshAddress a) {
  if (a.host.empty()) return std::unexpected(std::string("the SSH address names no host"));
  if (a.host.starts_with('-') || a.user.starts_with('-'))
    return std::unexpected(std::string(
        "the SSH address's host or user begins with `-`, which the SSH client would take for an option"));
  if (has_control(a.host) || has_control(a.user) || has_control(a.path))
    return std::unexpected(std::string("the SSH address holds a control character"));
  if (a.path.empty()) return std::unexpected(std::string("the SSH address names no repository path"));
  return a;
}

}  // namespace

std::expected<SshAddress, std::string> parse_ssh_address(std::string_view text) {
  SshAddress a;
  if (text.find("://") != std::string_view::npos) {
    auto url = url::Url::parse(text);
    if (!url) return std::unexpected(fmt::format("the SSH URL does not parse: {}", url.error().message()));
    const std::string_view scheme = url->scheme();
    if (!eq_ignore_ascii_case(scheme, "ssh") && !eq_ignore_ascii_case(scheme, "git+ssh") &&
        !eq_ignore_ascii_case(scheme, "ssh+git"))
      return std::unexpected(fmt::format("the URL scheme `{}` is not one of SSH", scheme));
    a.user = url::percent_decode(url->username());
    a.host = strip_brackets(url->host());
    a.port = url->port();
    a.path = url::percent_decode(url->path());
    // `/~user/path` names a path in a user's home, as git reads it.
    if (a.path.starts_with("/~")) a.path.erase(0, 1);
    return checked(std::move(a));
  }
  // The short form: `[user@]host:path`, the host perhaps in brackets.
  std::size_t colon;
  if (const std::size_t open = text.find('['); open != std::string_view::npos && text.find(':') > open) {
    const std::size_t close = text.find("]:", open);
    if (close == std::string_view::npos)
      return std::unexpected(std::string("the SSH address's host is not closed by `]`"));
    colon = close + 1;
  } else {
    colon = text.find(':');
  }
  if (colon == std::string_view::npos) return std::unexpected(std::string("the SSH address names no path"));
  std::string_view host = text.substr(0, colon);
  if (const std::size_t at = host.rfind('@'); at != std::string_view::npos) {
    a.user = host.substr(0, at);
    host.remove_prefix(at + 1);
  }
  a.host = strip_brackets(host);
  a.path = text.substr(colon + 1);
  return checked(std::move(a));
}

std::string shell_quote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'' || c == '!') {
      out += "'\\";
      out += c;
      out += '\'';
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

SshProgram ssh_program_from_environment(const std::optional<std::string>& configured) {
  auto through_shell = [](const std::string& command, const char* shown) {
    return SshProgram{{"/bin/sh", "-c", fmt::format("{} \"$@\"", command), command}, shown};
  };
  if (const char* command = std::getenv("GIT_SSH_COMMAND"); command && *command)
    return through_shell(command, "GIT_SSH_COMMAND");
  if (configured && !configured->empty()) return through_shell(*configured, "core.sshCommand");
  if (const char* program = std::getenv("GIT_SSH"); program && *program) return {{program}, program};
  return {{"ssh"}, "ssh"};
}

std::vector<std::string> ssh_command_line(const SshProgram& program, const SshAddress& address,
                                          std::string_view service, std::chrono::milliseconds connect_limit) {
  std::vector<std::string> argv = program.argv;
  const auto seconds = std::max<std::int64_t>(1, (connect_limit.count() + 999) / 1000);
  argv.insert(argv.end(), {"-o", "BatchMode=yes", "-o", fmt::format("ConnectTimeout={}", seconds)});
  if (address.port) argv.insert(argv.end(), {"-p", std::to_string(*address.port)});
  argv.push_back(address.user.empty() ? address.host : fmt::format("{}@{}", address.user, address.host));
  argv.push_back(fmt::format("{} {}", service, shell_quote(address.path)));
  return argv;
}

std::optional<HintedText> ssh_failure_text(std::string_view stderr_tail, const SshAddress& address,
                                            std::optional<int> exit_status) {
  std::vector<std::string_view> lines;
  std::size_t from = 0;
  while (from < stderr_tail.size()) {
    std::size_t end = stderr_tail.find('\n', from);
    if (end == std::string_view::npos) end = stderr_tail.size();
    std::string_view line = stderr_tail.substr(from, end - from);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    if (!line.empty()) lines.push_back(line);
    from = end + 1;
  }
  if (lines.size() > kCauseLines) lines.erase(lines.begin(), lines.end() - kCauseLines);
  std::string text;
  for (std::string_view line : lines) {
    if (!text.empty()) text += '\n';
    text += escape_controls(utf8_lossy(line.substr(0, kCauseLineBytes)));
  }
  if (text.empty()) {
    if (!exit_status || *exit_status == 0) return std::nullopt;
    return fmt::format("the SSH client ended with exit status {}", *exit_status);
  }
  // The user of the address is shown as a URL's userinfo is.
  if (!address.user.empty()) {
    const std::string named = address.user + "@";
    for (std::size_t at = text.find(named); at != std::string::npos; at = text.find(named, at + 11))
      text.replace(at, named.size(), "<redacted>@");
  }
  text = url::redact_urls_in_text(text);
  if (text.find("Host key verification failed") != std::string::npos) {
    if (text.find("has changed") != std::string::npos || text.find("HAS CHANGED") != std::string::npos)
      return with_hint(std::move(text),
                       "the host's key differs from the one ~/.ssh/known_hosts records for it; if the host's key was "
                       "changed on purpose, replace that line");
    return with_hint(std::move(text),
                     fmt::format("the host's key is not in ~/.ssh/known_hosts; if you trust the host, add it with "
                                 "`ssh-keyscan {}{} >> ~/.ssh/known_hosts`",
                                 address.port ? fmt::format("-p {} ", *address.port) : "", address.host));
  }
  if (text.find("Permission denied (") != std::string::npos)
    return with_hint(std::move(text),
                     "no key of the SSH agent or of ~/.ssh was accepted; a key protected by a passphrase is used only "
                     "once it is loaded into the SSH agent (`ssh-add ~/.ssh/id_ed25519`), as no passphrase is asked "
                     "for");
  return text;
}

bool ssh_host_unreachable(std::string_view cause) {
  return cause.find("ssh: connect to host") != std::string_view::npos ||
         cause.find("Could not resolve hostname") != std::string_view::npos ||
         cause.find("stopped sending") != std::string_view::npos;
}

}  // namespace kestro::remote
