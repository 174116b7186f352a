#include "kestro/utils/interrupt.hpp"

#include <chrono>

namespace kestro {

namespace {

// The probe asks the host for a lock of its own (the GIL): asking at every
// safe point of a tight loop would cost more than the work.
constexpr std::chrono::milliseconds kProbeInterval{5};

thread_local InterruptProbe tl_probe = nullptr;
thread_local std::chrono::steady_clock::time_point tl_last_probe{};
thread_local bool tl_fired = false;

}  // namespace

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
  const auto now = std::chrono::steady_clock::now();
  if (now - tl_last_probe < kProbeInterval) return false;
  tl_last_probe = now;
  if (!tl_probe()) return false;
  tl_fired = true;
  return true;
}

}  // namespace kestro
