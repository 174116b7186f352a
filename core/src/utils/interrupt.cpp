#include "kestro/utils/interrupt.hpp"

#include <signal.h>

#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <mutex>

namespace kestro {

namespace {

// The probe asks the host for a lock of its own (the GIL): asking at every
// safe point of a tight loop would cost more than the work.
constexpr std::chrono::milliseconds kProbeInterval{5};

thread_local InterruptProbe tl_probe = nullptr;
thread_local std::chrono::steady_clock::time_point tl_last_probe{};
thread_local bool tl_fired = false;

// The signals a guard takes over, and what it found for each.
constexpr std::array<int, 2> kTerminationSignals{SIGTERM, SIGHUP};
std::mutex g_guards_mutex;
int g_guards = 0;
std::array<struct sigaction, kTerminationSignals.size()> g_found{};
std::array<bool, kTerminationSignals.size()> g_taken{};
// The signal that arrived, written by the handler: lock-free, so safe there.
std::atomic<int> g_received{0};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void record_termination(int signal) { g_received.store(signal, std::memory_order_relaxed); }

}  // namespace

TerminationSignals::TerminationSignals() noexcept {
  const std::lock_guard hold(g_guards_mutex);
  if (g_guards++ > 0) return;
  g_received.store(0, std::memory_order_relaxed);
  // No SA_RESTART: a blocking call returns early, as on Ctrl-C, so the work
  // reaches its next safe point at once.
  struct sigaction ours {};
  ours.sa_handler = record_termination;
  sigemptyset(&ours.sa_mask);
  for (std::size_t k = 0; k < kTerminationSignals.size(); ++k) {
    g_taken[k] = false;
    if (::sigaction(kTerminationSignals[k], nullptr, &g_found[k]) != 0) continue;
    const bool default_action = (g_found[k].sa_flags & SA_SIGINFO) == 0 && g_found[k].sa_handler == SIG_DFL;
    if (default_action) g_taken[k] = ::sigaction(kTerminationSignals[k], &ours, nullptr) == 0;
  }
}

TerminationSignals::~TerminationSignals() {
  const std::lock_guard hold(g_guards_mutex);
  if (--g_guards > 0) return;
  for (std::size_t k = 0; k < kTerminationSignals.size(); ++k)
    if (g_taken[k]) ::sigaction(kTerminationSignals[k], &g_found[k], nullptr);
  // Work the host runs later, outside any guard, is not stopped by it.
  g_received.store(0, std::memory_order_relaxed);
}

int TerminationSignals::received() noexcept { return g_received.load(std::memory_order_relaxed); }

InterruptScope::InterruptScope(InterruptProbe probe) noexcept : previous_(tl_probe), previous_fired_(tl_fired) {
  tl_probe = probe;
  tl_fired = false;
  tl_last_probe = {};
}

InterruptScope::~InterruptScope() {
  tl_probe = previous_;
  tl_fired = previous_fired_;
}

bool interrupted() noexcept {
  if (tl_fired) return true;
  if (tl_probe == nullptr) return false;
  if (g_received.load(std::memory_order_relaxed) != 0) {
    tl_fired = true;
    return true;
  }
  const auto now = std::chrono::steady_clock::now();
  if (now - tl_last_probe < kProbeInterval) return false;
  tl_last_probe = now;
  if (!tl_probe()) return false;
  tl_fired = true;
  return true;
}

bool CleanupStop::operator()() noexcept {
  if (!seen_) {
    if (!interrupted()) return false;
    seen_ = std::chrono::steady_clock::now();
  }
  return ++steps_ > kCleanupGraceSteps || std::chrono::steady_clock::now() - *seen_ > kCleanupGrace;
}

}  // namespace kestro
