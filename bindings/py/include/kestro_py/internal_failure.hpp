// Containment of internal failures at the Python boundary. A C++ exception
// (kestro::InternalError from a broken precondition, or any other) never
// crosses into CPython: it becomes an instance of `_kestro_core.InternalError`,
// a class derived directly from BaseException so that a handler for Exception
// does not swallow it. A failed allocation (std::bad_alloc) is MemoryError.
// Before the exception is set, the process's fault hook runs with the
// failure's message (by default it writes the fault report to standard
// error; the command line wraps it with its crash banner).
//
// The same boundary raises an interruption kept during the call (see
// interruptible.hpp) in place of the call's result.
#pragma once

#include <Python.h>

#include "kestro_py/namespace.hpp"

#include <exception>
#include <new>
#include <string_view>
#include <type_traits>

#include "kestro_py/interruptible.hpp"

namespace kestro::py {

// Runs the process's fault hook for a contained failure (GIL held).
void report_contained_failure(std::string_view message) noexcept;

// Sets the internal-error exception with `message` as the current Python
// exception. A failure while doing so aborts the process.
void set_internal_failure(std::string_view message) noexcept;

// Runs `body` and returns its value; a C++ exception escaping it is set as
// the internal-error exception and `failed` is returned. An interruption
// kept while the body ran is raised instead, and `failed` returned.
template <typename R, typename Body>
R contain_internal_failures(Body&& body, R failed) noexcept {
  CallInProgress call;
  R result = failed;
  try {
    result = body();
  } catch (const std::bad_alloc&) {
    // Running out of memory is no broken precondition: Python's own error.
    PyErr_NoMemory();
  } catch (const std::exception& failure) {
    report_contained_failure(failure.what());
    set_internal_failure(failure.what());
  } catch (...) {
    constexpr std::string_view kNoMessage = "internal failure without a message";
    report_contained_failure(kNoMessage);
    set_internal_failure(kNoMessage);
  }
  if (!interruption_kept()) return result;
  if constexpr (std::is_same_v<R, PyObject*>) Py_XDECREF(result);
  raise_kept_interruption();
  return failed;
}

}  // namespace kestro::py
