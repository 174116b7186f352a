// Entry point of the `_plovik_ext` extension module (multi-phase init). The
// execution step adds the classes, the module functions and the package
// manager as the `project` submodule, each entered in `__all__`.
#include <Python.h>

#include "kestro_py/internal_failure.hpp"
#include "kestro_py/interruptible.hpp"
#include "kestro_py/module.hpp"
#include "kestro_py/py_ref.hpp"
#include "plovik/api/engine_classes.hpp"
#include "plovik_ext/classes.hpp"
#include "plovik_ext/module_functions.hpp"
#include "plovik_ext/tables_session.hpp"

namespace {

using kestro::py::PyRef;
using kestro::py::PyResult;

constexpr const char* kProjectModuleName = "plovik._plovik_ext.project";

int add_named(PyObject* module, const char* name, PyObject* value) {
  PyRef key = PyRef::steal(PyUnicode_FromString(name));
  if (!key) return -1;
  return kestro::py::add_to_module(module, key.get(), value);
}

int add_class(PyObject* module, const char* name, PyResult<PyObject*> type) {
  if (!type) {
    std::move(type.error()).restore();
    return -1;
  }
  return add_named(module, name, *type);
}

// A fresh module filled with the package manager's functions, added under the
// last component of its name. It is an attribute only: it is not entered in
// `sys.modules`.
int add_project_submodule(PyObject* module) {
  PyRef project = PyRef::steal(PyModule_New(kProjectModuleName));
  if (!project || kestro::py::fill_kestro_module(project.get()) < 0) return -1;
  return add_named(module, "project", project.get());
}

int exec_plovik_ext(PyObject* module) {
  // A Ctrl-C that the tables code's lenient reads meet is kept for the call
  // it runs in, which raises it when it ends.
  plovik::api::set_interruption_keeper(&kestro::py::keep_if_interruption);
  return kestro::py::contain_internal_failures(
      [&] {
        if (add_class(module, "TablesSession", plovik::ext::tables_session_type()) < 0 ||
            add_class(module, "ViewRow", plovik::ext::view_row_type()) < 0 ||
            add_class(module, "ExportOutcome", plovik::ext::export_outcome_type()) < 0 ||
            add_class(module, "ViewType", plovik::ext::view_type_type()) < 0) {
          return -1;
        }
        PyRef module_name = PyRef::steal(PyModule_GetNameObject(module));
        if (!module_name) return -1;
        for (PyMethodDef* def : plovik::ext::module_functions()) {
          if (kestro::py::add_function(module, module_name.get(), def) < 0) return -1;
        }
        return add_project_submodule(module);
      },
      -1);
}

PyModuleDef_Slot kSlots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(exec_plovik_ext)},
    {0, nullptr},
};

PyModuleDef kModuleDef = {
    PyModuleDef_HEAD_INIT,
    "_plovik_ext",
    "",
    0,
    nullptr,
    kSlots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit__plovik_ext() { return PyModuleDef_Init(&kModuleDef); }
