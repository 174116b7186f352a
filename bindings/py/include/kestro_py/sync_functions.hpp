// `do_sync_py(path, lock_text, resolution, auth, provided, no_prune)`:
// installs a lock into the project's environment, creating `.kestro` first
// when there is none, and returns the outcome with the entries written.
#pragma once

#include "kestro_py/namespace.hpp"

#include <Python.h>

namespace kestro::py {

PyMethodDef* sync_py_method();

}  // namespace kestro::py
