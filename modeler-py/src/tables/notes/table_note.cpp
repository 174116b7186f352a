#include "plovik/tables/notes/table_note.hpp"

#include <fmt/format.h>

#include <limits>
#include <utility>

namespace plovik::tables {

TableNote make_table_note(TableNoteKind kind, std::string message) {
  return TableNote{kind, {}, {}, std::move(message), table_note_flag(kind), {}, {}, 0, std::nullopt};
}

TableNote column_problem_note(std::string_view title, std::string_view problem) {
  TableNote note = make_table_note(TableNoteKind::ColumnProblem, fmt::format("Column `{}`: {}", title, problem));
  note.column_title = title;
  note.detail = problem;
  return note;
}

TableNote column_not_applicable_note(std::string_view title, std::string_view first_step_label) {
  TableNote note = make_table_note(TableNoteKind::ColumnNotApplicable,
                                   fmt::format("Column `{}`: `{}` is not applicable for any row.", title,
                                               first_step_label));
  note.column_title = title;
  note.detail = first_step_label;
  return note;
}

std::string column_hint_message(const ColumnHint& hint) {
  return fmt::format("Column `{}`: {}", hint.column_title, hint.hint);
}

TableNote filter_error_note() {
  return make_table_note(TableNoteKind::FilterErrors,
                         "Some element values were skipped because filter evaluation resulted in an error. Please "
                         "email " +
                             std::string(kSupportAddress) + " and attach the Plovik output channel logs.");
}

std::uint32_t saturated_note_count(std::size_t items) {
  constexpr std::size_t most = std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(items < most ? items : most);
}

}  // namespace plovik::tables
