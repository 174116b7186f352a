// Long work with the GIL released that a Ctrl-C still reaches: while the
// guard lives, the core's safe points ask the interpreter's signal check
// (taking the GIL for a moment), and a raised `KeyboardInterrupt` makes the
// work stop at the next one. The signal check acts on the main thread only;
// on any other thread the work runs to its end as before.
//
// Python code that the library runs on its own behalf (the logging bridge's
// handlers, lookups in option mappings, the tables' reads of the engine) may
// be where a signal handler runs and raises. Such an exception is never
// dropped: it is kept for the interruption check, which stops the work as a
// Ctrl-C seen by the probe does, and the call raises it when it ends.
#pragma once

#include "kestro_py/namespace.hpp"

#include <Python.h>

#include <optional>

#include "kestro/utils/interrupt.hpp"
#include "kestro_py/gil.hpp"
#include "kestro_py/py_exception.hpp"

namespace kestro::py {

class InterruptibleRelease {
 public:
  InterruptibleRelease() noexcept;
  ~InterruptibleRelease();
  InterruptibleRelease(const InterruptibleRelease&) = delete;
  InterruptibleRelease& operator=(const InterruptibleRelease&) = delete;

 private:
  InterruptScope scope_;
  GilRelease released_;
};

// With the GIL held again after an `InterruptibleRelease`: the exception the
// signal check raised during it, or that Python code run on the library's
// behalf handed over (taken out of this thread's keeping), or none when the
// work was not interrupted.
std::optional<PyException> take_interruption();

// Whether an exception raised by Python code the library ran on its own
// behalf stops the call rather than being dropped: one that is not an
// `Exception` (`KeyboardInterrupt`, `SystemExit`), or one whose traceback
// passes through a signal handler installed in Python. GIL held.
bool is_interruption(PyObject* exception) noexcept;

// Takes `exception` (a new reference, GIL held) when it is an interruption:
// inside a call of this library's functions it is kept for the interruption
// check (the first one kept stands); on a thread outside any call, where
// nothing could raise it, it is reported as unraisable. Otherwise returns
// false and leaves the reference with the caller. Null is taken as nothing
// to keep.
bool keep_if_interruption(PyObject* exception) noexcept;

// Drops a failure of Python code run on the library's behalf that the
// caller goes on without; an interruption in it is kept as above.
void drop_failure(const PyException& failure) noexcept;

// Ends the current exception of Python code run on the library's behalf
// whose failure the library has no use for: an interruption is returned, to
// be raised in place of what the caller would have done; anything else is
// dropped.
std::optional<PyException> interruption_or_discard();

// Marks this thread as inside a call of one of this library's functions for
// the guard's lifetime (calls nest).
class CallInProgress {
 public:
  CallInProgress() noexcept;
  ~CallInProgress();
  CallInProgress(const CallInProgress&) = delete;
  CallInProgress& operator=(const CallInProgress&) = delete;
};

// Whether an interruption is kept on this thread (GIL held).
bool interruption_kept() noexcept;

// Raises the kept interruption as the current exception, in place of any
// exception already set (GIL held, an interruption kept).
void raise_kept_interruption() noexcept;

}  // namespace kestro::py
