// State that every module object filled by the module function shares: the
// registered exception classes, the internal-error class and the keys of the
// record dicts. Both extension
// modules carry their own copy of this library, so the state lives in the
// interpreter (its per-interpreter dict), not in a C++ static; it is made on
// first use and never freed.
#pragma once

#include "kestro_py/namespace.hpp"

#include <Python.h>

#include <array>

#include "kestro/utils/fault_hook.hpp"
#include "kestro_py/py_exception.hpp"

namespace kestro::py {

inline constexpr std::size_t kExceptionSlots = 8;
inline constexpr std::size_t kRecordKeySlots = 24;

struct SharedState {
  // Strong references, set once by the first registration.
  std::array<PyObject*, kExceptionSlots> exception_classes{};
  bool registered = false;
  // The class of internal failures, made on first use.
  PyObject* internal_error_type = nullptr;
  // Interned strings, made together on first use (records.cpp names them).
  std::array<PyObject*, kRecordKeySlots> record_keys{};
  // The fault hook's cell of the first copy that asked; every copy uses it.
  FaultHookCell* fault_hook_cell = nullptr;
};

// Requires the GIL, which also guards every access to the state.
PyResult<SharedState*> shared_state();

// Points this copy's fault hook at the process's one cell (making this
// copy's cell that one when no copy asked before). Requires the GIL; a
// failure to reach the state leaves the copy's own cell.
void join_process_fault_hook() noexcept;

}  // namespace kestro::py
