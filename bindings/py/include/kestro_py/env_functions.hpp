// The functions on a local environment directory: `do_env_py_local_dir`
// creates one, `do_env_install_path_py` installs a local project into one,
// `do_env_uninstall_py` removes one from it, `do_env_projects_py` lists its
// entries; `do_root_py` and `do_discover_py` find the project and workspace
// roots containing a path. All but the removal, which releases it while it
// waits for the environment and works, hold the GIL throughout.
#pragma once

#include "kestro_py/namespace.hpp"

#include <Python.h>

#include "kestro_py/py_exception.hpp"

namespace kestro::py {

PyMethodDef* env_py_local_dir_method();
PyMethodDef* env_install_path_py_method();
PyMethodDef* env_uninstall_py_method();
PyMethodDef* env_projects_py_method();
PyMethodDef* root_py_method();
PyMethodDef* discover_py_method();

}  // namespace kestro::py
