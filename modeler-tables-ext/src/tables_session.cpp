#include "plovik_ext/tables_session.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kestro_py/call_frame.hpp"
#include "kestro_py/convert.hpp"
#include "plovik_ext/conversions.hpp"

namespace plovik::ext {

namespace {

using kestro::py::Arg;
using kestro::py::call_frame;
using kestro::py::checked;
using kestro::py::error_of;
using kestro::py::Signature;
using kestro::py::str_from_py;

// What one session owns besides its Python object.
struct SessionBody {
  // As given to the constructor: not canonicalised, never changed.
  std::optional<std::filesystem::path> stdlib_root;
};

struct SessionObject {
  PyObject_HEAD
  SessionBody* body;
};

void session_dealloc(PyObject* self) {
  delete reinterpret_cast<SessionObject*>(self)->body;
  PyTypeObject* type = Py_TYPE(self);
  type->tp_free(self);
  Py_DECREF(type);
}

// The arguments of `tp_new` (a tuple and a dict) laid out as a vector call.
struct VectorcallLayout {
  std::vector<PyObject*> stack;
  PyRef kwnames;
  Py_ssize_t nargs = 0;
};

PyResult<VectorcallLayout> vectorcall_layout(PyObject* args, PyObject* kwargs) {
  VectorcallLayout layout;
  layout.nargs = PyTuple_GET_SIZE(args);
  for (Py_ssize_t i = 0; i < layout.nargs; ++i) layout.stack.push_back(PyTuple_GET_ITEM(args, i));
  if (kwargs == nullptr || PyDict_GET_SIZE(kwargs) == 0) return layout;
  auto names = checked(PyTuple_New(PyDict_GET_SIZE(kwargs)));
  if (!names) return std::unexpected(std::move(names.error()));
  Py_ssize_t position = 0;
  Py_ssize_t index = 0;
  PyObject* key = nullptr;
  PyObject* value = nullptr;
  while (PyDict_Next(kwargs, &position, &key, &value)) {
    PyTuple_SET_ITEM(names->get(), index++, Py_NewRef(key));
    layout.stack.push_back(value);
  }
  layout.kwnames = std::move(*names);
  return layout;
}

constexpr std::string_view kNewParams[] = {"stdlib_root"};
constexpr Signature kNew{"TablesSession", kNewParams, 0, {}};

PyObject* session_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return kestro::py::contain_internal_failures(
      [&]() -> PyObject* {
        auto layout = vectorcall_layout(args, kwargs);
        if (!layout) return kestro::py::raise(std::move(layout.error()));
        return call_frame<Arg<optional_path_from_py>>(
            kNew, {layout->stack.data(), layout->nargs, layout->kwnames.get()},
            [&](std::optional<std::filesystem::path> stdlib_root) -> PyResult<PyRef> {
              auto object = checked(type->tp_alloc(type, 0));
              if (!object) return object;
              reinterpret_cast<SessionObject*>(object->get())->body = new SessionBody{std::move(stdlib_root)};
              return object;
            });
      },
      static_cast<PyObject*>(nullptr));
}

// The work of the methods comes with the session state; until then a call
// that passes its argument checks says so.
std::unexpected<PyException> not_yet(std::string_view method) {
  return error_of(PyExc_NotImplementedError, "TablesSession." + std::string(method) + " is not available yet");
}

constexpr std::string_view kListViewsParams[] = {"paths", "max_file_name_length"};
constexpr Signature kListViews{"TablesSession.list_views", kListViewsParams, 1, {}};
PyObject* list_views(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return call_frame<Arg<path_list_from_py>, Arg<count_or<tables::kDefaultFileNameLength>>>(
      kListViews, {args, nargs, kwnames}, [](std::vector<std::filesystem::path>, std::uint64_t limit) -> PyResult<PyRef> {
        auto checked_limit = require_file_name_length(limit);
        if (!checked_limit) return std::unexpected(std::move(checked_limit.error()));
        return not_yet("list_views");
      });
}

constexpr std::string_view kExportTableParams[] = {"paths", "view_path", "hierarchical"};
constexpr Signature kExportTable{"TablesSession.export_table_csv", kExportTableParams, 2, {}};
PyObject* export_table_csv(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return call_frame<Arg<path_list_from_py>, Arg<str_from_py>, Arg<flag_or_false>>(
      kExportTable, {args, nargs, kwnames},
      [](std::vector<std::filesystem::path>, std::string, bool) -> PyResult<PyRef> {
        return not_yet("export_table_csv");
      });
}

constexpr std::string_view kExportTableFileParams[] = {"paths", "view_path", "output_file", "hierarchical", "bom"};
constexpr Signature kExportTableFile{"TablesSession.export_table_csv_to_file", kExportTableFileParams, 3, {}};
PyObject* export_table_csv_to_file(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return call_frame<Arg<path_list_from_py>, Arg<str_from_py>, Arg<path_from_py>, Arg<flag_or_false>,
                    Arg<flag_or_false>>(
      kExportTableFile, {args, nargs, kwnames},
      [](std::vector<std::filesystem::path>, std::string, std::filesystem::path, bool, bool) -> PyResult<PyRef> {
        return not_yet("export_table_csv_to_file");
      });
}

constexpr std::string_view kExportMatrixParams[] = {"paths", "view_path", "output_file", "bom"};
constexpr Signature kExportMatrix{"TablesSession.export_matrix_csv", kExportMatrixParams, 3, {}};
PyObject* export_matrix_csv(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return call_frame<Arg<path_list_from_py>, Arg<str_from_py>, Arg<path_from_py>, Arg<flag_or_false>>(
      kExportMatrix, {args, nargs, kwnames},
      [](std::vector<std::filesystem::path>, std::string, std::filesystem::path, bool) -> PyResult<PyRef> {
        return not_yet("export_matrix_csv");
      });
}

using kestro::py::method_def;

PyMethodDef kMethods[] = {
    method_def("list_views", list_views,
               "list_views($self, paths, max_file_name_length=100)\n--\n\n"
               "The user views of the model of `paths`, one `ViewRow` each in the engine's order, with the CSV\n"
               "file names planned under `max_file_name_length` (16 to 255). Runs no soundness gate."),
    method_def("export_table_csv", export_table_csv,
               "export_table_csv($self, paths, view_path, hierarchical=False)\n--\n\n"
               "The CSV text of the table view whose `path` is `view_path`, or None when it has no rows or\n"
               "columns. `hierarchical` takes the hierarchical renderer (pass the row's `hierarchical`)."),
    method_def("export_table_csv_to_file", export_table_csv_to_file,
               "export_table_csv_to_file($self, paths, view_path, output_file, hierarchical=False, bom=False)\n--\n\n"
               "Writes the table's CSV to `output_file` (with a byte-order mark when `bom`); False, and the file\n"
               "untouched, when the table has no rows or columns."),
    method_def("export_matrix_csv", export_matrix_csv,
               "export_matrix_csv($self, paths, view_path, output_file, bom=False)\n--\n\n"
               "Streams the matrix's CSV to `output_file` (with a byte-order mark when `bom`); False, and nothing\n"
               "written, when the matrix has no rows or columns."),
    {nullptr, nullptr, 0, nullptr},
};

constexpr const char* kSessionDoc =
    "TablesSession(stdlib_root=None)\n--\n\n"
    "A warm one-shot tables workspace: it builds the model of a file list on\n"
    "first use and re-uses it across calls with the same file list.";

PyType_Slot kSessionSlots[] = {
    {Py_tp_doc, const_cast<char*>(kSessionDoc)},
    {Py_tp_new, reinterpret_cast<void*>(session_new)},
    {Py_tp_methods, kMethods},
    {Py_tp_dealloc, reinterpret_cast<void*>(session_dealloc)},
    {0, nullptr},
};

// No module of its own: the class reports `builtins`, as CPython does for
// types without a module. (A dotless name would do the same on reading but
// warn with a DeprecationWarning at import, which fails an import made with
// warnings as errors.)
PyType_Spec kSessionSpec = {"builtins.TablesSession", sizeof(SessionObject), 0,
                            Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE, kSessionSlots};

PyObject* session_type_cell = nullptr;

}  // namespace

PyResult<PyObject*> tables_session_type() {
  return process_wide(session_type_cell, [] { return checked(PyType_FromSpec(&kSessionSpec)); });
}

}  // namespace plovik::ext
