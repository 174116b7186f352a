// The main-road functions' shared parts: the project, workspace and
// environment a lock or sync call works in, and how their failures become
// the registered exception classes.
#pragma once

#include "kestro_py/namespace.hpp"

#include <Python.h>

#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "kestro/commands/setup/error_class.hpp"
#include "kestro/commands/lock/lock_setup.hpp"
#include "kestro/commands/place.hpp"
#include "kestro/commands/lock/sync.hpp"
#include "kestro/env/local_directory.hpp"
#include "kestro/env/workspace.hpp"
#include "kestro/lock/lock.hpp"
#include "kestro/project/local_src.hpp"
#include "kestro_py/py_exception.hpp"

namespace kestro::py {

// The place a call works in: found from the canonical form of its `path`
// argument (the place's `dir`), the project there (always set; its
// `nominal_path` is "."), the workspace around it and its environment
// (`.kestro` at the workspace root, else at the project root), when there
// are. Runs without the GIL; its failures are the registered `project`
// class, made with the GIL taken for the moment.
PyResult<commands::Place> open_project_place(const std::string& path);

// What a sync did, in order; partial when it failed.
using commands::SyncOutcome;
using commands::SyncRecord;

// How a lock or sync call failed.
struct LockSyncFailure {
  // An exception already made.
  struct Raised { PyException exception; };
  // kind: "no_solution", "retrieval" or "choosing_version".
  struct Solve { std::string message; std::string report; std::string kind; std::vector<commands::SolveConflict> conflicts; };
  struct LockFileWrite { std::string message; };
  struct Sync { std::string message; SyncOutcome partial; bool wrote; };
  struct Env { std::string message; bool wrote; };
  std::variant<Raised, Solve, LockFileWrite, Sync, Env> value;
};

// The exception of a failure: the registered `solve` class with `conflicts`,
// `report` and `kind`; `project` with `wrote=True`; `sync` with `partial`
// and `wrote`; `env` with `wrote`. Needs the GIL.
PyException lock_sync_error_to_py(LockSyncFailure failure);
// `do_lock_py(path, resolution, auth, provided, write)`: the canonical lock
// text of the project at `path` and one dict per entry, written to
// `kestro-lock.toml` in the project root when `write` is true.
PyMethodDef* lock_py_method();
// The Python form of a lock entry: publisher, name, version, exports,
// identifiers, usages and sources (each the text of its inline table).
PyResult<PyRef> lock_project_to_py(const lock::Project& project);

// One dict per conflict: "kind" ("Constraint", "NoVersions", "NotFound")
// and the conflict's fields.
PyResult<PyRef> solve_conflicts_to_py(const std::vector<commands::SolveConflict>& conflicts);
// {"installed": [...], "pruned": [...], "kept": [...]} of {"iri", "version"}.
PyResult<PyRef> sync_outcome_to_py(const SyncOutcome& outcome);

}  // namespace kestro::py
