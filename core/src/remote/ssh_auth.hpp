// How a git connection over SSH authenticates, as users of git over SSH
// expect: the host's key must be the one ~/.ssh/known_hosts records for it
// (an unknown host is refused, never taken on trust), and the user is
// offered as the keys of the SSH agent, then the default key files of
// ~/.ssh. No passphrase is asked for: an encrypted key file is named in
// the failure.
#pragma once

#include "kestro/remote/namespace.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <git2.h>

namespace kestro::remote {

// One connection's authentication: the host it reaches and how far the
// offers have gone. The payload of both callbacks below.
struct SshAuth {
  std::string host;
  std::uint16_t port = 22;
  int next_offer = 0;
  // The key files passed over as encrypted, as shown (`~/.ssh/id_rsa`).
  std::vector<std::string> encrypted;
};

// The host and port of an address the git client library reaches over
// SSH (`ssh://`, `ssh+git://`, `git+ssh://` or the `[user@]host:path` short
// form); none for any other.
std::optional<SshAuth> ssh_auth_for(std::string_view address);

// The library's `credentials` callback.
int ssh_credentials(git_credential** out, const char* url, const char* username_from_url, unsigned int allowed_types,
                    void* payload);

// The library's `certificate_check` callback: host keys against
// ~/.ssh/known_hosts; any other certificate is left to the library.
int ssh_host_check(git_cert* cert, int valid, const char* host, void* payload);

}  // namespace kestro::remote
