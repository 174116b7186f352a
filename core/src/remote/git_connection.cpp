#include "git_connection.hpp"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <expected>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <thread>
#include <type_traits>

#include <fmt/format.h>
#include <git2.h>
#include <git2/sys/stream.h>

#include "kestro/http/host_memory.hpp"
#include "kestro/utils/interrupt.hpp"
#include "kestro/utils/text.hpp"

namespace kestro::remote {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The longest a wait goes without asking whether to stop.
constexpr milliseconds kGitWaitLook{100};
// The reference listing's bound unless the environment sets one: many
// times the listing of a repository with a hundred thousand references.
constexpr std::uint64_t kListingLimit = std::uint64_t{32} << 20;

// One of the limits the environment may set: its variable, what its
// number counts, and the largest it may be.
struct LimitVariable {
  const char* name;
  const char* unit;
  std::uint64_t most;
};
constexpr LimitVariable kLowSpeedLimitVariable{"KESTRO_GIT_LOW_SPEED_LIMIT", "bytes a second",
                                               std::numeric_limits<std::uint64_t>::max()};
// A day at most: far past any use.
constexpr LimitVariable kLowSpeedTimeVariable{"KESTRO_GIT_LOW_SPEED_TIME", "seconds", 86'400};
constexpr LimitVariable kListingLimitVariable{"KESTRO_GIT_LISTING_LIMIT", "bytes",
                                              std::numeric_limits<std::uint64_t>::max()};

// The whole number the variable holds (decimal digits alone, within its
// range); none when it is unset or empty. Anything else is refused, naming
// the variable and what it takes, never taken for the default.
std::expected<std::optional<std::uint64_t>, std::string> number_from_environment(const LimitVariable& variable) {
  const char* text = std::getenv(variable.name);
  if (text == nullptr || *text == '\0') return std::nullopt;
  const std::string_view value(text);
  std::uint64_t number = 0;
  const auto [at, error] = std::from_chars(value.data(), value.data() + value.size(), number);
  const bool digits = std::ranges::all_of(value, [](char c) { return c >= '0' && c <= '9'; });
  if (!digits || error != std::errc() || at != value.data() + value.size() || number > variable.most)
    return std::unexpected(fmt::format("invalid {} {}: it takes a whole number of {} from 0 to {}", variable.name,
                                       debug_quote_excerpt(value, 40), variable.unit, variable.most));
  return number;
}

// One run of `run_git_work`: what its connections are to use, and what
// the waiting thread tells them.
struct GitWork {
  const http::Client* client = nullptr;
  // The reference listing's bytes so far, while it is awaited (on the
  // work's thread only).
  bool listing = true;
  std::uint64_t listing_received = 0;
  std::uint64_t listing_limit = 0;
  std::atomic<bool> stop{false};
  std::mutex mutex;
  std::optional<HintedText> end_reason;
};

// The run of the calling thread, on the thread that runs its work.
thread_local GitWork* tl_work = nullptr;

bool work_stop_asked() { return tl_work && tl_work->stop.load(); }

struct ConnectionDetails {
  std::string host;
  std::string port;
  // The command's client (its memory of hosts and its limits), when the
  // run named one.
  std::optional<http::Client> client;
  milliseconds connect_limit;
  milliseconds stall_limit;
  LowSpeedWindow speed;
};

// One connection of the library's: the stream it calls, first, so that
// the library's handle is the connection's address.
// Standard layout (which a member of class type such as unique_ptr need not
// keep under every library): the details are owned by hand, freed with the
// connection.
struct Connection {
  git_stream parent;
  int fd = -1;
  ConnectionDetails* details = nullptr;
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
// and the low-speed rule in between; -1 (with the library's error set) on
// a failure.
template <typename Move>
ssize_t move_data(Connection& c, short events, DataTexts texts, Move move) {
  ConnectionDetails& d = *c.details;
  const auto stall_deadline = Clock::now() + d.stall_limit;
  for (;;) {
    const ssize_t n = move();
    if (n >= 0) {
      d.speed.moved(static_cast<std::size_t>(n));
      return n;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      set_git_error(fmt::format("{}: {}", texts.failed, std::strerror(errno)));
      return -1;
    }
    const auto before = Clock::now();
    const Waited waited = wait_for(c.fd, events, std::min(stall_deadline, before + d.speed.left()));
    if (!d.speed.waited(Clock::now() - before)) {
      // Silence past the stall limit is told as such.
      if (Clock::now() >= stall_deadline) {
        set_git_error(texts.timed_out);
        return -1;
      }
      HintedText text = d.speed.too_slow_text(fmt::format("{}:{}", d.host, d.port));
      set_git_error(text.text);
      note_git_work_end(std::move(text));
      return -1;
    }
    switch (waited) {
      case Waited::Ready:
        continue;
      case Waited::Interrupted:
        set_git_error(std::string(kInterruptedText));
        return -1;
      case Waited::TimedOut:
        if (Clock::now() < stall_deadline) continue;
        set_git_error(texts.timed_out);
        return -1;
    }
  }
}

ssize_t read_stream(git_stream* stream, void* data, std::size_t size) {
  Connection& c = connection_of(stream);
  const ssize_t n = move_data(c, POLLIN, {"error receiving socket data", "could not read from socket: timed out"},
                              [&] { return ::recv(c.fd, data, size, 0); });
  if (n > 0) {
    if (auto past = note_listing_received(static_cast<std::size_t>(n),
                                          fmt::format("{}:{}", c.details->host, c.details->port))) {
      set_git_error(past->text);
      note_git_work_end(std::move(*past));
      return -1;
    }
  }
  return n;
}

ssize_t write_stream(git_stream* stream, const char* data, std::size_t size, int) {
  Connection& c = connection_of(stream);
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
    if (tl_work && tl_work->client) details->client = *tl_work->client;
    const http::ClientOptions& options = details->client ? details->client->options() : defaults;
    details->connect_limit = options.connect_timeout;
    details->stall_limit = options.stall_timeout;
    const auto limits = git_limits(options);
    if (!limits) {
      note_git_work_end(limits.error());
      set_git_error(limits.error());
      return -1;
    }
    details->speed = LowSpeedWindow(*limits);
    auto connection = std::make_unique<Connection>();
    connection->parent.version = GIT_STREAM_VERSION;
    connection->parent.connect = &connect_stream;
    connection->parent.read = &read_stream;
    connection->parent.write = &write_stream;
    connection->parent.close = &close_stream;
    connection->parent.free = &free_stream;
    connection->details = details.release();
    *out = &connection.release()->parent;
    return 0;
  } catch (const std::bad_alloc&) {
    set_git_error("out of memory");
    return -1;
  }
}

}  // namespace

void register_git_connections() {
  git_stream_registration registration{};
  registration.version = GIT_STREAM_VERSION;
  registration.init = &new_stream;
  git_stream_register(GIT_STREAM_STANDARD, &registration);
}

void run_git_work(const http::Client* client, const std::function<void()>& work) {
  GitWork run;
  run.client = client;
  // Limits the environment sets wrongly fail each connection, naming the
  // variable (new_stream, the SSH transport); the listing is then never read.
  const auto limits = git_limits(client ? client->options() : http::ClientOptions());
  run.listing_limit = limits ? limits->listing_limit : 0;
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

const http::Client* git_work_client() { return tl_work ? tl_work->client : nullptr; }

void note_git_work_end(HintedText why) {
  if (!tl_work) return;
  const std::lock_guard lock(tl_work->mutex);
  if (!tl_work->end_reason) tl_work->end_reason = std::move(why);
}

std::optional<HintedText> git_work_end_reason() {
  if (!tl_work) return std::nullopt;
  const std::lock_guard lock(tl_work->mutex);
  return tl_work->end_reason;
}

std::expected<GitLimits, std::string> git_limits(const http::ClientOptions& options) {
  const auto speed = number_from_environment(kLowSpeedLimitVariable);
  if (!speed) return std::unexpected(speed.error());
  const auto seconds = number_from_environment(kLowSpeedTimeVariable);
  if (!seconds) return std::unexpected(seconds.error());
  const auto listing = number_from_environment(kListingLimitVariable);
  if (!listing) return std::unexpected(listing.error());
  GitLimits limits;
  limits.low_speed_limit = speed->value_or(options.low_speed_limit);
  limits.low_speed_time = *seconds ? milliseconds(**seconds * 1000) : options.stall_timeout;
  limits.listing_limit = listing->value_or(kListingLimit);
  return limits;
}

bool LowSpeedWindow::waited(Clock::duration time) {
  if (limit_ == 0 || period_.count() <= 0) return true;
  waited_ += time;
  if (waited_ < period_) return true;
  // The rate times the period, saturating: a product past the largest
  // count asks for more than any transfer moves, never for nothing.
  const long double product =
      static_cast<long double>(limit_) * static_cast<long double>(period_.count()) / 1000;
  constexpr auto most = std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t least =
      product >= static_cast<long double>(most) ? most : static_cast<std::uint64_t>(product);
  if (moved_ < least) return false;
  moved_ = 0;
  waited_ = Clock::duration::zero();
  return true;
}

milliseconds LowSpeedWindow::left() const {
  // Off: a day, far past any other limit.
  if (limit_ == 0 || period_.count() <= 0) return milliseconds(86'400'000);
  return std::max(milliseconds(0), period_ - std::chrono::duration_cast<milliseconds>(waited_)) + milliseconds(1);
}

HintedText LowSpeedWindow::too_slow_text(std::string_view where) const {
  return HintedText(
      fmt::format("the transfer with the server at {} is too slow: less than {} bytes/s over {} ms", where, limit_,
                  period_.count()),
      {fmt::format("{} ({}, 0 for no such rule) and {} ({}) set this rule", kLowSpeedLimitVariable.name,
                   kLowSpeedLimitVariable.unit, kLowSpeedTimeVariable.name, kLowSpeedTimeVariable.unit)});
}

std::optional<HintedText> note_listing_received(std::size_t bytes, std::string_view where) {
  if (!tl_work || !tl_work->listing) return std::nullopt;
  tl_work->listing_received += bytes;
  if (tl_work->listing_received <= tl_work->listing_limit) return std::nullopt;
  return HintedText(fmt::format("the reference listing of the server at {} is larger than {} bytes", where,
                                tl_work->listing_limit),
                    {fmt::format("{} ({}) sets this bound", kListingLimitVariable.name, kListingLimitVariable.unit)});
}

void end_git_listing() {
  if (tl_work) tl_work->listing = false;
}

}  // namespace kestro::remote
