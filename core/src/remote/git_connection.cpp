#include "git_connection.hpp"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include <fmt/format.h>
#include <git2.h>
#include <git2/sys/stream.h>

#include "kestro/http/host_memory.hpp"
#include "kestro/utils/interrupt.hpp"

namespace kestro::remote {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The longest a wait goes without asking whether to stop.
constexpr milliseconds kGitWaitLook{100};

thread_local const http::Client* scope_client = nullptr;

struct ConnectionDetails {
  std::string host;
  std::string port;
  // The command's client (its memory of hosts and its limits), when a
  // scope named one.
  std::optional<http::Client> client;
  milliseconds connect_limit;
  milliseconds stall_limit;
};

// Laid out as the library's own socket stream begins (the library's handle,
// host, port, socket). The library's SSH transport moves no data through a
// stream's functions: it takes the socket out of the standard stream by
// that layout and hands it to the SSH library, which reads and writes it
// itself (so an SSH connection has our connection limit, host memory and
// stop while it connects, and the SSH library's own waits after that). The
// layout is no part of the library's interface: it is the one of its
// versions 1.5 to 1.9, and a test sees an SSH greeting arrive through a
// connection of ours. What the library does not know lives apart, so that
// this stays a standard-layout type.
struct Connection {
  git_stream parent;
  char* host;
  char* port;
  int fd;
  ConnectionDetails* details;
};
static_assert(std::is_standard_layout_v<Connection>);

Connection& connection_of(git_stream* stream) { return *reinterpret_cast<Connection*>(stream); }

void set_git_error(const std::string& text) { git_error_set_str(GIT_ERROR_NET, text.c_str()); }

enum class Waited { Ready, TimedOut, Interrupted };

// Waits until `fd` is ready for `events` or `deadline` passes, asking
// whether to stop between looks.
Waited wait_for(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    if (interrupted()) return Waited::Interrupted;
    const auto now = Clock::now();
    if (now >= deadline) return Waited::TimedOut;
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - now) + milliseconds(1);
    pollfd watched{fd, events, 0};
    const int ready = ::poll(&watched, 1, static_cast<int>(std::min(left, kGitWaitLook).count()));
    // An error shows in the call that follows.
    if (ready > 0 || (ready < 0 && errno != EINTR)) return Waited::Ready;
  }
}

// Why no connection was made, and whether that says the host cannot be
// reached (a stop asked by the user does not).
struct ConnectFailure {
  std::string text;
  bool unreachable = true;
};

// Resolves the host and connects to the first of its addresses that takes
// a connection, all within the connection limit.
std::expected<int, ConnectFailure> open_connection(const ConnectionDetails& d) {
  const auto deadline = Clock::now() + d.connect_limit;
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_family = AF_UNSPEC;
  addrinfo* found = nullptr;
  if (int rc = ::getaddrinfo(d.host.c_str(), d.port.c_str(), &hints, &found); rc != 0)
    return std::unexpected(
        ConnectFailure{fmt::format("failed to resolve address for {}: {}", d.host, ::gai_strerror(rc))});
  std::unique_ptr<addrinfo, void (*)(addrinfo*)> addresses(found, ::freeaddrinfo);
  int last_error = ECONNREFUSED;
  for (const addrinfo* a = found; a; a = a->ai_next) {
    const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (fd < 0) {
      last_error = errno;
      continue;
    }
    if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) return fd;
    if (errno != EINPROGRESS) {
      last_error = errno;
      ::close(fd);
      continue;
    }
    const Waited waited = wait_for(fd, POLLOUT, deadline);
    if (waited == Waited::Ready) {
      int error = 0;
      socklen_t length = sizeof error;
      if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
      if (error == 0) return fd;
      last_error = error;
      ::close(fd);
      continue;
    }
    ::close(fd);
    if (waited == Waited::Interrupted) return std::unexpected(ConnectFailure{std::string(kInterruptedText), false});
    last_error = ETIMEDOUT;
    break;
  }
  return std::unexpected(ConnectFailure{fmt::format("failed to connect to {}: {}", d.host, std::strerror(last_error))});
}

int connect_stream(git_stream* stream) {
  Connection& c = connection_of(stream);
  const ConnectionDetails& d = *c.details;
  std::uint16_t port = 0;
  std::from_chars(d.port.data(), d.port.data() + d.port.size(), port);
  const std::string key = http::host_key(d.host, port);
  http::HostTurn turn;
  if (d.client) {
    auto admission = d.client->hosts().admit(key);
    if (!admission) {
      set_git_error(admission.error().detail.value_or(std::string(kInterruptedText)));
      return -1;
    }
    turn = std::move(*admission);
  }
  auto fd = open_connection(d);
  if (!fd) {
    if (fd.error().unreachable && d.client) {
      if (turn)
        turn.failed(fd.error().text);
      else
        d.client->hosts().note_unreachable(key, fd.error().text);
    }
    set_git_error(fd.error().text);
    return -1;
  }
  turn.reached();
  c.fd = *fd;
  return 0;
}

