// The user's record of SSH host keys (~/.ssh/known_hosts) asked about one
// host: lines of `[marker] names key-type base64-key [comment]`, where the
// names are a comma list of plain names or patterns (`*`, `?`, `!` to
// exclude) or one hashed name (`|1|salt|hash`, HMAC-SHA1 of the name keyed
// by the salt). A host on a port other than 22 is named `[host]:port`.
#pragma once

#include "kestro/remote/namespace.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kestro::remote {

struct KnownHostVerdict {
  enum class Kind {
    Known,    // a line names the host with this very key
    Unknown,  // no line names the host with a key of this type
    Changed,  // a line names the host with another key of this type
    Revoked,  // a `@revoked` line holds this key
  };
  Kind kind = Kind::Unknown;
  // The 1-based line that decided, for Known, Changed and Revoked.
  std::size_t line = 0;
  friend bool operator==(const KnownHostVerdict&, const KnownHostVerdict&) = default;
};

// The name the file gives `host` reached on `port`.
std::string known_host_name(std::string_view host, std::uint16_t port);

// What the file's `text` says of the host key `key` (the key's wire form,
// which begins with its type) offered by `host` on `port`. Lines that
// cannot be read are passed over, as are `@cert-authority` lines.
KnownHostVerdict check_known_host(std::string_view text, std::string_view host, std::uint16_t port,
                                  std::string_view key);

}  // namespace kestro::remote
