// `ExportOutcome`: what the export of many views did with one view.
#include <utility>

#include "kestro_py/convert.hpp"
#include "plovik_ext/class_support.hpp"
#include "plovik_ext/classes.hpp"
#include "plovik_ext/conversions.hpp"

namespace plovik::ext {

namespace {

using namespace class_support;
using kestro::py::optional_str_to_py;

// The Python object holds only its header and a pointer to heap data that it owns and
// `outcome_dealloc` deletes. The pointer may still be null while `export_outcome_to_py` fills the
// object, so the two collector hooks test it.
struct ExportOutcomeObject {
  PyObject_HEAD
  ExportOutcomeData* outcome;
};

ExportOutcomeData* outcome_of(PyObject* self) { return reinterpret_cast<ExportOutcomeObject*>(self)->outcome; }

// Reports every Python reference an outcome owns: its type, as instances of heap types must, and
// the two objects in its data. An exception's traceback can lead through frames back to this
// outcome, a cycle that only the collector can free.
int outcome_traverse(PyObject* self, visitproc visit, void* arg) {
  Py_VISIT(Py_TYPE(self));
  if (ExportOutcomeData* outcome = outcome_of(self)) {
    Py_VISIT(outcome->qualified_name.get());
    Py_VISIT(outcome->error.get());
  }
  return 0;
}

// Breaks such cycles. Both references are moved into locals, so they are released at the end of
// the block, after the fields have given them up; a release can run Python code that looks at this
// object.
int outcome_clear(PyObject* self) {
  if (ExportOutcomeData* outcome = outcome_of(self)) {
    api::ObjectRef qualified_name = std::move(outcome->qualified_name);
    api::ObjectRef error = std::move(outcome->error);
  }
  return 0;
}

void outcome_dealloc(PyObject* self) {
  // Untracked first, so that the collector cannot traverse data that is being deleted.
  PyObject_GC_UnTrack(self);
  delete outcome_of(self);
  // The type is read before the object's memory goes and released after it, since the instance's
  // own reference may be the last one.
  PyTypeObject* type = Py_TYPE(self);
  type->tp_free(self);
  Py_DECREF(type);
}

template <auto Field>
PyObject* outcome_text(PyObject* self, void*) {
  return guarded([&] { return raised(optional_str_to_py(outcome_of(self)->*Field)); },
                 static_cast<PyObject*>(nullptr));
}

// Getter for a field that already is a Python object: a null reference reads as None, and the
// caller gets a new reference in both cases.
template <auto Field>
PyObject* outcome_object(PyObject* self, void*) {
  const api::ObjectRef& value = outcome_of(self)->*Field;
  return Py_NewRef(value ? value.get() : Py_None);
}

// The list is built on each read, so a caller that changes it does not change the outcome.
PyObject* outcome_notes(PyObject* self, void*) {
  return guarded([&] { return raised(kestro::py::str_list_to_py(outcome_of(self)->notes)); },
                 static_cast<PyObject*>(nullptr));
}

PyObject* outcome_view_type(PyObject* self, void*) {
  return guarded([&] { return raised(view_type_member(outcome_of(self)->view_type)); },
                 static_cast<PyObject*>(nullptr));
}

// The null setters make every attribute read-only.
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
    {"notes", outcome_notes, nullptr,
     "What the render told about the view, a new list of str, empty when nothing: each rejected or "
     "not-applicable column, skipped values, each column in a deprecated notation. Each was also issued as a "
     "warning.",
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

PyType_Spec kOutcomeSpec = {"plovik._plovik_ext.ExportOutcome", sizeof(ExportOutcomeObject), 0,
                            kFlags | Py_TPFLAGS_HAVE_GC, kOutcomeSlots};

// Filled by `export_outcome_type` and shared by the whole process.
PyObject* export_outcome_cell = nullptr;

}  // namespace

PyResult<PyObject*> export_outcome_type() {
  return process_wide(export_outcome_cell, [] { return make_type(&kOutcomeSpec); });
}

// Takes the data by value and moves it to the heap. When the type or the allocation failed, that
// error is returned as it is.
PyResult<PyRef> export_outcome_to_py(ExportOutcomeData outcome) {
  auto object = allocate(export_outcome_type());
  if (object) reinterpret_cast<ExportOutcomeObject*>(object->get())->outcome = new ExportOutcomeData(std::move(outcome));
  return object;
}

}  // namespace plovik::ext
