// The connections the git client library makes, through a socket stream of
// ours registered with it once: before connecting it asks the command's
// memory of unreachable hosts (the one its HTTP client keeps) and feeds it
// what it finds; it connects within the HTTP client's connection limit; and
// every wait, for the connection or for data, hears `interrupted()` and is
// bounded by the client's stall limit once connected. The library's TLS
// streams run over it too. The SSH library reads and writes its socket
// itself, with waits that have no limit: it is handed one end of a pair
// whose bytes a thread of ours relays, within the same limits.
#pragma once

#include "kestro/remote/namespace.hpp"

#include <functional>
#include <optional>
#include <string>

#include "kestro/http/client.hpp"

namespace kestro::remote {

// Registers the stream with the git client library: once per process,
// after the library's own set-up. Not with a version of the library whose
// SSH transport could read the stream's socket from elsewhere.
void register_git_connections();

// Runs `work` (the library's calls for one checkout) on a thread of its
// own while the calling thread waits on it, asking `interrupted()`. The git
// connections `work` opens use `client`'s host memory and limits (the
// defaults of a client, with no memory, when none is given); with `ssh`,
// they carry SSH and are relayed. When the calling thread is asked to stop,
// every connection of `work` ends at once and its waits fail as
// interrupted.
void run_git_work(const http::Client* client, bool ssh, const std::function<void()>& work);

// Within `work`: why a relayed connection was ended by us (it stalled, or
// a stop was asked), to be shown for the SSH library's own failure.
std::optional<std::string> relay_end_reason();

}  // namespace kestro::remote
