// Conversions at the edge of `_plovik_ext`: the arguments of its functions
// and methods (each failure noted with the parameter by the call frame), its
// results, and the failures of the tables code, the file-name length limit
// and file output as Python exceptions.
#pragma once

#include <Python.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kestro/utils/error.hpp"
#include "kestro_py/convert.hpp"
#include "kestro_py/py_exception.hpp"
#include "plovik/api/engine_classes.hpp"
#include "plovik/tables/tables/table_layout.hpp"
#include "plovik/tables/tables_error.hpp"
#include "plovik/tables/views/file_names.hpp"
#include "plovik/tables/views/view_type.hpp"

namespace plovik::ext {

namespace fs = std::filesystem;
using kestro::py::PyException;
using kestro::py::PyRef;
using kestro::py::PyResult;

// A process-wide value (a type object, say) made on first need with the GIL
// held. Making it may let another thread run (the interpreter can switch
// threads while it allocates); the first value stored is kept and a later
// one dropped.
template <typename Make>
PyResult<PyObject*> process_wide(PyObject*& cell, Make make) {
  if (cell != nullptr) return cell;
  PyResult<PyRef> made = make();
  if (!made) return std::unexpected(std::move(made.error()));
  if (cell == nullptr) cell = made->release();
  return cell;
}

// A new list of the items of an instance of `collections.abc.Sequence`;
// null when the object is none.
PyResult<PyRef> abc_sequence_as_list(PyObject* object);

// A `str` or an `os.PathLike`, through the file-system path protocol and the
// file-system encoding.
PyResult<fs::path> path_from_py(PyObject* object);
// None (or an omitted argument) as absent, anything else as path_from_py.
PyResult<std::optional<fs::path>> optional_path_from_py(PyObject* object);
// A sequence of items converted by `item`; a `str` is refused with
// "Can't extract `str` to `Vec`" rather than split into characters.
// An object that fails the interpreter's sequence test but is an instance
// of `collections.abc.Sequence` (a registered class without item access)
// counts as a sequence too.
template <typename T>
PyResult<std::vector<T>> vec_from_py(PyObject* object, PyResult<T> (*item)(PyObject*)) {
  if (PyUnicode_Check(object)) return kestro::py::error_of(PyExc_TypeError, "Can't extract `str` to `Vec`");
  if (!PySequence_Check(object)) {
    auto listed = abc_sequence_as_list(object);
    if (!listed) return std::unexpected(std::move(listed.error()));
    if (*listed) return kestro::py::sequence_from_py<T>(listed->get(), item);
  }
  return kestro::py::sequence_from_py<T>(object, item);
}
PyResult<std::vector<fs::path>> path_list_from_py(PyObject* object);
PyResult<std::vector<std::string>> str_vec_from_py(PyObject* object);
// A non-negative int; a negative one is an OverflowError.
PyResult<std::uint64_t> count_from_py(PyObject* object);
template <std::uint64_t Default>
PyResult<std::uint64_t> count_or(PyObject* object) {
  if (object == nullptr) return Default;
  return count_from_py(object);
}
// An omitted flag is false.
PyResult<bool> flag_or_false(PyObject* object);
// The `hierarchical` flag of a table export (omitted is false) as the layout
// the table is drawn with.
PyResult<tables::TableLayout> layout_from_flag(PyObject* object);
// An instance of the engine's `Model`.
PyResult<api::Model> model_from_py(PyObject* object);
// None (or omitted) as absent, else a sequence of the engine's
// `QualifiedName` objects kept as they are.
PyResult<std::optional<std::vector<PyRef>>> qualified_names_from_py(PyObject* object);

// A `pathlib.Path` of the path's bytes, decoded in the file-system encoding.
PyResult<PyRef> path_to_py(const fs::path& path);

// A tables error as the exception Python sees: the wrapped exception itself,
// a ValueError for a matrix view asked for as a flat table, or a
// RuntimeError with the error's text.
PyException tables_error_to_pyerr(const tables::TablesError& error);
// The same as the failure of a PyResult.
inline std::unexpected<PyException> tables_failure(const tables::TablesError& error) {
  return std::unexpected(tables_error_to_pyerr(error));
}

// The functions of one surface (the session's, or the module's for a loaded
// model) that export a table and a matrix, named where a matrix view was
// asked for as a flat table.
struct ExportFunctions {
  std::string_view table;
  std::string_view matrix;
};
// The failure of a table export called through `functions`: as
// tables_failure, a matrix view told which of them exports it.
std::unexpected<PyException> export_failure(const tables::TablesError& error, const ExportFunctions& functions);

// The limit when it is within 16..255, else the ValueError of
// FileNameLengthError.
PyResult<std::uint64_t> require_file_name_length(std::uint64_t limit);

// A failure to write the output file `path`: with an error number, the
// matching OSError subclass (OSError called with the number, the message
// without its " (os error N)" suffix, the path and the number), so that
// `errno` and `filename` are set; without one, a plain OSError with the
// message.
PyException io_error_to_pyerr(const kestro::IoError& error, const fs::path& path);

}  // namespace plovik::ext
