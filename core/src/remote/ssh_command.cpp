#include "kestro/remote/ssh_command.hpp"

#include <algorithm>
#include <charconv>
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
// How many lines of OpenSSH's warning of a changed host key are kept, from
// its first.
constexpr std::size_t kWarningLines = 16;
// The longest line of the cause, in bytes.
constexpr std::size_t kCauseLineBytes = 400;
// What leads each line the client wrote where a cause shows it, as git
// leads a server's lines with `remote: `.
constexpr std::string_view kClientLead = "ssh: ";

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

// The client's lines, each without its line end and trailing blanks;
// empty lines left out.
std::vector<std::string_view> client_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t from = 0;
  while (from < text.size()) {
    std::size_t end = text.find('\n', from);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(from, end - from);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    if (!line.empty()) lines.push_back(line);
    from = end + 1;
  }
  return lines;
}

// One line of the client's, as it is shown: bounded, valid UTF-8, control
// characters escaped.
std::string shown_line(std::string_view line) { return escape_controls(utf8_lossy(line.substr(0, kCauseLineBytes))); }

// The address's user is shown as a URL's userinfo is, and so is every URL's.
std::string redacted(std::string text, const SshAddress& address) {
  if (!address.user.empty()) {
    const std::string named = address.user + "@";
    for (std::size_t at = text.find(named); at != std::string::npos; at = text.find(named, at + 11))
      text.replace(at, named.size(), "<redacted>@");
  }
  return url::redact_urls_in_text(text);
}

// The client's lines as a cause shows them: each behind the lead of ours,
// so that none of them, whatever it says (a server's session writes through
// the client too), begins a line of the output.
std::string relayed(const std::vector<std::string_view>& lines, const SshAddress& address) {
  std::string text;
  for (std::string_view line : lines) {
    // OpenSSH leads some of its own lines with the same word.
    if (line.starts_with(kClientLead)) line.remove_prefix(kClientLead.size());
    if (!text.empty()) text += '\n';
    text += kClientLead;
    text += shown_line(line);
  }
  return redacted(std::move(text), address);
}

// A word of a command the user is told to run: as it is when the shell
// takes it as one word, else quoted. A leading `~/` stays outside the quotes
// so that the shell still expands it.
std::string shell_word(std::string_view word) {
  std::string_view home;
  if (word.starts_with("~/")) {
    home = "~/";
    word.remove_prefix(2);
  }
  const bool plain = !word.empty() && std::ranges::all_of(word, [](char c) {
    return is_ascii_alnum(c) || std::string_view("-_./:@%+,=").find(c) != std::string_view::npos;
  });
  return std::string(home) + (plain ? std::string(word) : shell_quote(word));
}

// The known_hosts file the client reads first, as a command's word.
std::string known_hosts_word(const std::optional<SshResolvedHost>& resolved) {
  if (resolved && !resolved->known_hosts.empty()) return shell_word(shown_line(resolved->known_hosts));
  return "~/.ssh/known_hosts";
}

// The command that adds the host's key, as the client looks it up, to its
// known_hosts file; none when the client reaches the host through another
// one, which ssh-keyscan cannot do.
std::optional<std::string> keyscan_command(const SshAddress& address, const std::optional<SshResolvedHost>& resolved) {
  if (resolved && resolved->proxied) return std::nullopt;
  const std::string host = shell_word(shown_line(resolved ? resolved->hostname : address.host));
  const std::optional<std::uint16_t> port = resolved ? std::optional(resolved->port) : address.port;
  std::string command = port && *port != 22 ? fmt::format("ssh-keyscan -p {} {}", *port, host)
                                            : fmt::format("ssh-keyscan {}", host);
  // Under a HostKeyAlias the key is recorded by that name, without a port.
  if (resolved && !resolved->host_key_alias.empty())
    command += fmt::format(" | sed {}", shell_quote(fmt::format("s/^[^ ]*/{}/", shown_line(resolved->host_key_alias))));
  return fmt::format("{} >> {}", command, known_hosts_word(resolved));
}

