// Interruption of long work by its host. A host that runs the package
// manager's work on its own behalf (the Python bindings, with the GIL
// released) installs a probe for the length of that work; the work asks
// `interrupted()` at its safe points (between projects, between received
// pieces of a download, between solver steps, while waiting for a lock) and,
// when it answers true, unwinds with its family's `Interrupted` error,
// leaving nothing half done. The core never learns what the probe looks at.
#pragma once

#include <chrono>
#include <optional>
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
// flag; with one it asks the probe at most every few milliseconds. Only a
// thread that installed a probe is ever told to stop (by its probe, or by a
// termination signal a `TerminationSignals` guard recorded): the work's
// helper threads without one finish what they were handed.
bool interrupted() noexcept;

// The stop probe of a clean-up (the removal of what the work made, a
// temporary clone say), which must end soon after a stop yet should finish
// a small job: the clean-up that follows an interrupted step begins with
// the stop already seen. Once `interrupted()` has answered true, it answers
// false for `kCleanupGraceSteps` more asks or `kCleanupGrace`, whichever
// ends first, then true: a few hundred files still go, a tree of thousands
// is left where it stands, for whoever sweeps it (the temporary area's next
// maker). One per clean-up, on the thread that runs it.
class CleanupStop {
 public:
  static constexpr std::chrono::milliseconds kCleanupGrace{300};
  static constexpr unsigned kCleanupGraceSteps = 1000;

  bool operator()() noexcept;

 private:
  std::optional<std::chrono::steady_clock::time_point> seen_;
  unsigned steps_ = 0;
};

// The signals that end a command as Ctrl-C does, where nothing else handles
// them: SIGTERM (a `kill`, `timeout`, a service manager) and SIGHUP (the
// terminal closed). While at least one guard lives anywhere in the process,
// each of them whose disposition was the default (ending the process on
// the spot, halfway through an edit) only records its arrival: from then
// on `interrupted()` answers true on every thread doing work under an
// `InterruptScope`, which unwinds as from a Ctrl-C and undoes its edits.
// A signal the host handles or ignores (a Python handler of its own, SIGHUP
// under `nohup`) is left to it. The last guard to end puts each
// disposition back as it found it, so a host process (Python running the
// command line in-process) keeps its own.
class TerminationSignals {
 public:
  TerminationSignals() noexcept;
  ~TerminationSignals();
  TerminationSignals(const TerminationSignals&) = delete;
  TerminationSignals& operator=(const TerminationSignals&) = delete;

  // The signal that arrived since the first of the living guards began,
  // 0 when none did.
  static int received() noexcept;
};

// The text of every family's `Interrupted` error.
inline constexpr std::string_view kInterruptedText = "interrupted";

}  // namespace kestro
