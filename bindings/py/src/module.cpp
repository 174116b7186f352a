/*
 * Fills the extension module with its functions and one string constant, and lists each name in
 * `__all__`. fill_kestro_module walks kFunctions in order; add_function makes a function object
 * from each definition, and add_to_module records and sets it. Every step reports failure as -1
 * and the first failure ends the fill, with the names added before it left in place.
 */
#include "kestro_py/module.hpp"

#include <array>

#include "kestro/utils/root_names.hpp"
#include "kestro_py/build_functions.hpp"
#include "kestro_py/cli_functions.hpp"
#include "kestro_py/env_functions.hpp"
#include "kestro_py/info_functions.hpp"
#include "kestro_py/internal_failure.hpp"
#include "kestro_py/lock_functions.hpp"
#include "kestro_py/py_errors.hpp"
#include "kestro_py/py_ref.hpp"
#include "kestro_py/records.hpp"
#include "kestro_py/sources_functions.hpp"
#include "kestro_py/sync_functions.hpp"
#include "kestro_py/usage_functions.hpp"

namespace kestro::py {

namespace {

// The module's functions in the order they are added (and listed in
// `__all__`).
constexpr std::array kFunctions = {
    register_errors_method,
    run_cli_method,
    render_long_help_method,
    init_py_local_file_method,
    env_py_local_dir_method,
    info_py_path_method,
    model_roundtrip_method,
    info_py_method,
    versions_py_method,
    lock_py_method,
    sync_py_method,
    root_py_method,
    build_py_method,
    sources_env_py_method,
    sources_project_py_method,
    add_py_method,
    add_usage_py_method,
    set_usage_constraint_py_method,
    remove_py_method,
    include_py_method,
    exclude_py_method,
    env_install_path_py_method,
    env_projects_py_method,
    discover_py_method,
};

// Returns a new reference to the module's `__all__`, creating the list on first use, or null with
// an exception set.
PyRef all_list(PyObject* module) {
  PyRef all = PyRef::steal(PyObject_GetAttrString(module, "__all__"));
  if (all) {
    if (PyList_Check(all.get())) return all;
    PyErr_SetString(PyExc_TypeError, "`__all__` must be a list");
    return {};
  }
  // Only a missing attribute leads to a new list; another error from the lookup stays set for the
  // caller.
  if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return {};
  PyErr_Clear();
  all = PyRef::steal(PyList_New(0));
  // The module and the returned reference share one list, so what add_to_module appends later
  // shows in the module.
  if (all && PyObject_SetAttrString(module, "__all__", all.get()) < 0) return {};
  return all;
}

}  // namespace

// Names are not checked for duplicates: adding one twice lists it twice, while the attribute keeps
// the later value.
int add_to_module(PyObject* module, PyObject* name, PyObject* value) {
  PyRef all = all_list(module);
  if (!all) return -1;
  if (PyList_Append(all.get(), name) < 0) {
    set_internal_failure("could not append __name__ to __all__");
    return -1;
  }
  return PyObject_SetAttr(module, name, value);
}

int add_function(PyObject* module, PyObject* module_name, PyMethodDef* def) {
  // The function object keeps the pointer to `def` and does not copy it, so the definition must
  // live as long as the function. The module becomes its `self`, and the module name its
  // `__module__`.
  PyRef function = PyRef::steal(PyCMethod_New(def, module, module_name, nullptr));
  if (!function) return -1;
  // The name is read back from the function, so the entry in `__all__` is the name Python itself
  // reports.
  PyRef name = PyRef::steal(PyObject_GetAttrString(function.get(), "__name__"));
  if (!name) return -1;
  if (!PyUnicode_Check(name.get())) {
    PyErr_SetString(PyExc_TypeError, "a function's `__name__` must be a str");
    return -1;
  }
  return add_to_module(module, name.get(), function.get());
}

int fill_kestro_module(PyObject* module) {
  return contain_internal_failures(
      [&] {
        PyRef module_name = PyRef::steal(PyModule_GetNameObject(module));
        if (!module_name) return -1;
        for (auto method : kFunctions) {
          if (add_function(module, module_name.get(), method()) < 0) return -1;
        }
        PyRef name = PyRef::steal(PyUnicode_FromString("DEFAULT_ENV_NAME"));
        PyRef value = PyRef::steal(PyUnicode_FromStringAndSize(kEnvDirName.data(), static_cast<Py_ssize_t>(kEnvDirName.size())));
        if (!name || !value) return -1;
        return add_to_module(module, name.get(), value.get());
      },
      -1);
}

}  // namespace kestro::py