// What to run when the client goes through another host (ProxyJump,
// ProxyCommand): the client itself, told to record a key it has not seen.
std::string accept_new_command(const SshAddress& address) {
  return fmt::format("ssh -o StrictHostKeyChecking=accept-new {} true", shell_word(shown_line(address.host)));
}

// The known_hosts file the client reads first, as a hint names it.
std::string known_hosts_file(const std::optional<SshResolvedHost>& resolved) {
  return resolved && !resolved->known_hosts.empty() ? shown_line(resolved->known_hosts)
                                                    : std::string("~/.ssh/known_hosts");
}

// Not knowing what the client's configuration makes of the name (`ssh -G`
// gave no answer), a hint that names the host says where to look.
std::string alias_caveat(const SshAddress& address, const std::optional<SshResolvedHost>& resolved) {
  if (resolved) return {};
  return fmt::format(" (for a host alias of the SSH client's configuration, with the host name and port `ssh -G {}` "
                     "shows)",
                     shell_word(shown_line(address.host)));
}

std::string unknown_host_hint(const SshAddress& address, const std::optional<SshResolvedHost>& resolved) {
  const std::string file = known_hosts_file(resolved);
  if (auto keyscan = keyscan_command(address, resolved)) {
    return fmt::format("the host's key is not in {}; if you trust the host, add it with `{}`{}", file, *keyscan,
                       alias_caveat(address, resolved));
  }
  return fmt::format(
      "the host's key is not in {}; the SSH client reaches the host through another one, which ssh-keyscan cannot "
      "do: if you trust the host, let the client record its key with `{}`",
      file, accept_new_command(address));
}

// The name the client records the host's key under in known_hosts: the
// HostKeyAlias when one is set, else the host as it connects to it,
// `[host]:port` for a port other than 22.
std::string known_hosts_name(const SshAddress& address, const std::optional<SshResolvedHost>& resolved) {
  if (resolved && !resolved->host_key_alias.empty()) return resolved->host_key_alias;
  const std::string& host = resolved ? resolved->hostname : address.host;
  const std::optional<std::uint16_t> port = resolved ? std::optional(resolved->port) : address.port;
  return port && *port != 22 ? fmt::format("[{}]:{}", host, *port) : host;
}

// The advice for a host whose key is not the one known_hosts records. Every
// word of it is the command's own: the file and the name come from the
// address and the client's configuration, never from what the client (or
// a server's session through it) wrote, which may well read like OpenSSH's
// warning and name any file or command.
std::string changed_key_hint(const SshAddress& address, const std::optional<SshResolvedHost>& resolved) {
  const auto keyscan = keyscan_command(address, resolved);
  return fmt::format(
      "the host's key differs from the one {} records for it; if the host's key was changed on purpose (compare "
      "the fingerprint above with the one the host's administrator gives), remove that line with `ssh-keygen -f {} "
      "-R {}`, then add the new key with `{}`{}",
      known_hosts_file(resolved), known_hosts_word(resolved),
      shell_word(shown_line(known_hosts_name(address, resolved))), keyscan ? *keyscan : accept_new_command(address),
      alias_caveat(address, resolved));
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

std::vector<std::string> ssh_config_query_line(const SshProgram& program, const SshAddress& address) {
  std::vector<std::string> argv = program.argv;
  argv.push_back("-G");
  if (address.port) argv.insert(argv.end(), {"-p", std::to_string(*address.port)});
  argv.push_back(address.user.empty() ? address.host : fmt::format("{}@{}", address.user, address.host));
  return argv;
}

std::optional<SshResolvedHost> parse_ssh_config_dump(std::string_view dump) {
  SshResolvedHost host;
  for (std::string_view line : client_lines(dump)) {
    const std::size_t space = line.find(' ');
    if (space == std::string_view::npos) continue;
    const std::string_view key = line.substr(0, space);
    std::string_view value = line.substr(space + 1);
    if (key == "hostname") {
      host.hostname = value;
    } else if (key == "port") {
      std::uint16_t port = 0;
      if (auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), port);
          ec == std::errc() && end == value.data() + value.size() && port != 0)
        host.port = port;
    } else if (key == "userknownhostsfile") {
      // The files are listed with blanks between them; the first is the
      // one the client writes to and names first.
      host.known_hosts = value.substr(0, value.find(' '));
    } else if (key == "hostkeyalias") {
      host.host_key_alias = value;
    } else if ((key == "proxyjump" || key == "proxycommand") && value != "none") {
      host.proxied = true;
    }
  }
  if (host.hostname.empty() || has_control(host.hostname) || has_control(host.known_hosts) ||
      has_control(host.host_key_alias))
    return std::nullopt;
  return host;
}

