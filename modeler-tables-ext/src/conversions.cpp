/*
 * Turns Python arguments into C++ values and C++ results and errors into Python objects and
 * exceptions. Failures travel as a PyException inside the PyResult and are not left pending in the
 * interpreter; where an engine call fails, its error is raised and at once fetched back to get
 * that form. The optional and list converters build on the single-value ones, and the table and
 * file errors meet in tables_error_to_pyerr. The GIL must be held.
 */
#include "plovik_ext/conversions.hpp"

#include <fmt/format.h>

#include <string>
#include <string_view>
#include <utility>

#include "plovik/api/engine_calls.hpp"
#include "plovik/tables/csv/csv_output.hpp"
#include "plovik/tables/views/view_type.hpp"

namespace plovik::ext {

using kestro::py::checked;
using kestro::py::error_of;
using kestro::py::fetch_error;
using kestro::py::not_an_instance;

// PyOS_FSPath yields a str or bytes and raises TypeError for other objects. Bytes are used as they
// are; a str is encoded first.
PyResult<fs::path> path_from_py(PyObject* object) {
  auto protocol = checked(PyOS_FSPath(object));
  if (!protocol) return std::unexpected(std::move(protocol.error()));
  PyRef bytes;
  if (PyBytes_Check(protocol->get())) {
    bytes = std::move(*protocol);
  } else {
    auto encoded = checked(PyUnicode_EncodeFSDefault(protocol->get()));
    if (!encoded) return std::unexpected(std::move(encoded.error()));
    bytes = std::move(*encoded);
  }
  // The length is passed explicitly, so a zero byte inside the path does not cut it short.
  return fs::path(std::string(PyBytes_AS_STRING(bytes.get()), static_cast<std::size_t>(PyBytes_GET_SIZE(bytes.get()))));
}

PyResult<std::optional<fs::path>> optional_path_from_py(PyObject* object) {
  if (object == nullptr || object == Py_None) return std::nullopt;
  auto path = path_from_py(object);
  if (!path) return std::unexpected(std::move(path.error()));
  return std::optional<fs::path>(std::move(*path));
}

namespace {
// Keeps `collections.abc.Sequence` after the first import, so later calls skip the lookup.
PyObject* abc_sequence_cell = nullptr;
}  // namespace

// Three results: an error, an empty reference for an object that is no Sequence, or a new list. On
// the empty one, vec_from_py goes on with the original object.
PyResult<PyRef> abc_sequence_as_list(PyObject* object) {
  auto sequence = process_wide(abc_sequence_cell, []() -> PyResult<PyRef> {
    auto abc = checked(PyImport_ImportModule("collections.abc"));
    if (!abc) return abc;
    return checked(PyObject_GetAttrString(abc->get(), "Sequence"));
  });
  if (!sequence) return std::unexpected(std::move(sequence.error()));
  // The check can run Python code and fail, so -1 has to be told apart from a plain no.
  int is_instance = PyObject_IsInstance(object, *sequence);
  if (is_instance < 0) return fetch_error();
  if (is_instance == 0) return PyRef();
  // The list is built by iterating, which is why a registered class without item access still
  // works.
  return checked(PySequence_List(object));
}

PyResult<std::vector<fs::path>> path_list_from_py(PyObject* object) { return vec_from_py<fs::path>(object, path_from_py); }

PyResult<std::vector<std::string>> str_vec_from_py(PyObject* object) {
  return vec_from_py<std::string>(object, kestro::py::str_from_py);
}

// Bools pass as ints, so True gives 1; an object that merely has `__index__` is refused. The range
// is 0 to 2**64 - 1.
PyResult<std::uint64_t> count_from_py(PyObject* object) {
  if (!PyLong_Check(object)) return std::unexpected(not_an_instance(object, "int"));
  unsigned long long value = PyLong_AsUnsignedLongLong(object);
  // The error marker is also the valid value 2**64 - 1, so a pending exception decides: 2**64 - 1
  // is returned, 2**64 is an OverflowError.
  if (value == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return fetch_error();
  return static_cast<std::uint64_t>(value);
}

// Only a null pointer counts as omitted; an explicit None goes on to bool_from_py.
PyResult<bool> flag_or_false(PyObject* object) {
  if (object == nullptr) return false;
  return kestro::py::bool_from_py(object);
}

PyResult<tables::TableLayout> layout_from_flag(PyObject* object) {
  auto hierarchical = flag_or_false(object);
  if (!hierarchical) return std::unexpected(std::move(hierarchical.error()));
  return *hierarchical ? tables::TableLayout::Hierarchical : tables::TableLayout::Flat;
}

// The type is tested first, so a wrong argument is reported as not being a Model before extraction
// is tried.
PyResult<api::Model> model_from_py(PyObject* object) {
  if (!api::is_model(object)) return std::unexpected(not_an_instance(object, "Model"));
  auto model = api::extract_model(api::ObjectRef::borrow(object));
  if (!model) {
    // The engine's error is made the interpreter's current exception and fetched back, which turns
    // it into a PyException and leaves none pending.
    model.error().raise();
    return fetch_error();
  }
  return std::move(*model);
}

namespace {
PyResult<PyRef> qualified_name_from_py(PyObject* object) {
  if (!api::is_qualified_name(object)) return std::unexpected(not_an_instance(object, "QualifiedName"));
  return PyRef::borrow(object);
}
}  // namespace

// An empty sequence gives a present but empty vector, not an absent one. One item of another type
// fails the whole conversion.
PyResult<std::optional<std::vector<PyRef>>> qualified_names_from_py(PyObject* object) {
  if (object == nullptr || object == Py_None) return std::nullopt;
  auto names = vec_from_py<PyRef>(object, qualified_name_from_py);
  if (!names) return std::unexpected(std::move(names.error()));
  return std::optional<std::vector<PyRef>>(std::move(*names));
}

PyResult<PyRef> path_to_py(const fs::path& path) {
  auto made = api::new_pathlib_path(path.native());
  if (!made) {
    made.error().raise();
    return fetch_error();
  }
  return std::move(*made);
}

// A wrapped Python exception is passed on as the same instance, so its type and attributes reach
// the caller unchanged.
PyException tables_error_to_pyerr(const tables::TablesError& error) {
  if (const auto* python = error.get_if<tables::TablesError::Python>()) {
    return PyException::from_instance(python->exception);
  }
  if (error.get_if<tables::TablesError::ViewKindMismatch>() != nullptr) {
    return PyException::make(PyExc_ValueError, error.message());
  }
  return PyException::make(PyExc_RuntimeError, error.message());
}

// Only a kind mismatch gets the hint: with functions.matrix "m" the message ends in "; `m` exports
// it". Other errors take the common conversion.
std::unexpected<PyException> export_failure(const tables::TablesError& error, const ExportFunctions& functions) {
  const auto* mismatch = error.get_if<tables::TablesError::ViewKindMismatch>();
  if (mismatch == nullptr) return tables_failure(error);
  return std::unexpected(
      PyException::make(PyExc_ValueError, fmt::format("{}; `{}` exports it", error.message(), functions.matrix)));
}

// Returns the limit unchanged, so a caller can check and use it in one step.
PyResult<std::uint64_t> require_file_name_length(std::uint64_t limit) {
  if (tables::file_name_length_ok(limit)) return limit;
  return error_of(PyExc_ValueError, tables::FileNameLengthError{limit}.message());
}

PyException io_error_to_pyerr(const kestro::IoError& error, const fs::path& path) {
  // One conversion serves the library's file output and the module's own file errors.
  return tables_error_to_pyerr(tables::output_file_error(error, path));
}

}  // namespace plovik::ext
