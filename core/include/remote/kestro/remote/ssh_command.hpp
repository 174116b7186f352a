// Git over SSH as git runs it: the system's OpenSSH client (or the program
// GIT_SSH_COMMAND or GIT_SSH names) started with the host, port and user of
// the address and the remote git command as its command line; what it
// writes on its standard error, when it fails, is the failure's cause. The
// process itself is run by the git client's SSH transport (remote_git).
#pragma once

#include "kestro/remote/namespace.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestro/utils/error.hpp"

namespace kestro::remote {

// Where an SSH address leads: `ssh://[user@]host[:port]/path` (also
// `git+ssh://` and `ssh+git://`, any letter case) or the short form
// `[user@]host:path`. The user and the port are those the address names;
// absent, the SSH client's configuration decides.
struct SshAddress {
  std::string user;
  std::string host;  // an IPv6 address without its brackets
  std::optional<std::uint16_t> port;
  std::string path;  // as the remote command receives it
  friend bool operator==(const SshAddress&, const SshAddress&) = default;
};

// The address of `url`, or why it cannot be reached over SSH.
std::expected<SshAddress, std::string> parse_ssh_address(std::string_view url);

// `text` quoted for a POSIX shell as git quotes it: within single quotes,
// each `'` and `!` written as `'\''` and `'\!'`.
std::string shell_quote(std::string_view text);

// The program to run and the arguments that come before git's own: the
// first of GIT_SSH_COMMAND, the git configuration's `core.sshCommand`
// (`configured`; both run through `/bin/sh`, their words followed by
// git's), GIT_SSH (run directly) and `ssh` found on PATH. `shown` names it
// in errors.
struct SshProgram {
  std::vector<std::string> argv;
  std::string shown;
};
SshProgram ssh_program_from_environment(const std::optional<std::string>& configured = std::nullopt);

// The whole command line: the program, `-o BatchMode=yes` (no prompt, ever),
// `-o ConnectTimeout=` the connection limit in whole seconds, the port if
// the address names one, `[user@]host` and the remote command (`service`,
// e.g. git-upload-pack, with the quoted path).
std::vector<std::string> ssh_command_line(const SshProgram& program, const SshAddress& address,
                                          std::string_view service, std::chrono::milliseconds connect_limit);

// What the SSH client's configuration makes of an address, as `ssh -G`
// prints it: the host name and port it connects to, the first known_hosts
// file it reads (where it records keys), the name it records the host's key
// under when a HostKeyAlias is set, and whether it goes through another
// host (ProxyJump, ProxyCommand). ssh-keyscan reads no configuration: a
// hint that tells the user to run it names these.
struct SshResolvedHost {
  std::string hostname;
  std::uint16_t port = 22;
  std::string known_hosts;
  std::string host_key_alias;
  bool proxied = false;
};

// The command line that asks the client what its configuration makes of
// `address`: the program, `-G`, the port if the address names one and
// `[user@]host`. Nothing is connected to.
std::vector<std::string> ssh_config_query_line(const SshProgram& program, const SshAddress& address);

// The client's answer to that command; none when it names no host name or
// holds a control character.
std::optional<SshResolvedHost> parse_ssh_config_dump(std::string_view dump);

// Whether the cause of this standard error would name the host as the
// client's configuration resolves it (a host key the client did not
// accept), so that the caller asks the client for it first.
bool ssh_failure_names_host(std::string_view stderr_tail);

// The failure's cause from what the SSH client wrote on its standard error
// (its last bytes) and how it ended: its last lines (from its warning on, a
// bounded number, when a host's key has changed), each behind the lead
// `ssh: `, with the address's user and every URL's userinfo redacted and
// control characters escaped, then a hint where one helps: an unknown host
// (the command that adds its key), a changed host key (the commands that
// remove the recorded one and add the new key), a refused key. A hint names
// only the address and what `resolved` gives (host, port, known_hosts file,
// HostKeyAlias): nothing the client wrote, which a server's session can
// write too. None when it wrote nothing and ended well.
std::optional<HintedText> ssh_failure_text(std::string_view stderr_tail, const SshAddress& address,
                                           std::optional<int> exit_status,
                                           const std::optional<SshResolvedHost>& resolved = std::nullopt);

// The cause when the client sent nothing for `waited` before a single byte
// came from the host: the client, not the server, is what gave no answer
// (it may wait for the server, the agent or a file it reads); its last
// lines on standard error, if any, follow, each behind the lead `ssh: `.
std::string ssh_no_answer_text(std::string_view stderr_tail, const SshAddress& address,
                               std::chrono::milliseconds waited);

// Whether the cause says the host could not be reached at all (no name, no
// connection), so that the command need not ask it again.
bool ssh_host_unreachable(std::string_view cause);

}  // namespace kestro::remote
