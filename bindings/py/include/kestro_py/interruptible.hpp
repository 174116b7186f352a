// Long work with the GIL released that a Ctrl-C still reaches: while the
// guard lives, the core's safe points ask the interpreter's signal check
// (taking the GIL for a moment), and a raised `KeyboardInterrupt` makes the
// work stop at the next one. The signal check acts on the main thread only;
// on any other thread the work runs to its end as before.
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
// signal check raised during it (taken out of this thread's keeping), or
// none when the work was not interrupted.
std::optional<PyException> take_interruption();

}  // namespace kestro::py
