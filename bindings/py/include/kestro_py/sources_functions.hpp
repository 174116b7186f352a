// The functions that list source files for a loader: `do_sources_env_py`
// for a project installed in a local environment, `do_sources_project_py`
// for a project directory; both can add the sources of the dependencies
// solved in an environment. All hold the GIL throughout.
#pragma once

#include "kestro_py/namespace.hpp"

#include <Python.h>

namespace kestro::py {

PyMethodDef* sources_env_py_method();
PyMethodDef* sources_project_py_method();

}  // namespace kestro::py
