/*
 * Lets concurrent attempts on one host share the outcome of a single connection. The first caller
 * of admit for a key gets a turn, and later callers for that key wait until the turn ends as
 * reached, failed or dropped. Every outcome passes through a map guarded by one mutex, and a
 * condition variable wakes the waiters.
 */
#include "kestro/http/host_memory.hpp"

#include <chrono>
#include <utility>

#include <fmt/format.h>

#include "kestro/utils/ascii.hpp"
#include "kestro/utils/interrupt.hpp"

namespace kestro::http {

namespace {

// The longest a waiting attempt goes without asking whether to stop.
constexpr std::chrono::milliseconds kAdmitLook{100};

}  // namespace

std::string host_key(std::string_view host, std::uint16_t port) {
  // Brackets around an IPv6 address go, so "[::1]" and "::1" with port 8080 both give "::1:8080".
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  std::string key;
  // Six more bytes hold the colon and a port of up to five digits.
  key.reserve(host.size() + 6);
  for (char c : host) key += to_ascii_lower(c);
  key += fmt::format(":{}", port);
  return key;
}

std::string host_key(const url::Url& url) {
  return host_key(url.host(), url.port().value_or(url::default_port(url.scheme()).value_or(0)));
}

HostTurn::HostTurn(HostTurn&& other) noexcept
    : memory_(std::exchange(other.memory_, nullptr)), key_(std::move(other.key_)) {}

HostTurn& HostTurn::operator=(HostTurn&& other) noexcept {
  if (this != &other) {
    // The turn held so far must end first, or its host would stay connecting and its waiters would
    // find no outcome.
    release();
    memory_ = std::exchange(other.memory_, nullptr);
    key_ = std::move(other.key_);
  }
  return *this;
}

HostTurn::~HostTurn() { release(); }

void HostTurn::release() {
  // No outcome is passed, so settle erases the entry and a waiter can take the turn. Clearing
  // memory_ makes a second call, or the destructor after reached or failed, do nothing.
  if (auto* memory = std::exchange(memory_, nullptr)) memory->settle(key_, std::nullopt, {});
}

void HostTurn::reached() {
  if (auto* memory = std::exchange(memory_, nullptr)) memory->settle(key_, HostMemory::State::Reached, {});
}

void HostTurn::failed(const std::string& detail) {
  if (auto* memory = std::exchange(memory_, nullptr)) memory->settle(key_, HostMemory::State::Unreachable, detail);
}

std::optional<std::string> HostMemory::unreachable_detail(const std::string& key) const {
  std::lock_guard lock(mutex_);
  auto it = hosts_.find(key);
  if (it == hosts_.end() || it->second.state != State::Unreachable) return std::nullopt;
  return it->second.detail;
}

void HostMemory::note_unreachable(const std::string& key, const std::string& detail) {
  {
    std::lock_guard lock(mutex_);
    Entry& entry = hosts_[key];
    if (entry.state == State::Unreachable) return;
    // An attempt holding the turn settles nothing more once this is known.
    entry = Entry{State::Unreachable, detail};
  }
  // Notified after the lock is gone, so woken threads need not wait for this one to let go of the
  // mutex.
  settled_.notify_all();
}

std::expected<HostTurn, HostRefusal> HostMemory::admit(const std::string& key) {
  std::unique_lock lock(mutex_);
  for (;;) {
    auto it = hosts_.find(key);
    if (it == hosts_.end()) {
      hosts_.emplace(key, Entry{});
      return HostTurn(this, key);
    }
    if (it->second.state == State::Reached) return HostTurn();
    if (it->second.state == State::Unreachable) return std::unexpected(HostRefusal{it->second.detail});
    // A refusal without detail means the wait was interrupted, not that the host failed.
    if (interrupted()) return std::unexpected(HostRefusal{});
    // The wait gives up the lock, and the entry may be erased meanwhile, so the loop looks the key
    // up again instead of keeping the iterator.
    settled_.wait_for(lock, kAdmitLook);
  }
}

void HostMemory::settle(const std::string& key, std::optional<State> state, const std::string& detail) {
  {
    std::lock_guard lock(mutex_);
    auto it = hosts_.find(key);
    // Noted unreachable meanwhile by another road: that stays.
    if (it == hosts_.end() || it->second.state != State::Connecting) return;
    if (!state)
      hosts_.erase(it);
    else
      it->second = Entry{*state, detail};
  }
  settled_.notify_all();
}

}  // namespace kestro::http
