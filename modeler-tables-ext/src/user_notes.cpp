#include "plovik_ext/user_notes.hpp"

#include <Python.h>

#include <utility>

#include <fmt/format.h>

namespace plovik::ext {

namespace {

using tables::TableNoteKind;

// The kinds a user acts on: the column notes and the filter-error note. The
// other matrix notes describe the drawing of a matrix on screen.
bool told_to_user(TableNoteKind kind) {
  return kind == TableNoteKind::ColumnProblem || kind == TableNoteKind::ColumnNotApplicable ||
         kind == TableNoteKind::FilterErrors;
}

void append_notes(const std::vector<tables::TableNote>& notes, std::vector<UserNote>& into) {
  for (const auto& note : notes) {
    if (told_to_user(note.kind)) into.push_back(UserNote{false, note.message});
  }
}

}  // namespace

std::vector<UserNote> table_user_notes(const tables::TableCsv& table, std::string_view table_function) {
  std::vector<UserNote> notes;
  if (table.hierarchy_drawn_flat) {
    notes.push_back(UserNote{false, fmt::format("view `{}` is a hierarchical table view, drawn here as a flat table "
                                                "of what it exposes; `{}` draws its feature tree with "
                                                "`hierarchical=True`",
                                                *table.hierarchy_drawn_flat, table_function)});
  }
  append_notes(table.notes, notes);
  for (const auto& hint : table.hints) notes.push_back(UserNote{true, tables::column_hint_message(hint)});
  return notes;
}

std::vector<UserNote> matrix_user_notes(const tables::MatrixData& matrix) {
  std::vector<UserNote> notes;
  append_notes(matrix.notes, notes);
  return notes;
}

std::vector<std::string> user_note_texts(const std::vector<UserNote>& notes) {
  std::vector<std::string> texts;
  texts.reserve(notes.size());
  for (const auto& note : notes) texts.push_back(note.text);
  return texts;
}

kestro::py::PyResult<void> warn_user_notes(const std::vector<UserNote>& notes) {
  for (const auto& note : notes) {
    PyObject* category = note.deprecation ? PyExc_DeprecationWarning : PyExc_UserWarning;
    // Level 1: the warning points at the Python line that called the export.
    if (PyErr_WarnEx(category, note.text.c_str(), 1) != 0) return kestro::py::fetch_error();
  }
  return {};
}

}  // namespace plovik::ext
