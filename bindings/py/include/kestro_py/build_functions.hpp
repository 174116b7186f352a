// The functions that record source files in a project's `.meta.json` and
// pack a project into a KPAR archive: `do_build_py`, `do_include_py` and
// `do_exclude_py`.
#pragma once

#include "kestro_py/namespace.hpp"

#include <Python.h>

namespace kestro::py {

PyMethodDef* build_py_method();
PyMethodDef* include_py_method();
PyMethodDef* exclude_py_method();

}  // namespace kestro::py
