// What a rendered table or matrix tells its user beside its CSV: a column
// whose chain was rejected, a column that applies to no row, values skipped
// because a filter failed, and a column written in a deprecated notation.
// The renderer collects them; every export road hands them to the caller as
// Python warnings, and the export of many views keeps their texts too.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "kestro_py/py_exception.hpp"
#include "plovik/tables/csv/csv_output.hpp"
#include "plovik/tables/matrices/matrix_data.hpp"

namespace plovik::ext {

struct UserNote {
  // A deprecated notation (a DeprecationWarning); otherwise a result that
  // lacks what was asked for (a UserWarning).
  bool deprecation = false;
  std::string text;
  friend bool operator==(const UserNote&, const UserNote&) = default;
};

// The notes of a rendered table a user is told of: that a hierarchical view
// was drawn flat (naming `table_function`, which draws its tree with
// `hierarchical=True`), the renderer's notes in its order, then its columns'
// hints: "Column `{title}`: {hint}".
std::vector<UserNote> table_user_notes(const tables::TableCsv& table, std::string_view table_function);
// The same of a populated matrix (it has no columns of its own, so only the
// filter-error note can concern it).
std::vector<UserNote> matrix_user_notes(const tables::MatrixData& matrix);

// The texts, in order.
std::vector<std::string> user_note_texts(const std::vector<UserNote>& notes);

// Issues one Python warning per note, in order, attributed to the Python
// code that called the export. Call it with the interpreter lock held and no
// session held (a warning hook may call back into the module), after the
// render and before anything is written. The exception a warnings filter
// raises (the "error" action) ends the run and is returned, to be raised.
kestro::py::PyResult<void> warn_user_notes(const std::vector<UserNote>& notes);

}  // namespace plovik::ext
