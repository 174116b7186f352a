// Interruption of long work by its host. A host that runs the package
// manager's work on its own behalf (the Python bindings, with the GIL
// released) installs a probe for the length of that work; the work asks
// `interrupted()` at its safe points (between projects, between received
// pieces of a download, between solver steps, while waiting for a lock) and,
// when it answers true, unwinds with its family's `Interrupted` error,
// leaving nothing half done. The core never learns what the probe looks at.
#pragma once

#include <string_view>

namespace kestro {

// Whether the host wants the work to stop; called on the thread that
// installed it, at most every few milliseconds.
using InterruptProbe = bool (*)();

// Installs `probe` for the calling thread's work while the scope lives; the
// probe that was installed before comes back afterwards. An interruption
// seen during the scope stays seen (`interrupted()` keeps answering true)
// until the scope ends.
class InterruptScope {
 public:
  explicit InterruptScope(InterruptProbe probe) noexcept;
  ~InterruptScope();
  InterruptScope(const InterruptScope&) = delete;
  InterruptScope& operator=(const InterruptScope&) = delete;

 private:
  InterruptProbe previous_;
  bool previous_fired_;
};

// Whether the work should stop now. Cheap: without a probe it reads one
// flag; with one it asks the probe at most every few milliseconds. Only the
// thread that installed the probe is ever told to stop: the work's helper
// threads finish what they were handed.
bool interrupted() noexcept;

// The text of every family's `Interrupted` error.
inline constexpr std::string_view kInterruptedText = "interrupted";

}  // namespace kestro
