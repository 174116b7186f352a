// `TablesSession`: the stateful half of `_plovik_ext`, a warm one-shot tables
// workspace for one front-end. This file registers the class with its
// constructor and its four methods and their argument rules.
#pragma once

#include <Python.h>

#include "kestro_py/py_exception.hpp"

namespace plovik::ext {

// The type object, borrowed (it lives as long as the process).
kestro::py::PyResult<PyObject*> tables_session_type();

}  // namespace plovik::ext
