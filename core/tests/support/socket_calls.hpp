// The name lookups and connection attempts this process makes, counted per
// port as the C library is asked for them (`getaddrinfo` with a numeric
// service, `connect` with an IPv4 or IPv6 address), whoever asks: our code,
// the HTTP library or the git library. The test program defines both
// functions itself, counts, and hands each call on to the C library's.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kestro::testing {

struct SocketCalls {
  std::size_t lookups = 0;
  std::size_t connects = 0;
};

// The calls for `port` since the program started.
SocketCalls socket_calls(std::uint16_t port);

}  // namespace kestro::testing
