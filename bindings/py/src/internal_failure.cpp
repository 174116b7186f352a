/*
 * Raises a Python exception for a failure inside the extension, using a BaseException subclass
 * that is created on first use and kept in the shared state. set_internal_failure clears the
 * pending exception, obtains that type and sets the new exception, while report_contained_failure
 * only passes its message to the fault hook and raises nothing itself.
 */
#include "kestro_py/internal_failure.hpp"

#include <cstdio>
#include <cstdlib>

#include "kestro_py/interruptible.hpp"
#include "kestro_py/py_exception.hpp"
#include "kestro_py/shared_state.hpp"
#include "kestro/utils/fault_hook.hpp"

namespace kestro::py {

namespace {

constexpr const char* kDoc =
    "An internal failure of the package manager: a broken precondition inside\n"
    "the extension, never an expected outcome of a call. It derives from\n"
    "BaseException so that handlers for Exception let it through.";

PyResult<PyObject*> internal_error_type() {
  auto state = shared_state();
  if (!state) return std::unexpected(std::move(state.error()));
  // Null until the first failure; later ones reuse the same type object.
  if ((*state)->internal_error_type == nullptr) {
    PyObject* type = PyErr_NewExceptionWithDoc("_kestro_core.InternalError", kDoc, PyExc_BaseException, nullptr);
    if (type == nullptr) return fetch_error();
    (*state)->internal_error_type = type;  // kept for the life of the interpreter
  }
  return (*state)->internal_error_type;
}

[[noreturn]] void abort_at_boundary() {
  std::fputs("uncaught panic at ffi boundary\n", stderr);
  std::abort();
}

}  // namespace

void report_contained_failure(std::string_view message) noexcept {
  join_process_fault_hook();
  report_fault(FaultInfo{message});
}

void set_internal_failure(std::string_view message) noexcept {
  try {
    // An interruption that was pending when the failure escaped is still
    // raised, by the boundary, after this one.
    if (PyObject* pending = PyErr_GetRaisedException(); pending != nullptr && !keep_if_interruption(pending))
      Py_DECREF(pending);
    auto type = internal_error_type();
    // Without the type, the error met while getting it is raised in its place.
    PyException exception = type ? PyException::make(*type, message) : std::move(type.error());
    std::move(exception).restore();
  } catch (...) {
    // This function is noexcept, so a C++ exception must not leave it.
    abort_at_boundary();
  }
}

}  // namespace kestro::py
