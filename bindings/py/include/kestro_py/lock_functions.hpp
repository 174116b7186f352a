// `do_lock_py`, and what the lock and sync calls share: the project,
// workspace and environment a call works in, and the Python form of a lock
// entry.
#pragma once

#include "kestro_py/namespace.hpp"

#include <Python.h>

#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "kestro/commands/place.hpp"
#include "kestro/lock/lock.hpp"
#include "kestro_py/py_exception.hpp"

namespace kestro::py {

// The place a call works in: found from the canonical form of its `path`
// argument (the place's `dir`), the project there (always set; its
// `nominal_path` is "."), the workspace around it and its environment
// (`.kestro` at the workspace root, else at the project root), when there
// are. Runs without the GIL; its failures are the registered `project`
// class, made with the GIL taken for the moment.
PyResult<commands::Place> open_project_place(const std::string& path);

// `do_lock_py(path, resolution, auth, provided, write)`: the canonical lock
// text of the project at `path` and one dict per entry, written to
// `kestro-lock.toml` in the project root when `write` is true.
PyMethodDef* lock_py_method();
// The Python form of a lock entry: publisher, name, version, exports,
// identifiers, usages and sources (each the text of its inline table).
PyResult<PyRef> lock_project_to_py(const lock::Project& project);

}  // namespace kestro::py
