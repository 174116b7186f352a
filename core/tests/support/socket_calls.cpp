/*
 * Counts lookups and connection attempts by port for the whole process. It defines `connect` and
 * `getaddrinfo` itself, so calls that resolve to these names arrive here, add to an atomic counter
 * and go on with unchanged arguments to the next definition, whose result is returned. Counts only
 * grow, so a test compares two readings.
 */
#include "support/socket_calls.hpp"

#include <dlfcn.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <atomic>
#include <charconv>
#include <cstring>

namespace kestro::testing {
namespace {

// Zero before any constructor runs, so calls made during start-up count too.
std::array<std::atomic<std::uint32_t>, 65536> lookups_by_port;
std::array<std::atomic<std::uint32_t>, 65536> connects_by_port;

template <typename F>
F next_definition(const char* name) {
  // RTLD_NEXT searches only the objects after this one; an ordinary lookup could find the wrapper
  // itself and recurse without end.
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

SocketCalls socket_calls(std::uint16_t port) {
  return {lookups_by_port[port].load(), connects_by_port[port].load()};
}

}  // namespace kestro::testing

// Visible from the program, as the libraries' calls have to find them
// before the C library's (the build hides symbols by default).
#define KESTRO_VISIBLE __attribute__((visibility("default")))

extern "C" KESTRO_VISIBLE int connect(int fd, const struct sockaddr* address, socklen_t length) {
  using Connect = int (*)(int, const struct sockaddr*, socklen_t);
  static const Connect next = kestro::testing::next_definition<Connect>("connect");
  // Other address families and addresses too short for their type are passed on uncounted.
  if (address && address->sa_family == AF_INET && length >= sizeof(sockaddr_in)) {
    sockaddr_in in{};
    std::memcpy(&in, address, sizeof in);
    ++kestro::testing::connects_by_port[ntohs(in.sin_port)];
  } else if (address && address->sa_family == AF_INET6 && length >= sizeof(sockaddr_in6)) {
    sockaddr_in6 in{};
    std::memcpy(&in, address, sizeof in);
    ++kestro::testing::connects_by_port[ntohs(in.sin6_port)];
  }
  return next(fd, address, length);
}

extern "C" KESTRO_VISIBLE int getaddrinfo(const char* node, const char* service, const struct addrinfo* hints,
                                          struct addrinfo** result) {
  using GetAddrInfo = int (*)(const char*, const char*, const struct addrinfo*, struct addrinfo**);
  static const GetAddrInfo next = kestro::testing::next_definition<GetAddrInfo>("getaddrinfo");
  if (service) {
    const char* end = service + std::strlen(service);
    std::uint16_t port = 0;
    // The whole text must be a number that fits 16 bits: "8080" is counted, while "http", "80x"
    // and "70000" are not.
    if (auto [at, ec] = std::from_chars(service, end, port); ec == std::errc() && at == end)
      ++kestro::testing::lookups_by_port[port];
  }
  return next(node, service, hints, result);
}
