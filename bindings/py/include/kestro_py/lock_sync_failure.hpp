// How a lock or sync call failed, and the registered exception each
// failure becomes: the `solve` class with the conflicts and the report,
// `project` for a lock file not written, `sync` with what the sync did
// before it failed, `env`; with the Python forms those exceptions carry
// (the sync outcome is also what `do_sync_py` returns).
#pragma once

#include "kestro_py/namespace.hpp"

#include <Python.h>

#include <string>
#include <variant>
#include <vector>

#include "kestro/commands/lock/sync.hpp"
#include "kestro/commands/setup/error_class.hpp"
#include "kestro_py/py_exception.hpp"

namespace kestro::py {

// What a sync did, in order; partial when it failed.
using commands::SyncOutcome;
using commands::SyncRecord;

// How a lock or sync call failed.
struct LockSyncFailure {
  // An exception already made.
  struct Raised { PyException exception; };
  // kind: "no_solution", "retrieval" or "choosing_version".
  struct Solve { HintedText message; std::string report; std::string kind; std::vector<commands::SolveConflict> conflicts; };
  struct LockFileWrite { HintedText message; };
  struct Sync { HintedText message; SyncOutcome partial; bool wrote; };
  struct Env { HintedText message; bool wrote; };
  std::variant<Raised, Solve, LockFileWrite, Sync, Env> value;
};

// The exception of a failure: the registered `solve` class with `conflicts`,
// `report` and `kind`; `project` with `wrote=True`; `sync` with `partial`
// and `wrote`; `env` with `wrote`. Needs the GIL.
PyException lock_sync_error_to_py(LockSyncFailure failure);

// One dict per conflict: "kind" ("Constraint", "NoVersions", "NotFound")
// and the conflict's fields.
PyResult<PyRef> solve_conflicts_to_py(const std::vector<commands::SolveConflict>& conflicts);
// {"installed": [...], "pruned": [...], "kept": [...]} of {"iri", "version"}.
PyResult<PyRef> sync_outcome_to_py(const SyncOutcome& outcome);

}  // namespace kestro::py
