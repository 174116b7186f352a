// The connections the git client library makes, through a socket stream of
// ours registered with it once: before connecting it asks the command's
// memory of unreachable hosts (the one its HTTP client keeps) and feeds it
// what it finds; it connects within the HTTP client's connection limit; and
// every wait, for the connection or for data, hears `interrupted()` and is
// bounded by the client's stall limit once connected. The library's TLS
// streams run over it too.
#pragma once

#include "kestro/remote/namespace.hpp"

#include "kestro/http/client.hpp"

namespace kestro::remote {

// Registers the stream with the git client library: once per process,
// after the library's own set-up. Not with a version of the library whose
// SSH transport could read the stream's socket from elsewhere.
void register_git_connections();

// While it lives, the git connections the calling thread opens use
// `client`'s host memory and limits (the defaults of a client, with no
// memory, when none is given).
class GitConnectionScope {
 public:
  explicit GitConnectionScope(const http::Client* client) noexcept;
  ~GitConnectionScope();
  GitConnectionScope(const GitConnectionScope&) = delete;
  GitConnectionScope& operator=(const GitConnectionScope&) = delete;

 private:
  const http::Client* previous_;
};

}  // namespace kestro::remote
