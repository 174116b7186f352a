// The functions that describe a project: `do_info_py_path` reads one from a
// local directory; `do_info_py` and `do_versions_py` resolve one by IRI.
#pragma once

#include "kestro_py/namespace.hpp"

#include <Python.h>

namespace kestro::py {

PyMethodDef* info_py_path_method();
PyMethodDef* info_py_method();
PyMethodDef* versions_py_method();

}  // namespace kestro::py
