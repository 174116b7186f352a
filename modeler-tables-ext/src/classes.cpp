/*
 * Builds the Python heap types ViewType, ViewRow and ExportOutcome and turns C++ values into
 * instances of them. A type is made on first request and kept in a process-wide cell. Python code
 * cannot instantiate them, so view_row_to_py and export_outcome_to_py allocate an object and
 * attach a heap-allocated data struct, which the object's dealloc deletes. The text getters
 * convert their field anew on each read, while a view kind comes out as one of five shared members
 * found by the enum's numeric value. All of it needs the GIL held.
 */
#include "plovik_ext/classes.hpp"

#include <array>
#include <cstddef>
#include <string_view>
#include <utility>

#include "kestro/utils/text.hpp"
#include "kestro_py/convert.hpp"
#include "kestro_py/internal_failure.hpp"
#include "plovik_ext/conversions.hpp"

namespace plovik::ext {

namespace {

using kestro::py::fetch_error;
using kestro::py::optional_str_to_py;
using kestro::py::str_to_py;
using tables::ViewRowData;
using tables::ViewType;

// Runs an entry point's body; a C++ exception becomes the internal-failure
// exception and `failed` is returned.
template <typename R, typename Body>
R guarded(Body&& body, R failed) noexcept {
  // The callers here pass a null pointer as `failed`, the C API's sign that an exception is set.
  // No C++ exception may unwind through the interpreter's C frames, hence the noexcept.
  return kestro::py::contain_internal_failures(std::forward<Body>(body), failed);
}

// Bridges a PyResult to the C calling convention: an error goes through raise, and a success gives
// up its reference, so the interpreter receives a new reference that it owns.
PyObject* raised(PyResult<PyRef> result) {
  if (!result) return kestro::py::raise(std::move(result.error()));
  return result->release();
}

// ---- ViewType -------------------------------------------------------------

struct ViewTypeObject {
  // The object header has to stay first, because the code casts between PyObject and this struct.
  PyObject_HEAD
  std::uint8_t value;
};

// Indexed by a member's stored value and also by the numeric value of tables::ViewType, so the
// order here must follow the enumerators.
constexpr std::array<std::string_view, 5> kMemberNames = {"Table", "Matrix", "EditableMatrix", "HierarchicalTable",
                                                          "General"};
// Parallel to kMemberNames: index 2 is EditableMatrix there and editableMatrix here. A new kind
// needs an entry in both, and the array sizes raised.
constexpr std::array<std::string_view, 5> kWireNames = {"table", "matrix", "editableMatrix", "hierarchicalTable",
                                                        "general"};

// Holds the one strong reference that keeps the type alive; process_wide fills it once.
PyObject* view_type_cell = nullptr;
// Borrowed pointers in the order of kMemberNames. A non-null first entry tells view_type_type that
// the lookup has been done.
std::array<PyObject*, 5> view_type_members{};

// The value is below 5, since make_view_type sets it from its loop index, so it can index the name
// arrays unchecked.
std::uint8_t member_value(PyObject* self) { return reinterpret_cast<ViewTypeObject*>(self)->value; }

// A member with value 2 prints as ViewType.EditableMatrix.
PyObject* view_type_repr(PyObject* self) {
  return guarded([&] { return raised(str_to_py("ViewType." + std::string(kMemberNames[member_value(self)]))); },
                 static_cast<PyObject*>(nullptr));
}

PyObject* view_type_int(PyObject* self) { return PyLong_FromLong(member_value(self)); }

// The unused second parameter is the closure pointer of the getset protocol.
PyObject* view_type_wire_name(PyObject* self, void*) {
  return guarded([&] { return raised(str_to_py(kWireNames[member_value(self)])); }, static_cast<PyObject*>(nullptr));
}

// `==` and `!=` against another member or anything that is an integer
// index; every other comparison is NotImplemented.
PyObject* view_type_richcompare(PyObject* self, PyObject* other, int op) {
  return guarded(
      [&]() -> PyObject* {
        // Members have no order, so `<` and its kin are left to the other operand, and Python
        // raises TypeError when that declines too.
        if (op != Py_EQ && op != Py_NE) Py_RETURN_NOTIMPLEMENTED;
        long long mine = member_value(self);
        long long theirs = 0;
        // An exact type test is enough: the type is not flagged as a base type, so it has no
        // subclasses.
        if (Py_TYPE(other) == Py_TYPE(self)) {
          theirs = member_value(other);
        } else if (PyIndex_Check(other)) {
          // An `__index__` method can run Python code and raise; its exception is passed on
          // instead of being read as "not equal".
          PyRef index = PyRef::steal(PyNumber_Index(other));
          if (!index) return nullptr;
          int overflow = 0;
          theirs = PyLong_AsLongLongAndOverflow(index.get(), &overflow);
          // -1 is both a valid integer and the error marker, so only a pending exception tells
          // them apart.
          if (theirs == -1 && PyErr_Occurred()) return nullptr;
          // An integer too large for long long, such as 2**70, cannot equal a value in 0..4, so
          // `==` gives False and `!=` gives True.
          if (overflow != 0) return PyBool_FromLong(op == Py_NE);
        } else {
          Py_RETURN_NOTIMPLEMENTED;
        }
        // Equality is flipped for `!=`: with mine 1 and theirs 1, Py_EQ gives true == true, hence
        // True, and Py_NE gives true == false, hence False.
        return PyBool_FromLong((mine == theirs) == (op == Py_EQ));
      },
      static_cast<PyObject*>(nullptr));
}

// An instance of a heap type owns a reference to its type. The type is read before the object's
// memory is freed, and its reference dropped last, because tp_free is reached through the type.
void plain_dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  type->tp_free(self);
  Py_DECREF(type);
}

// The all-null entry ends the table; the interpreter reads up to it.
PyGetSetDef kViewTypeGetSet[] = {
    {"wire_name", view_type_wire_name, nullptr, "The kind's name as the wire messages write it (camelCase).", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

constexpr const char* kViewTypeDoc =
    "The kind of a view: Table, Matrix, EditableMatrix, HierarchicalTable or\n"
    "General, given as members rather than bare strings. `wire_name` keeps\n"
    "the camelCase form the wire messages use; comparisons use the members\n"
    "(a member also equals its integer value).";

// The hash slot makes members unhashable, so they cannot be dict keys or set items. The zero slot
// ends the list.
PyType_Slot kViewTypeSlots[] = {
    {Py_tp_doc, const_cast<char*>(kViewTypeDoc)},
    {Py_tp_repr, reinterpret_cast<void*>(view_type_repr)},
    {Py_tp_richcompare, reinterpret_cast<void*>(view_type_richcompare)},
    {Py_tp_hash, reinterpret_cast<void*>(PyObject_HashNotImplemented)},
    {Py_nb_int, reinterpret_cast<void*>(view_type_int)},
    {Py_tp_getset, kViewTypeGetSet},
    {Py_tp_dealloc, reinterpret_cast<void*>(plain_dealloc)},
    {0, nullptr},
};

// Shared by the three types. Immutable means Python code cannot set attributes on the type, and
// instantiation from Python raises TypeError, so instances come only from the C++ functions below.
constexpr unsigned kFlags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE | Py_TPFLAGS_DISALLOW_INSTANTIATION;

PyType_Spec kViewTypeSpec = {"plovik._plovik_ext.ViewType", sizeof(ViewTypeObject), 0, kFlags, kViewTypeSlots};

// The type with its five members as class attributes.
PyResult<PyRef> make_view_type() {
  // The members are instances of the type itself, so the type must exist before they can be put in
  // its dict.
  auto type = kestro::py::checked(PyType_FromSpec(&kViewTypeSpec));
  if (!type) return type;
  auto* type_object = reinterpret_cast<PyTypeObject*>(type->get());
  // An immutable type refuses ordinary attribute assignment, so the members are written straight
  // into its dict.
  PyRef dict = PyRef::steal(PyType_GetDict(type_object));
  if (!dict) return fetch_error();
  for (std::size_t i = 0; i < kMemberNames.size(); ++i) {
    // Calling tp_alloc directly gets round the ban on instantiation, which applies to calls of the
    // type.
    PyObject* member = type_object->tp_alloc(type_object, 0);
    if (member == nullptr) return fetch_error();
    reinterpret_cast<ViewTypeObject*>(member)->value = static_cast<std::uint8_t>(i);
    // The dict takes its own reference below; this one is dropped at the end of each pass, also
    // when the insertion fails.
    PyRef owned = PyRef::steal(member);
    if (PyDict_SetItemString(dict.get(), std::string(kMemberNames[i]).c_str(), member) < 0) return fetch_error();
  }
  // Writing to the dict directly bypasses the attribute cache, so the interpreter must be told
  // that the type changed.
  PyType_Modified(type_object);
  return type;
}

// ---- ViewRow --------------------------------------------------------------

struct ViewRowObject {
  // The object owns `row`. It is null from allocation until view_row_to_py sets it.
  PyObject_HEAD
  ViewRowData* row;
};

const ViewRowData& row_of(PyObject* self) { return *reinterpret_cast<ViewRowObject*>(self)->row; }

// Deleting a null row does nothing, so an object whose data was never attached can be released as
// well. The data goes first, since plain_dealloc frees the memory that holds the pointer.
void view_row_dealloc(PyObject* self) {
  delete reinterpret_cast<ViewRowObject*>(self)->row;
  plain_dealloc(self);
}

// One getter body for the optional text fields: the pointer to member given as template argument
// picks the field, and an absent text becomes None.
template <auto Field>
PyObject* row_text(PyObject* self, void*) {
  return guarded([&] { return raised(optional_str_to_py(row_of(self).*Field)); }, static_cast<PyObject*>(nullptr));
}

PyObject* row_path(PyObject* self, void*) {
  return guarded([&] { return raised(str_to_py(row_of(self).path)); }, static_cast<PyObject*>(nullptr));
}

PyObject* row_view_type(PyObject* self, void*) {
  return guarded([&] { return raised(view_type_member(row_of(self).view_type)); }, static_cast<PyObject*>(nullptr));
}

// Derived from the view kind at each read, so the two cannot disagree.
PyObject* row_hierarchical(PyObject* self, void*) {
  return PyBool_FromLong(row_of(self).view_type == ViewType::HierarchicalTable);
}

// The kind is printed as the bare member name, for example view_type=Matrix, unlike the member's
// own repr.
PyObject* view_row_repr(PyObject* self) {
  return guarded(
      [&] {
        const ViewRowData& row = row_of(self);
        std::string text = "ViewRow(path=" + kestro::debug_quote(row.path) +
                           ", qualified_name=" + kestro::debug_option(row.qualified_name) +
                           ", display_name=" + kestro::debug_option(row.display_name) +
                           ", view_type=" + std::string(kMemberNames[static_cast<std::size_t>(row.view_type)]) +
                           ", planned_file_name=" + kestro::debug_option(row.planned_file_name) + ")";
        return raised(str_to_py(text));
      },
      static_cast<PyObject*>(nullptr));
}

PyGetSetDef kViewRowGetSet[] = {
    {"path", row_path, nullptr,
     "The view element's `path` text: present for anonymous views too; the key the export calls take.", nullptr},
    {"qualified_name", row_text<&ViewRowData::qualified_name>, nullptr,
     "The view's qualified name text; None when it has none.", nullptr},
    {"display_name", row_text<&ViewRowData::display_name>, nullptr,
     "The declared name, else the declared short name, else the qualified name text; None without any.", nullptr},
    {"view_type", row_view_type, nullptr, nullptr, nullptr},
    {"planned_file_name", row_text<&ViewRowData::planned_file_name>, nullptr,
     "The CSV file name this view exports to, planned for the whole listing; None for a view that is not a grid "
     "view.",
     nullptr},
    {"contention_note", row_text<&ViewRowData::contention_note>, nullptr,
     "On one row of each group of views whose names reduce to one file name: the line to show about the group.",
     nullptr},
    {"hierarchical", row_hierarchical, nullptr,
     "Whether the view is a hierarchical table (the session's `export_table_csv` takes the hierarchical path).",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

constexpr const char* kViewRowDoc =
    "One enumerated view, as [`TablesSession::list_views`] returns it.\n\n"
    "A class rather than a tuple: `path` and `qualified_name` are both strings,\n"
    "and equal for a named top-level view, so naming the fields keeps exports\n"
    "from being keyed by the wrong one; None rather than an empty string says\n"
    "that a view has no qualified name.";

PyType_Slot kViewRowSlots[] = {
    {Py_tp_doc, const_cast<char*>(kViewRowDoc)},
    {Py_tp_repr, reinterpret_cast<void*>(view_row_repr)},
    {Py_tp_getset, kViewRowGetSet},
    {Py_tp_dealloc, reinterpret_cast<void*>(view_row_dealloc)},
    {0, nullptr},
};

PyType_Spec kViewRowSpec = {"plovik._plovik_ext.ViewRow", sizeof(ViewRowObject), 0, kFlags, kViewRowSlots};

PyObject* view_row_cell = nullptr;

// ---- ExportOutcome --------------------------------------------------------

struct ExportOutcomeObject {
  // Owned like a ViewRow's row, but the struct holds references to Python objects, so the type
  // takes part in garbage collection.
  PyObject_HEAD
  ExportOutcomeData* outcome;
};

ExportOutcomeData* outcome_of(PyObject* self) { return reinterpret_cast<ExportOutcomeObject*>(self)->outcome; }

// Reports the references this object owns, the one to its heap type included. The outcome can
// still be null, because tp_alloc hands the object to the collector before export_outcome_to_py
// attaches the data.
int outcome_traverse(PyObject* self, visitproc visit, void* arg) {
  Py_VISIT(Py_TYPE(self));
  if (ExportOutcomeData* outcome = outcome_of(self)) {
    Py_VISIT(outcome->qualified_name.get());
    Py_VISIT(outcome->error.get());
  }
  return 0;
}

// Breaks reference cycles. The references move into locals and are released at the end of the
// block, after the fields have given them up, because a release can run other Python code.
int outcome_clear(PyObject* self) {
  if (ExportOutcomeData* outcome = outcome_of(self)) {
    api::ObjectRef qualified_name = std::move(outcome->qualified_name);
    api::ObjectRef error = std::move(outcome->error);
  }
  return 0;
}

// Untracking comes first, so that a collection cannot visit the object while its data is being
// destroyed.
void outcome_dealloc(PyObject* self) {
  PyObject_GC_UnTrack(self);
  delete outcome_of(self);
  PyTypeObject* type = Py_TYPE(self);
  type->tp_free(self);
  Py_DECREF(type);
}

template <auto Field>
PyObject* outcome_text(PyObject* self, void*) {
  return guarded([&] { return raised(optional_str_to_py(outcome_of(self)->*Field)); },
                 static_cast<PyObject*>(nullptr));
}

// Returns the stored object itself, not a conversion. Py_NewRef is needed because a getter must
// hand over a reference of its own, for None too.
template <auto Field>
PyObject* outcome_object(PyObject* self, void*) {
  const api::ObjectRef& value = outcome_of(self)->*Field;
  return Py_NewRef(value ? value.get() : Py_None);
}

PyObject* outcome_view_type(PyObject* self, void*) {
  return guarded([&] { return raised(view_type_member(outcome_of(self)->view_type)); },
                 static_cast<PyObject*>(nullptr));
}

PyGetSetDef kOutcomeGetSet[] = {
    {"qualified_name", outcome_object<&ExportOutcomeData::qualified_name>, nullptr,
     "The view's qualified name as the engine's own `QualifiedName`; None when it has none.", nullptr},
    {"display_name", outcome_text<&ExportOutcomeData::display_name>, nullptr, "As for `ViewRow`.", nullptr},
    {"view_type", outcome_view_type, nullptr, nullptr, nullptr},
    {"written_file_name", outcome_text<&ExportOutcomeData::written_file_name>, nullptr,
     "The view's file relative to the output directory: written, or being written when `error` happened. None "
     "for a view that never got that far, skips included.",
     nullptr},
    {"skip_reason", outcome_text<&ExportOutcomeData::skip_reason>, nullptr,
     "Why nothing was written: \"not_selected\", \"not_a_grid_view\" or \"empty\".", nullptr},
    {"error", outcome_object<&ExportOutcomeData::error>, nullptr,
     "The exception this view's export raised, returned rather than raised so that the caller can say which view "
     "failed and raise again with it as the cause.",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

constexpr const char* kOutcomeDoc =
    "What [`export_views_from_model`] did with one view.\n\n"
    "`skip_reason` and `error` are never both set; an outcome with neither is a\n"
    "view that was exported.";

PyType_Slot kOutcomeSlots[] = {
    {Py_tp_doc, const_cast<char*>(kOutcomeDoc)},
    {Py_tp_getset, kOutcomeGetSet},
    {Py_tp_traverse, reinterpret_cast<void*>(outcome_traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(outcome_clear)},
    {Py_tp_dealloc, reinterpret_cast<void*>(outcome_dealloc)},
    {0, nullptr},
};

// An exception can lead back to its outcome through its traceback's frames, a cycle that reference
// counting alone would never free.
PyType_Spec kOutcomeSpec = {"plovik._plovik_ext.ExportOutcome", sizeof(ExportOutcomeObject), 0,
                            kFlags | Py_TPFLAGS_HAVE_GC, kOutcomeSlots};

PyObject* export_outcome_cell = nullptr;

PyResult<PyRef> make_type(PyType_Spec* spec) { return kestro::py::checked(PyType_FromSpec(spec)); }

// A new, empty instance of a type that Python cannot instantiate.
PyResult<PyRef> allocate(PyResult<PyObject*> type) {
  // The type is borrowed from its process-wide cell, so nothing has to be released here.
  if (!type) return std::unexpected(std::move(type.error()));
  auto* type_object = reinterpret_cast<PyTypeObject*>(*type);
  // The memory comes zero-filled, so the data pointer is null until the caller attaches the data.
  return kestro::py::checked(type_object->tp_alloc(type_object, 0));
}

}  // namespace

PyResult<PyObject*> view_row_type() {
  return process_wide(view_row_cell, [] { return make_type(&kViewRowSpec); });
}
PyResult<PyObject*> export_outcome_type() {
  return process_wide(export_outcome_cell, [] { return make_type(&kOutcomeSpec); });
}
// Two steps: the type is made or fetched, then the member array is filled once from its dict.
// Later calls return at the first test.
PyResult<PyObject*> view_type_type() {
  auto type = process_wide(view_type_cell, make_view_type);
  if (!type || view_type_members[0] != nullptr) return type;
  // The members of the type that was stored (borrowed from its dict, which
  // keeps them for the life of the process).
  PyRef dict = PyRef::steal(PyType_GetDict(reinterpret_cast<PyTypeObject*>(*type)));
  if (!dict) return fetch_error();
  for (std::size_t i = 0; i < kMemberNames.size(); ++i) {
    // The lookup returns a borrowed reference and sets no exception for a missing key, hence the
    // explicit SystemError.
    PyObject* member = PyDict_GetItemString(dict.get(), std::string(kMemberNames[i]).c_str());
    if (member == nullptr) return kestro::py::error_of(PyExc_SystemError, "a ViewType member is missing");
    view_type_members[i] = member;
  }
  return type;
}

// The array is read only after view_type_type has succeeded. The enum value is used as an index
// without a bounds check, so it must be below 5.
PyResult<PyRef> view_type_member(ViewType type) {
  auto made = view_type_type();
  if (!made) return std::unexpected(std::move(made.error()));
  return PyRef::borrow(view_type_members[static_cast<std::size_t>(type)]);
}

// Takes the row by value and moves it to the heap. If that allocation throws, the new object is
// released with a null row, which its dealloc accepts.
PyResult<PyRef> view_row_to_py(ViewRowData row) {
  auto object = allocate(view_row_type());
  if (object) reinterpret_cast<ViewRowObject*>(object->get())->row = new ViewRowData(std::move(row));
  return object;
}

// The same steps as view_row_to_py; the references inside the outcome move along with it and are
// then owned by the Python object.
PyResult<PyRef> export_outcome_to_py(ExportOutcomeData outcome) {
  auto object = allocate(export_outcome_type());
  if (object) reinterpret_cast<ExportOutcomeObject*>(object->get())->outcome = new ExportOutcomeData(std::move(outcome));
  return object;
}

}  // namespace plovik::ext