// What a read or a write says when it fails, and when it waited past the
// stall limit.
struct DataTexts {
  const char* failed;
  const char* timed_out;
};

// Runs `move` (one receive or one send) until it moves bytes or fails,
// waiting for the socket to be ready for `events` within the stall limit
// in between; -1 (with the library's error set) on a failure.
template <typename Move>
ssize_t move_data(const Connection& c, short events, DataTexts texts, Move move) {
  for (;;) {
    const ssize_t n = move();
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      set_git_error(fmt::format("{}: {}", texts.failed, std::strerror(errno)));
      return -1;
    }
    switch (wait_for(c.fd, events, Clock::now() + c.details->stall_limit)) {
      case Waited::Ready:
        continue;
      case Waited::Interrupted:
        set_git_error(std::string(kInterruptedText));
        return -1;
      case Waited::TimedOut:
        set_git_error(texts.timed_out);
        return -1;
    }
  }
}

ssize_t read_stream(git_stream* stream, void* data, std::size_t size) {
  const Connection& c = connection_of(stream);
  return move_data(c, POLLIN, {"error receiving socket data", "could not read from socket: timed out"},
                   [&] { return ::recv(c.fd, data, size, 0); });
}

ssize_t write_stream(git_stream* stream, const char* data, std::size_t size, int) {
  const Connection& c = connection_of(stream);
  return move_data(c, POLLOUT, {"error sending data", "could not write to socket: timed out"},
                   [&] { return ::send(c.fd, data, size, MSG_NOSIGNAL); });
}

int close_stream(git_stream* stream) {
  Connection& c = connection_of(stream);
  if (c.fd >= 0) ::close(std::exchange(c.fd, -1));
  return 0;
}

void free_stream(git_stream* stream) {
  Connection* c = &connection_of(stream);
  close_stream(stream);
  delete c->details;
  delete c;
}

int new_stream(git_stream** out, const char* host, const char* port) {
  try {
    const http::ClientOptions defaults;
    auto details = std::make_unique<ConnectionDetails>();
    details->host = host;
    details->port = port;
    if (scope_client) details->client = *scope_client;
    const http::ClientOptions& options = details->client ? details->client->options() : defaults;
    details->connect_limit = options.connect_timeout;
    details->stall_limit = options.stall_timeout;
    auto connection = std::make_unique<Connection>();
    connection->parent.version = GIT_STREAM_VERSION;
    connection->parent.connect = &connect_stream;
    connection->parent.read = &read_stream;
    connection->parent.write = &write_stream;
    connection->parent.close = &close_stream;
    connection->parent.free = &free_stream;
    connection->host = details->host.data();
    connection->port = details->port.data();
    connection->fd = -1;
    connection->details = details.release();
    *out = &connection.release()->parent;
    return 0;
  } catch (const std::bad_alloc&) {
    set_git_error("out of memory");
    return -1;
  }
}

// Whether the library's SSH transport, if it has one, reads the socket of a
// `Connection` where the connection keeps it (above). A library built
// without SSH moves all its data through the stream's functions.
bool socket_layout_known() {
  int major = 0;
  int minor = 0;
  int revision = 0;
  git_libgit2_version(&major, &minor, &revision);
  if (!(git_libgit2_features() & GIT_FEATURE_SSH)) return true;
  // The library loaded is the one the headers describe, and of a version
  // whose layout is known.
  return major == LIBGIT2_VER_MAJOR && minor == LIBGIT2_VER_MINOR && major == 1 && minor >= 5 && minor <= 9;
}

}  // namespace

void register_git_connections() {
  // With another layout the library's SSH transport would take some other
  // field for the socket: the library then connects by itself, without the
  // limit, the memory of hosts or the stop.
  if (!socket_layout_known()) return;
  git_stream_registration registration{};
  registration.version = GIT_STREAM_VERSION;
  registration.init = &new_stream;
  git_stream_register(GIT_STREAM_STANDARD, &registration);
}

GitConnectionScope::GitConnectionScope(const http::Client* client) noexcept
    : previous_(std::exchange(scope_client, client)) {}

GitConnectionScope::~GitConnectionScope() { scope_client = previous_; }

}  // namespace kestro::remote
