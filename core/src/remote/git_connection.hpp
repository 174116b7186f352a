// The connections the git client library makes, and the run they belong
// to. Its sockets are made through a stream of ours registered with it once:
// before connecting it asks the command's memory of unreachable hosts (the
// one its HTTP client keeps) and feeds it what it finds; it connects within
// the HTTP client's connection limit; and every wait, for the connection or
// for data, hears `interrupted()` and is bounded by the client's stall limit
// once connected, and by the low-speed rule (GitLimits below). The
// library's TLS streams run over it too. Its SSH connections are the SSH
// client's processes (ssh_transport.hpp), under the same limits.
#pragma once

#include "kestro/remote/namespace.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "kestro/http/client.hpp"
#include "kestro/utils/error.hpp"

namespace kestro::remote {

// Registers the stream with the git client library: once per process,
// after the library's own set-up.
void register_git_connections();

// Runs `work` (the library's calls for one checkout) on a thread of its
// own while the calling thread waits on it, asking `interrupted()`. The git
// connections `work` opens use `client`'s host memory and limits (the
// defaults of a client, with no memory, when none is given). When the
// calling thread is asked to stop, `interrupted()` answers true within
// `work`, whose every wait then ends as interrupted.
void run_git_work(const http::Client* client, const std::function<void()>& work);

// Within `work`: the client its connections use, if the run named one.
const http::Client* git_work_client();

// Within `work`: why a connection failed, in words better than those the
// library will give for it (an SSH client's own cause, a stall, a stop),
// with its hints. The first reason noted stays; `git_work_end_reason`
// gives it.
void note_git_work_end(HintedText why);
std::optional<HintedText> git_work_end_reason();

// The bounds of every exchange of the library's connections beside the
// stall limit, as git's low-speed rule: a transfer that moves fewer than
// `low_speed_limit` bytes a second (sent and received alike) over
// `low_speed_time` of waiting ends as too slow (a limit of 0 turns the rule
// off); and the reference listing a server sends first is held to
// `listing_limit` bytes. From the client's limits (its low-speed limit over
// its stall period) unless the environment sets them:
// KESTRO_GIT_LOW_SPEED_LIMIT (bytes a second), KESTRO_GIT_LOW_SPEED_TIME
// (seconds, a day at most) and KESTRO_GIT_LISTING_LIMIT (bytes), each a
// whole number in decimal digits (unset or empty: the default). A value
// that is anything else fails with a text that names the variable and
// what it takes.
struct GitLimits {
  std::uint64_t low_speed_limit = 0;
  std::chrono::milliseconds low_speed_time{0};
  std::uint64_t listing_limit = 0;
};
std::expected<GitLimits, std::string> git_limits(const http::ClientOptions& options);

// The low-speed rule over one connection: the bytes it moves, and the time
// spent waiting on it.
class LowSpeedWindow {
 public:
  LowSpeedWindow() = default;
  explicit LowSpeedWindow(const GitLimits& limits) : limit_(limits.low_speed_limit), period_(limits.low_speed_time) {}
  void moved(std::size_t bytes) { moved_ += bytes; }
  // Adds a wait; false when a period of waiting closes having moved less
  // than the rule asks.
  bool waited(std::chrono::steady_clock::duration time);
  // The waiting left before the current period closes.
  std::chrono::milliseconds left() const;
  // "the transfer with the server at {where} is too slow: ...", with a
  // hint naming the variables that set the rule.
  HintedText too_slow_text(std::string_view where) const;

 private:
  std::uint64_t limit_ = 0;
  std::chrono::milliseconds period_{0};
  std::uint64_t moved_ = 0;
  std::chrono::steady_clock::duration waited_{0};
};

// Within `work`: counts `bytes` received from the server at `where` while
// the reference listing is awaited (until `end_git_listing`); the failure's
// text once the listing passes its bound.
std::optional<HintedText> note_listing_received(std::size_t bytes, std::string_view where);
void end_git_listing();

}  // namespace kestro::remote
