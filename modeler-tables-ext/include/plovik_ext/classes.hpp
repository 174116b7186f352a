// The classes of `_plovik_ext` that carry results: `ViewRow` (one listed
// view), `ExportOutcome` (what the export of many views did with one view)
// and `ViewType` (the kind of a view, five process-wide members), one source
// file each. Each is a
// heap type made once per process on first need: not subclassable, without
// instance dictionary or weak references, not callable from Python.
#pragma once

#include <Python.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestro_py/py_exception.hpp"
#include "plovik/api/object_ref.hpp"
#include "plovik/tables/views/view_library.hpp"
#include "plovik/tables/views/view_rows.hpp"

namespace plovik::ext {

using kestro::py::PyRef;
using kestro::py::PyResult;

// The type objects, borrowed (they live as long as the process).
PyResult<PyObject*> view_row_type();
PyResult<PyObject*> export_outcome_type();
PyResult<PyObject*> view_type_type();

// The member of `ViewType` for a kind: always the same object.
PyResult<PyRef> view_type_member(tables::ViewType type);
// The member's name ("Table", "Matrix", …).
std::string_view view_type_name(tables::ViewType type);

// A new `ViewRow` holding the row.
PyResult<PyRef> view_row_to_py(tables::ViewRowData row);

// What the export of many views did with one view. Exactly one of these
// holds: exported (no skip reason, no error, a written file name), skipped
// (a skip reason only), failed (an error and the file being written).
struct ExportOutcomeData {
  // The engine's `QualifiedName` of the view; null when it has none.
  api::ObjectRef qualified_name;
  std::optional<std::string> display_name;
  tables::ViewType view_type = tables::ViewType::General;
  std::optional<std::string> written_file_name;
  // "not_selected", "not_a_grid_view" or "empty".
  std::optional<std::string> skip_reason;
  // The exception the view's export raised; null when none.
  api::ObjectRef error;
  // What the render told its user (rejected columns, deprecated notations,
  // skipped values), as the warnings issued for it say it.
  std::vector<std::string> notes = {};
};

// A new `ExportOutcome` holding the outcome.
PyResult<PyRef> export_outcome_to_py(ExportOutcomeData outcome);

}  // namespace plovik::ext
