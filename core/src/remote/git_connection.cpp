#include "git_connection.hpp"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <type_traits>

#include <fmt/format.h>
#include <git2.h>
#include <git2/sys/stream.h>

// The stream below mirrors the start of the library's socket stream, which
// its SSH transport reads; the layout is that of versions 1.5 to 1.9.
static_assert(LIBGIT2_VER_MAJOR == 1 && LIBGIT2_VER_MINOR >= 5 && LIBGIT2_VER_MINOR <= 9,
              "the git connection stream mirrors the socket stream of libgit2 1.5 to 1.9; check its layout");

#include "kestro/http/host_memory.hpp"
#include "kestro/utils/interrupt.hpp"

namespace kestro::remote {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The longest a wait goes without asking whether to stop.
constexpr milliseconds kGitWaitLook{100};

// How much a relay holds in each direction.
constexpr std::size_t kRelayBuffer = 64 * 1024;

// One run of `run_git_work`: what its connections are to use, and what
// the waiting thread tells them.
struct GitWork {
  const http::Client* client = nullptr;
  bool ssh = false;
  std::atomic<bool> stop{false};
  std::mutex mutex;
  std::optional<std::string> relay_end;

  void note_relay_end(std::string why) {
    const std::lock_guard lock(mutex);
    if (!relay_end) relay_end = std::move(why);
  }
};

// The run of the calling thread, on the thread that runs its work.
thread_local GitWork* tl_work = nullptr;

bool work_stop_asked() { return tl_work && tl_work->stop.load(); }

// The relay of an SSH connection: between the real socket and our end of
// the pair whose other end the SSH library holds.
struct Relay {
  int remote = -1;
  int ours = -1;
  std::atomic<bool> closing{false};
  std::thread thread;
};

struct ConnectionDetails {
  std::string host;
  std::string port;
  // The command's client (its memory of hosts and its limits), when the
  // run named one.
  std::optional<http::Client> client;
  milliseconds connect_limit;
  milliseconds stall_limit;
  GitWork* work = nullptr;
  std::unique_ptr<Relay> relay;
};

// Laid out as the library's own socket stream begins (the library's handle,
// host, port, socket). The library's SSH transport moves no data through a
// stream's functions: it takes the socket out of the standard stream by
// that layout and hands it to the SSH library, which reads and writes it
// itself: for SSH the socket there is the SSH library's end of a relayed
// pair. The layout is no part of the library's interface: it is the one of
// its versions 1.5 to 1.9 (checked when building), and a test sees an SSH
// greeting arrive through a connection of ours. What the library does not know lives apart, so that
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

std::uint16_t port_number(const std::string& port) {
  std::uint16_t number = 0;
  std::from_chars(port.data(), port.data() + port.size(), number);
  return number;
}

// Bytes waiting to be written to one side.
struct Pending {
  std::string bytes;
  std::size_t sent = 0;
  bool empty() const { return sent == bytes.size(); }
};

// Receives what `from` has into `into` (when it has room); false when
// `from` has ended or failed.
bool relay_receive(int from, Pending& into) {
  if (!into.empty()) return true;
  into.bytes.resize(kRelayBuffer);
  into.sent = 0;
  const ssize_t n = ::recv(from, into.bytes.data(), into.bytes.size(), 0);
  into.bytes.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  if (n > 0) return true;
  return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
}

// Sends what `pending` holds to `to`: how many bytes went, -1 when `to`
// fails.
ssize_t relay_send(int to, Pending& pending) {
  if (pending.empty()) return 0;
  const ssize_t n = ::send(to, pending.bytes.data() + pending.sent, pending.bytes.size() - pending.sent, MSG_NOSIGNAL);
  if (n >= 0) {
    pending.sent += static_cast<std::size_t>(n);
    return n;
  }
  return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 0 : -1;
}

// Bytes the SSH library has not yet read from its end.
int unread_by_library(int fd) {
  int unread = 0;
  return ::ioctl(fd, FIONREAD, &unread) == 0 ? unread : 0;
}

// Moves bytes between the host and the SSH library (whose end is
// `library_end`) until either side ends, the connection closes, a stop is
// asked, or the host sends nothing for the stall limit while the library
// has read all it was sent. On a stall or a stop both sockets are shut
// down, so that the SSH library's wait, however long, ends in a failure;
// the reason is kept for the run, and a stalled host is remembered as
// unreachable for the rest of the command.
void run_relay(ConnectionDetails& d, int library_end) {
  Relay& r = *d.relay;
  Pending up;    // to the host
  Pending down;  // to the library
  auto last_heard = Clock::now();
  bool host_ended = false;
  for (;;) {
    if (r.closing.load()) return;
    std::optional<std::string> ended;
    if (d.work && d.work->stop.load()) {
      ended = std::string(kInterruptedText);
    } else if (!host_ended && down.empty() && unread_by_library(library_end) == 0 &&
               Clock::now() - last_heard >= d.stall_limit) {
      ended = fmt::format("the server at {}:{} stopped sending: no data for {} ms", d.host, d.port,
                          d.stall_limit.count());
      if (d.client) d.client->hosts().note_unreachable(http::host_key(d.host, port_number(d.port)), *ended);
    }
    if (ended) {
      if (d.work) d.work->note_relay_end(std::move(*ended));
      ::shutdown(r.ours, SHUT_RDWR);
      ::shutdown(r.remote, SHUT_RDWR);
      return;
    }
    pollfd watched[2] = {
        {r.ours, static_cast<short>((up.empty() ? POLLIN : 0) | (down.empty() ? 0 : POLLOUT)), 0},
        // An ended host is no longer watched (it would report its end at once, on every look).
        {host_ended ? -1 : r.remote, static_cast<short>((down.empty() ? POLLIN : 0) | (up.empty() ? 0 : POLLOUT)), 0},
    };
    if (::poll(watched, 2, static_cast<int>(kGitWaitLook.count())) < 0 && errno != EINTR) return;
    // The library's end closed or failed: nothing more to relay.
    if (watched[0].revents & (POLLIN | POLLHUP | POLLERR))
      if (!relay_receive(r.ours, up) || (watched[0].revents & POLLERR)) return;
    if (const ssize_t sent = relay_send(r.remote, up); sent < 0)
      host_ended = true;
    else if (sent > 0)
      // Asking something starts the wait for its answer afresh.
      last_heard = Clock::now();
    if (watched[1].revents & (POLLIN | POLLHUP | POLLERR)) {
      if (!relay_receive(r.remote, down)) host_ended = true;
      if (!down.empty()) last_heard = Clock::now();
    }
    if (relay_send(r.ours, down) < 0) return;
    // What the host sent before it ended reaches the library, then its end.
    if (host_ended && down.empty()) {
      ::shutdown(r.ours, SHUT_RDWR);
      return;
    }
  }
}

// Puts a relay between the connected socket `remote` and the SSH library:
// the library's end of the pair in `library_end`.
bool start_relay(ConnectionDetails& d, int remote, int& library_end) {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return false;
  ::fcntl(pair[1], F_SETFL, ::fcntl(pair[1], F_GETFL) | O_NONBLOCK);
  d.relay = std::make_unique<Relay>();
  d.relay->remote = remote;
  d.relay->ours = pair[1];
  try {
    d.relay->thread = std::thread(run_relay, std::ref(d), pair[0]);
  } catch (const std::system_error&) {
    ::close(pair[0]);
    ::close(pair[1]);
    d.relay.reset();
    return false;
  }
  library_end = pair[0];
  return true;
}

// Ends the relay of a connection, if it has one: its thread first, then
// its sockets.
void stop_relay(ConnectionDetails& d, int library_end) {
  if (!d.relay) return;
  d.relay->closing = true;
  if (library_end >= 0) ::shutdown(library_end, SHUT_RDWR);
  if (d.relay->thread.joinable()) d.relay->thread.join();
  ::close(d.relay->ours);
  ::close(d.relay->remote);
  d.relay.reset();
}

int connect_stream(git_stream* stream) {
  Connection& c = connection_of(stream);
  const ConnectionDetails& d = *c.details;
  const std::string key = http::host_key(d.host, port_number(d.port));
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
  if (d.work && d.work->ssh) {
    int library_end = -1;
    if (!start_relay(*c.details, *fd, library_end)) {
      ::close(*fd);
      set_git_error(fmt::format("cannot relay the connection to {}: {}", d.host, std::strerror(errno)));
      return -1;
    }
    c.fd = library_end;
    return 0;
  }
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
  stop_relay(*c.details, c.fd);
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
    details->work = tl_work;
    if (tl_work && tl_work->client) details->client = *tl_work->client;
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

void run_git_work(const http::Client* client, bool ssh, const std::function<void()>& work) {
  GitWork run;
  run.client = client;
  run.ssh = ssh;
  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;
  std::exception_ptr failure;
  std::thread worker([&] {
    tl_work = &run;
    {
      // The work's own waits hear the stop the waiting thread passes on.
      const InterruptScope stop(&work_stop_asked);
      try {
        work();
      } catch (...) {
        failure = std::current_exception();
      }
    }
    tl_work = nullptr;
    const std::lock_guard lock(mutex);
    done = true;
    ended.notify_all();
  });
  {
    std::unique_lock lock(mutex);
    while (!done) {
      if (!run.stop.load() && interrupted()) run.stop = true;
      ended.wait_for(lock, kGitWaitLook);
    }
  }
  worker.join();
  if (failure) std::rethrow_exception(failure);
}

std::optional<std::string> relay_end_reason() {
  if (!tl_work) return std::nullopt;
  const std::lock_guard lock(tl_work->mutex);
  return tl_work->relay_end;
}

}  // namespace kestro::remote
