/*
 * Defines the Python class `TablesSession`, which keeps a warm model between calls so that
 * repeated listings and exports over the same files need not build it again. Each method converts
 * its arguments through `call_frame`, takes the session's permit, works on the shared state and
 * warm model, and releases the permit before it builds Python results or issues warnings. The
 * interpreter lock is given up while a call waits for the permit. Table files are written after
 * the session is released, whereas matrices are streamed under a second hold.
 */
#include "plovik_ext/tables_session.hpp"

#include <exception>
#include <filesystem>
#include <memory>
#include <system_error>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "kestro_py/call_frame.hpp"
#include "kestro_py/convert.hpp"
#include "plovik/tables/matrices/matrix_data.hpp"
#include "plovik/tables/session/warm_drivers.hpp"
#include "plovik/tables/tables/table_view.hpp"
#include "plovik/tables/views/view_library.hpp"
#include "plovik/tables/views/view_rows.hpp"
#include "plovik_ext/classes.hpp"
#include "plovik_ext/conversions.hpp"
#include "plovik_ext/session_lock.hpp"
#include "plovik_ext/user_notes.hpp"

namespace plovik::ext {

namespace {

using kestro::py::Arg;
using kestro::py::call_frame;
using kestro::py::checked;
using kestro::py::error_of;
using kestro::py::Signature;
using kestro::py::str_from_py;

// What one session owns besides its Python object. The permit goes last,
// after the state and the warm model it guards.
struct SessionBody {
  FifoPermit permit;
  tables::SessionState state;
  // Used only by the holder of the permit.
  tables::WarmModelSlot warm_model;
};

// The body is made before the object and stored in it before anyone sees it, so the methods and
// the deallocator use the pointer without a null test.
struct SessionObject {
  PyObject_HEAD
  SessionBody* body;
};

void session_dealloc(PyObject* self) {
  // Destroys the permit, the state and the warm model together. The type is not tracked by the
  // cycle collector, so there is no untracking step.
  delete reinterpret_cast<SessionObject*>(self)->body;
  PyTypeObject* type = Py_TYPE(self);
  type->tp_free(self);
  Py_DECREF(type);
}

// The arguments of `tp_new` (a tuple and a dict) laid out as a vector call.
struct VectorcallLayout {
  // Borrowed pointers: the positional arguments first, then the keyword values. The tuple and dict
  // they come from must outlive the layout, which holds in `session_new`.
  std::vector<PyObject*> stack;
  PyRef kwnames;
  // Counts the positional arguments only, not the keyword values that follow them in `stack`.
  Py_ssize_t nargs = 0;
};

// Lets the constructor share the argument parsing of the methods. `TablesSession(stdlib_root="x")`
// gives `nargs` 0, a stack holding only `"x"`, and the names tuple `("stdlib_root",)`; the n-th
// name belongs to the n-th value after the positional ones.
PyResult<VectorcallLayout> vectorcall_layout(PyObject* args, PyObject* kwargs) {
  VectorcallLayout layout;
  layout.nargs = PyTuple_GET_SIZE(args);
  for (Py_ssize_t i = 0; i < layout.nargs; ++i) layout.stack.push_back(PyTuple_GET_ITEM(args, i));
  // Without keywords `kwnames` stays null, which is how a vector call says that there are none.
  if (kwargs == nullptr || PyDict_GET_SIZE(kwargs) == 0) return layout;
  auto names = checked(PyTuple_New(PyDict_GET_SIZE(kwargs)));
  if (!names) return std::unexpected(std::move(names.error()));
  Py_ssize_t position = 0;
  Py_ssize_t index = 0;
  PyObject* key = nullptr;
  PyObject* value = nullptr;
  // `position` is the dict's private cursor and may skip numbers, hence the separate `index` for
  // the tuple.
  while (PyDict_Next(kwargs, &position, &key, &value)) {
    // The macro takes over a reference, so one is made for it; the dict keeps its own.
    PyTuple_SET_ITEM(names->get(), index++, Py_NewRef(key));
    layout.stack.push_back(value);
  }
  layout.kwnames = std::move(*names);
  return layout;
}

constexpr std::string_view kNewParams[] = {"stdlib_root"};
// No parameter is required: a session can be made without a standard library root.
constexpr Signature kNew{"TablesSession", kNewParams, 0, {}};

// Parses the arguments, builds the body, then allocates the object. Failures that the code does
// not turn into a Python exception itself are contained by the outer wrapper, because no C++
// exception may pass into the interpreter.
PyObject* session_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return kestro::py::contain_internal_failures(
      [&]() -> PyObject* {
        auto layout = vectorcall_layout(args, kwargs);
        if (!layout) return kestro::py::raise(std::move(layout.error()));
        return call_frame<Arg<optional_path_from_py>>(
            kNew, {layout->stack.data(), layout->nargs, layout->kwnames.get()},
            [&](std::optional<std::filesystem::path> stdlib_root) -> PyResult<PyRef> {
              // Owns the body until the object exists, so a failed allocation below frees it.
              std::unique_ptr<SessionBody> body;
              try {
                body = std::make_unique<SessionBody>();
              } catch (const std::system_error& failure) {
                return error_of(PyExc_RuntimeError, fmt::format("failed to start runtime: {}", failure.what()));
              }
              // Kept as given: not canonicalised, never changed.
              std::optional<std::string> root;
              if (stdlib_root) root = stdlib_root->string();
              // Stored before the object is handed out, so no other call can be using the state
              // and no permit is needed.
              tables::store_session_stdlib_root(body->state, std::move(root));
              auto object = checked(type->tp_alloc(type, 0));
              if (!object) return object;
              // Ownership passes to the object, and `session_dealloc` deletes the body from now
              // on.
              reinterpret_cast<SessionObject*>(object->get())->body = body.release();
              return object;
            });
      },
      static_cast<PyObject*>(nullptr));
}

SessionBody& body_of(PyObject* self) { return *reinterpret_cast<SessionObject*>(self)->body; }

// Waits for the session's permit with the interpreter lock given up, and
// takes the lock back before any engine object is touched.
FifoPermit::Held take_session(SessionBody& body) {
  // Declared outside the block that the thread macros open, so that the permit outlives it;
  // optional, because it is filled only once the wait is over.
  std::optional<FifoPermit::Held> held;
  std::exception_ptr failure;
  Py_BEGIN_ALLOW_THREADS
  try {
    // Waiting with the interpreter lock held could deadlock: the permit's holder may need that
    // lock to finish its work and release the permit. No Python call may be made until the lock is
    // back.
    held.emplace(body.permit.take());
  } catch (...) {
    // Raised again once the interpreter lock is back.
    failure = std::current_exception();
  }
  // Has to run on every path, since it restores this thread's state; an exception leaving the
  // block directly would skip it.
  Py_END_ALLOW_THREADS
  if (failure) std::rethrow_exception(failure);
  return std::move(*held);
}

// The range constructor turns each path into its native string, with the spelling unchanged.
std::vector<std::string> path_texts(const std::vector<std::filesystem::path>& paths) {
  return {paths.begin(), paths.end()};
}

// The caller must hold the permit, as the warm model is shared. The result is plain row data,
// which `list_views` converts to Python objects after the release.
tables::TablesResult<std::vector<tables::ViewRowData>> listed_rows(SessionBody& body, const std::vector<std::string>& paths,
                                                                   std::size_t limit) {
  auto warm = tables::warm_request(paths, body.state, body.warm_model);
  if (!warm) return std::unexpected(std::move(warm.error()));
  api::Model model = (*warm)->model;
  auto views = tables::list_user_views(model);
  if (!views) return std::unexpected(tables::TablesError::from_engine(views.error()));
  return tables::build_view_rows(*views, limit);
}

// The session's export functions, as a call of each names them: the text
// and the file of a table, the file of a matrix.
constexpr ExportFunctions kTextExports{"export_table_csv", "export_matrix_csv"};
// Differs only in the table function's name, so that messages name the method that was called.
// Both name the same matrix method because the session has just one.
constexpr ExportFunctions kFileExports{"export_table_csv_to_file", "export_matrix_csv"};

// The table's CSV from the warm model, under the session; once the session
// is released, what the render told is issued as warnings (a warning hook
// may call the session again). The exception a warnings filter makes of one
// (or the refusal of a matrix view, naming `functions`) is the call's.
PyResult<tables::TableCsv> warm_table(SessionBody& body, const std::vector<std::filesystem::path>& paths,
                                      const std::string& view_path, tables::TableLayout layout,
                                      const ExportFunctions& functions) {
  // Declared outside the block so that the result survives the release of the permit.
  tables::TablesResult<tables::TableCsv> table;
  {
    auto held = take_session(body);
    // Each export gets a scope of its own, which ends before the permit is released, since locals
    // are destroyed in reverse order.
    tables::SoundnessScope scope = tables::new_soundness_scope();
    table = tables::export_table_csv_warm(path_texts(paths), view_path, layout, body.state, scope, body.warm_model);
  }
  if (!table) return export_failure(table.error(), functions);
  if (auto warned = warn_user_notes(table_user_notes(*table, functions.table)); !warned) {
    return std::unexpected(std::move(warned.error()));
  }
  return std::move(*table);
}

constexpr std::string_view kListViewsParams[] = {"paths", "max_file_name_length"};
constexpr Signature kListViews{"TablesSession.list_views", kListViewsParams, 1, {}};
PyObject* list_views(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return call_frame<Arg<path_list_from_py>, Arg<count_or<tables::kDefaultFileNameLength>>>(
      kListViews, {args, nargs, kwnames},
      [self](std::vector<std::filesystem::path> paths, std::uint64_t limit) -> PyResult<PyRef> {
        // Checked before the permit is taken, so a bad limit neither waits for other calls nor
        // loads a model.
        auto checked_limit = require_file_name_length(limit);
        if (!checked_limit) return std::unexpected(std::move(checked_limit.error()));
        SessionBody& body = body_of(self);
        tables::TablesResult<std::vector<tables::ViewRowData>> rows;
        {
          auto held = take_session(body);
          rows = listed_rows(body, path_texts(paths), static_cast<std::size_t>(*checked_limit));
        }
        if (!rows) return tables_failure(rows.error());
        return kestro::py::list_to_py(*rows, [](const tables::ViewRowData& row) { return view_row_to_py(row); });
      });
}

constexpr std::string_view kExportTableParams[] = {"paths", "view_path", "hierarchical"};
constexpr Signature kExportTable{"TablesSession.export_table_csv", kExportTableParams, 2, {}};
// Returns the text to the caller, or None when the table has nothing to show; all the work is in
// `warm_table`.
PyObject* export_table_csv(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return call_frame<Arg<path_list_from_py>, Arg<str_from_py>, Arg<layout_from_flag>>(
      kExportTable, {args, nargs, kwnames},
      [self](std::vector<std::filesystem::path> paths, std::string view_path,
             tables::TableLayout layout) -> PyResult<PyRef> {
        auto table = warm_table(body_of(self), paths, view_path, layout, kTextExports);
        if (!table) return std::unexpected(std::move(table.error()));
        return kestro::py::optional_str_to_py(table->text);
      });
}

constexpr std::string_view kExportTableFileParams[] = {"paths", "view_path", "output_file", "hierarchical", "bom"};
constexpr Signature kExportTableFile{"TablesSession.export_table_csv_to_file", kExportTableFileParams, 3, {}};
PyObject* export_table_csv_to_file(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return call_frame<Arg<path_list_from_py>, Arg<str_from_py>, Arg<path_from_py>, Arg<layout_from_flag>,
                    Arg<flag_or_false>>(
      kExportTableFile, {args, nargs, kwnames},
      [self](std::vector<std::filesystem::path> paths, std::string view_path, std::filesystem::path output_file,
             tables::TableLayout layout, bool bom) -> PyResult<PyRef> {
        auto table = warm_table(body_of(self), paths, view_path, layout, kFileExports);
        if (!table) return std::unexpected(std::move(table.error()));
        // No text means a table without rows or columns. Returning here, before the writer is
        // called, is what leaves an existing file as it was.
        if (!table->text) return PyRef::borrow(Py_False);
        // Written after the session is released.
        auto written = tables::write_csv_file(*table->text, output_file, bom);
        if (!written) return tables_failure(written.error());
        return PyRef::borrow(Py_True);
      });
}

constexpr std::string_view kExportMatrixParams[] = {"paths", "view_path", "output_file", "bom"};
constexpr Signature kExportMatrix{"TablesSession.export_matrix_csv", kExportMatrixParams, 3, {}};
// Holds the session twice, once to load and once to write, with the warnings between. Another call
// may run in that gap and change the warm model; this one goes on with the matrix it has already
// loaded and does not look it up again.
PyObject* export_matrix_csv(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return call_frame<Arg<path_list_from_py>, Arg<str_from_py>, Arg<path_from_py>, Arg<flag_or_false>>(
      kExportMatrix, {args, nargs, kwnames},
      [self](std::vector<std::filesystem::path> paths, std::string view_path, std::filesystem::path output_file,
             bool bom) -> PyResult<PyRef> {
        SessionBody& body = body_of(self);
        tables::TablesResult<tables::MatrixData> matrix;
        {
          auto held = take_session(body);
          tables::SoundnessScope scope = tables::new_soundness_scope();
          matrix = tables::load_matrix_warm(path_texts(paths), view_path, body.state, scope, body.warm_model);
        }
        if (!matrix) return tables_failure(matrix.error());
        // Told with the session released (a warning hook may call it again)
        // and before anything is written: a warning made an error leaves
        // the file untouched.
        if (auto warned = warn_user_notes(matrix_user_notes(*matrix)); !warned) {
          return std::unexpected(std::move(warned.error()));
        }
        tables::TablesResult<bool> written;
        {
          // Streamed while the session is held.
          auto held = take_session(body);
          // The matrix is moved into the writer, so its notes had to be read earlier. The outcome
          // is turned into Python objects only after this block has released the permit.
          written = tables::stream_matrix_csv(std::move(*matrix), output_file, bom);
        }
        if (!written) return tables_failure(written.error());
        return PyRef::borrow(*written ? Py_True : Py_False);
      });
}

using kestro::py::method_def;

// Python keeps pointers into this table, so it has static storage, and the null entry marks its
// end. The defaults in the texts repeat those of the converters and must be changed with them.
PyMethodDef kMethods[] = {
    method_def("list_views", list_views,
               "list_views($self, paths, max_file_name_length=100)\n--\n\n"
               "The user views of the model of `paths`, one `ViewRow` each in the engine's order, with the CSV\n"
               "file names planned under `max_file_name_length` (16 to 255). Runs no soundness gate."),
    method_def("export_table_csv", export_table_csv,
               "export_table_csv($self, paths, view_path, hierarchical=False)\n--\n\n"
               "The CSV text of the table view whose `path` is `view_path`, or None when it has no rows or\n"
               "columns. `hierarchical` takes the hierarchical renderer (pass the row's `hierarchical`).\n"
               "Rejected columns and skipped values are issued as UserWarning, deprecated notations as\n"
               "DeprecationWarning."),
    method_def("export_table_csv_to_file", export_table_csv_to_file,
               "export_table_csv_to_file($self, paths, view_path, output_file, hierarchical=False, bom=False)\n--\n\n"
               "Writes the table's CSV to `output_file` (with a byte-order mark when `bom`); False, and the file\n"
               "untouched, when the table has no rows or columns. Warns as `export_table_csv` does, before the\n"
               "file is written."),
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

// Creates the type on first use and returns the same one afterwards, for the whole process.
PyResult<PyObject*> tables_session_type() {
  return process_wide(session_type_cell, [] { return checked(PyType_FromSpec(&kSessionSpec)); });
}

}  // namespace plovik::ext
