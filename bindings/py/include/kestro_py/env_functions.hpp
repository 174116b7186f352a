// The functions on a local environment directory: `do_env_py_local_dir`
// creates one, `do_env_install_path_py` installs a local project into one,
// `do_env_projects_py` lists its entries. All hold the GIL throughout.
#pragma once

#include "kestro_py/namespace.hpp"

#include <Python.h>

#include "kestro/env/metadata.hpp"
#include "kestro_py/py_exception.hpp"

namespace kestro::py {

// One `env.toml` entry as a dict: publisher (None when absent), name,
// version, path (verbatim), identifiers, usages, editable, workspace and
// checksum (None or a one-key dict).
PyResult<PyRef> env_project_to_py(const env::EnvProject& entry);

PyMethodDef* env_py_local_dir_method();
PyMethodDef* env_install_path_py_method();
PyMethodDef* env_projects_py_method();

}  // namespace kestro::py