bool ssh_failure_names_host(std::string_view stderr_tail) {
  return stderr_tail.find("Host key verification failed") != std::string_view::npos;
}

std::optional<HintedText> ssh_failure_text(std::string_view stderr_tail, const SshAddress& address,
                                           std::optional<int> exit_status,
                                           const std::optional<SshResolvedHost>& resolved) {
  std::vector<std::string_view> lines = client_lines(stderr_tail);
  // A changed host key keeps OpenSSH's whole warning: the fingerprint to
  // compare and the offending known_hosts line are in its middle.
  const auto warning = std::ranges::find_if(
      lines, [](std::string_view line) { return line.find("REMOTE HOST IDENTIFICATION HAS CHANGED") != line.npos; });
  if (warning != lines.end()) {
    lines.erase(lines.begin(), warning);
    if (lines.size() > kWarningLines)
      lines.erase(lines.begin() + (kWarningLines - kCauseLines), lines.end() - kCauseLines);
  } else if (lines.size() > kCauseLines) {
    lines.erase(lines.begin(), lines.end() - kCauseLines);
  }
  if (lines.empty()) {
    if (!exit_status || *exit_status == 0) return std::nullopt;
    return fmt::format("the SSH client ended with exit status {}", *exit_status);
  }
  std::string text = relayed(lines, address);
  if (text.find("Host key verification failed") != std::string::npos) {
    if (text.find("has changed") != std::string::npos || text.find("HAS CHANGED") != std::string::npos)
      return with_hint(std::move(text), changed_key_hint(address, resolved));
    return with_hint(std::move(text), unknown_host_hint(address, resolved));
  }
  if (text.find("Permission denied (") != std::string::npos)
    return with_hint(std::move(text),
                     "no key of the SSH agent or of ~/.ssh was accepted; a key protected by a passphrase is used only "
                     "once it is loaded into the SSH agent (`ssh-add ~/.ssh/id_ed25519`), as no passphrase is asked "
                     "for");
  return text;
}

std::string ssh_no_answer_text(std::string_view stderr_tail, const SshAddress& address,
                               std::chrono::milliseconds waited) {
  const std::string server =
      address.port ? fmt::format("{}:{}", address.host, *address.port) : fmt::format("{}", address.host);
  std::string text = fmt::format(
      "the SSH client gave no answer for {} ms: it may be waiting for the server at {}, for the SSH agent (a "
      "hardware key waiting for a touch) or for a file it reads",
      waited.count(), server);
  // What it said meanwhile (a key asking for a touch, say) follows.
  std::vector<std::string_view> lines = client_lines(stderr_tail);
  if (lines.size() > kCauseLines) lines.erase(lines.begin(), lines.end() - kCauseLines);
  if (lines.empty()) return text;
  return text + "\n" + relayed(lines, address);
}

bool ssh_host_unreachable(std::string_view cause) {
  return cause.find("ssh: connect to host") != std::string_view::npos ||
         cause.find("Could not resolve hostname") != std::string_view::npos ||
         cause.find("stopped sending") != std::string_view::npos;
}

}  // namespace kestro::remote
