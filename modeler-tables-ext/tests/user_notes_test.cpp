/*
 * Checks how the notes gathered on a table or matrix become user-facing messages, and how those
 * messages are issued as Python warnings. The first two tests compare whole lists of notes, so
 * order, flag and wording all count. The last one needs a running interpreter and changes its
 * process-wide warning filters, which it restores before asserting.
 */
#include "plovik_ext/user_notes.hpp"

#include <Python.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestro_py/py_ref.hpp"

namespace plovik::ext::user_notes_test {
namespace {

using kestro::py::PyRef;
using tables::TableNoteKind;

TEST(UserNotes, ATableTellsItsFlatDrawingItsColumnAndFilterNotesThenItsHints) {
  tables::TableCsv table;
  table.notes = {tables::column_problem_note("fan", "no fan here"), tables::filter_error_note(),
                 tables::column_not_applicable_note("subject", "Subject")};
  table.hints = {{"old", "write it anew"}};
  table.hierarchy_drawn_flat = "P::tree";
  // The flat-drawing note leads although its field is set last, and the hint alone carries true.
  const std::vector<UserNote> expected{
      {false, "view `P::tree` is a hierarchical table view, drawn here as a flat table of what it exposes; "
              "`export_table_csv` draws its feature tree with `hierarchical=True`"},
      {false, "Column `fan`: no fan here"},
      {false, tables::filter_error_note().message},
      {false, "Column `subject`: `Subject` is not applicable for any row."},
      {true, "Column `old`: write it anew"},
  };
  EXPECT_EQ(table_user_notes(table, "export_table_csv"), expected);
  EXPECT_EQ(user_note_texts(expected)[4], "Column `old`: write it anew");
}

TEST(UserNotes, AMatrixTellsOnlyItsSkippedValues) {
  tables::MatrixData matrix;
  matrix.notes = {tables::make_table_note(TableNoteKind::EmptyAxis, "Matrix has no rows."),
                  tables::filter_error_note(),
                  tables::make_table_note(TableNoteKind::EditableMatrixReadOnly, "read-only")};
  // Of the three notes only the middle one survives; the empty-axis and read-only notes are
  // dropped.
  EXPECT_EQ(matrix_user_notes(matrix), (std::vector<UserNote>{{false, tables::filter_error_note().message}}));
}

// Runs `source` in a fresh namespace.
void run(const char* source) {
  PyRef globals = PyRef::steal(PyDict_New());
  // A new dict has no `__builtins__`, and `import` finds `__import__` there.
  PyDict_SetItemString(globals.get(), "__builtins__", PyEval_GetBuiltins());
  PyRef done = PyRef::steal(PyRun_String(source, Py_file_input, globals.get(), globals.get()));
  if (!done) PyErr_Print();
  // A failure here returns from this helper only; the calling test runs on.
  ASSERT_TRUE(done);
}

TEST(UserNotes, WarningsMadeErrorsStopAtTheFirstAndComeBackAsItsException) {
  // The filters of a `catch_warnings` entered here and left below.
  run("import sys, warnings\nsys.notes_test = warnings.catch_warnings()\nsys.notes_test.__enter__()\n"
      "warnings.simplefilter('error')\n");
  const std::vector<UserNote> notes{{true, "first"}, {false, "second"}};
  auto warned = warn_user_notes(notes);
  // Filters are restored before the first assertion that can leave the test, or later tests would
  // inherit 'error'. The object sits on `sys` because each `run` has its own globals.
  run("import sys\nsys.notes_test.__exit__(None, None, None)\ndel sys.notes_test\n");
  ASSERT_FALSE(warned);
  PyObject* raised = warned.error().instance();
  // The true flag on "first" selects this category.
  EXPECT_TRUE(PyObject_IsInstance(raised, PyExc_DeprecationWarning));
  PyRef text = PyRef::steal(PyObject_Str(raised));
  EXPECT_STREQ(PyUnicode_AsUTF8(text.get()), "first");
  // The exception now lives in the result, with the interpreter's error indicator cleared.
  EXPECT_FALSE(PyErr_Occurred());
}

}  // namespace
}  // namespace plovik::ext::user_notes_test
