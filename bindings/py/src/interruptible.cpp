#include "kestro_py/interruptible.hpp"

namespace kestro::py {

namespace {

// The exception the signal check raised, kept from the probe (which runs
// without a Python frame to raise it in) until the work has unwound.
thread_local PyObject* tl_raised = nullptr;

bool check_python_signals() {
  GilAcquire held;
  if (PyErr_CheckSignals() == 0) return false;
  PyObject* raised = PyErr_GetRaisedException();
  Py_XSETREF(tl_raised, raised);
  return true;
}

}  // namespace

InterruptibleRelease::InterruptibleRelease() noexcept : scope_(&check_python_signals) {}

InterruptibleRelease::~InterruptibleRelease() = default;

std::optional<PyException> take_interruption() {
  if (tl_raised == nullptr) return std::nullopt;
  PyErr_SetRaisedException(tl_raised);
  tl_raised = nullptr;
  return PyException::fetch();
}

}  // namespace kestro::py
