// The package manager's Python module body. `_kestro_core` runs it from its
// exec slot; `_plovik_ext` runs it on its `project` submodule.
//
// The rules of this layer, each kept by the header named:
//
// - References. A Python object held beyond a statement is a `PyRef`, the
//   one owned reference (py_ref.hpp); counts are taken and dropped by hand
//   only where CPython hands over a raw one (internal_failure,
//   interruptible).
// - Failures. A Python exception is a value, `PyException`, returned as
//   `PyResult<T>` (py_exception.hpp) and set in the interpreter only when a
//   call hands control back to CPython. A C++ exception never crosses into
//   CPython: it becomes `_kestro_core.InternalError`, a BaseException, and
//   std::bad_alloc MemoryError (internal_failure.hpp).
// - Calls. Every module function runs in `call_frame` (call_frame.hpp):
//   its arguments are bound with CPython's own texts (arg_binder.hpp), each
//   converted with a failure noted "while processing '{name}'"
//   (convert.hpp), and the first `do_` call of the process hands the
//   logging facade's records to Python's `logging` (logging_bridge.hpp);
//   `_run_cli` before it installs the command line's own output instead.
// - Front ends only. A `do_*_py` function maps its arguments to the
//   commands layer's request, calls that command's entry and maps the
//   outcome or error back; clients, policies and resolvers come from the
//   commands layer's set-up (commands/setup), never from here. Options are
//   read by item access from any mapping (call_options.hpp).
// - Errors to classes. The commands layer sorts a failure into one of the
//   eight classes the owning package registers with `_register_errors`
//   (py_errors.hpp, classified_exception.hpp); until then such a failure is
//   a RuntimeError that says so.
// - The GIL. Core work runs with the GIL released and touches no Python
//   object meanwhile (gil.hpp); `InterruptibleRelease` keeps Ctrl-C within a
//   second of it, and an exception raised by Python code run on the
//   library's behalf is never dropped (interruptible.hpp). Project and
//   environment holds are waited for the same way (call_locks.hpp).
// - State. What every module object shares (the registered classes, the
//   record keys) lives in the interpreter, made once (shared_state.hpp); no
//   C++ static holds a Python object.
// - Files and secrets. Below the bindings every write goes through the owned
//   tree and every read through the one bounded read (README, Conventions);
//   a path the caller names is the caller's, its links followed. No URL user
//   information, password or token reaches a message or a Python value: a
//   URL is shown through the one redaction.
#pragma once

#include "kestro_py/namespace.hpp"

#include <Python.h>

namespace kestro::py {

// Adds the package manager's functions, then `DEFAULT_ENV_NAME`, to `module`.
// Returns 0, or -1 with a Python exception set; what was added before a
// failure stays.
int fill_kestro_module(PyObject* module);

// Appends `name` to the module's `__all__` (made as an empty list when
// missing; anything but a list fails with TypeError), then sets the
// attribute. Returns 0, or -1 with a Python exception set.
int add_to_module(PyObject* module, PyObject* name, PyObject* value);

// Makes a function of `def` bound to `module` (whose name is `module_name`)
// and adds it under its `__name__` as add_to_module does. Returns 0, or -1
// with a Python exception set.
int add_function(PyObject* module, PyObject* module_name, PyMethodDef* def);

}  // namespace kestro::py
