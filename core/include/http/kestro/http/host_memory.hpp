// The memory of the hosts one command (or one Python call) could not reach,
// shared by every road it takes to the network: the HTTP client's requests,
// the redirects they follow, and the git client's connections. A host that
// failed to resolve or to take a connection is not asked again within it:
// every later attempt fails at once with the first failure's detail.
//
// The first connection to a host settles the question for everyone: while
// it is under way, other attempts to the same host wait for its outcome
// instead of asking in parallel, so an unreachable host costs one name
// lookup and one connection attempt however many requests were ready for
// it. Once a connection to a host was made, attempts no longer wait.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "kestro/utils/url.hpp"

namespace kestro::http {

// What names one host to connect to: its name in lower case (an IPv6
// address without brackets) and the port, so that a port that refuses
// condemns no other port, whichever scheme or client asked.
std::string host_key(std::string_view host, std::uint16_t port);
// The key of a URL's host: its port, or its scheme's default port.
std::string host_key(const url::Url& url);

class HostMemory;

// The turn of the one attempt that connects to a host first. Settled by
// `reached` or `failed`; dropped unsettled (the attempt failed for a reason
// that says nothing of the host, or was stopped), it leaves the host
// unknown and hands the turn to the next waiter. An empty turn (the host was
// reached before) settles nothing.
class HostTurn {
 public:
  HostTurn() = default;
  HostTurn(HostTurn&& other) noexcept;
  HostTurn& operator=(HostTurn&& other) noexcept;
  HostTurn(const HostTurn&) = delete;
  HostTurn& operator=(const HostTurn&) = delete;
  ~HostTurn();

  explicit operator bool() const { return memory_ != nullptr; }
  // A connection was made: nobody waits for this host any more.
  void reached();
  // The host could not be reached: it is remembered with `detail`.
  void failed(const std::string& detail);

 private:
  friend class HostMemory;
  HostTurn(HostMemory* memory, std::string key) : memory_(memory), key_(std::move(key)) {}
  void release();
  HostMemory* memory_ = nullptr;
  std::string key_;
};

// Why an attempt may not connect: the host is remembered as unreachable
// (the detail of its first failure), or the wait for another attempt's
// outcome was interrupted (no detail).
struct HostRefusal {
  std::optional<std::string> detail;
};

// Safe to use from several threads at once. It outlives every turn it gave.
class HostMemory {
 public:
  // The detail of the host's first failure, when it is remembered as
  // unreachable; never waits.
  std::optional<std::string> unreachable_detail(const std::string& key) const;
  // Remembers the host as unreachable (the first detail stays).
  void note_unreachable(const std::string& key, const std::string& detail);
  // Whether an attempt may connect to the host now: a turn (empty when the
  // host was reached before), or the refusal. While another attempt holds
  // the host's turn it waits for that one's outcome, asking `interrupted()`
  // between looks.
  std::expected<HostTurn, HostRefusal> admit(const std::string& key);

 private:
  friend class HostTurn;
  enum class State { Connecting, Reached, Unreachable };
  struct Entry {
    State state = State::Connecting;
    std::string detail;
  };
  void settle(const std::string& key, std::optional<State> state, const std::string& detail);

  mutable std::mutex mutex_;
  std::condition_variable settled_;
  std::map<std::string, Entry, std::less<>> hosts_;
};

}  // namespace kestro::http
