/*
 * Builds read-only, not-applicable and default cells, and decides whether a column can be edited.
 * The more specific cells start from the read-only one, and a default cell is opened for editing
 * when its column and value permit it.
 */
#include "plovik/tables/cells/table_cell.hpp"

#include <algorithm>
#include <utility>

#include "plovik/tables/chains/col_rep.hpp"
#include "plovik/tables/chains/column_plan.hpp"

namespace plovik::tables {

std::string_view representation_separator(std::uint8_t representation) {
  // An index past the kinds takes the plain separator.
  if (representation >= col_rep_count) return ", ";
  return col_rep_facts(static_cast<ColRep>(representation)).separator;
}

bool is_editable_column(const ColumnPlan& column) {
  if (column.problem) return false;
  if (!col_rep_facts(column.representation).editable) return false;
  // A column without steps passes, but one whose last step collects a list does not.
  return column.steps.empty() || column.steps.back().mode != StepMode::List;
}

// Summarises the issues and locations, so it must run after both are filled in and again if they
// change.
void derive_cell_flags(TableCell& cell) {
  auto holds = [&](auto... kinds) {
    return std::ranges::any_of(cell.issues, [&](const CellIssue& issue) { return ((issue.kind == kinds) || ...); });
  };
  cell.documentation_conflict = holds(CellIssue::Kind::MultipleDocumentation);
  cell.multiplicity_conflict = holds(CellIssue::Kind::InvalidMultiplicity, CellIssue::Kind::MultipleValues);
  cell.has_warnings = !cell.issues.empty();
  cell.has_locations = !cell.locations.empty();
}

TableCell make_read_only_cell(std::string text, std::string reason) {
  TableCell cell;
  cell.text = std::move(text);
  cell.reason = std::move(reason);
  return cell;
}

TableCell make_not_applicable_cell(const ColumnPlan& column) {
  TableCell cell = make_read_only_cell(column.not_applicable_value.value_or("N/A"), std::string(kNotApplicableToRow));
  cell.not_applicable = true;
  return cell;
}

TableCell make_default_cell(const ColumnPlan& column, const ElementValue* value) {
  TableCell cell = make_read_only_cell(column.default_value.value_or(""), std::string(kNotEditableInView));
  cell.shows_default = true;
  // Without an element value the cell stays read-only and keeps its reason. Otherwise the reason
  // is cleared and the facts needed for editing are copied, while the text remains the column's
  // default.
  if (value != nullptr && is_editable_column(column)) {
    cell.editable = true;
    cell.reason.reset();
    cell.issues = value->issues;
    cell.choice_labels = value->choice_labels;
    cell.choice_values = value->choice_values;
    cell.non_default = value->non_default;
    cell.multiple_allowed = value->multiple_allowed;
    cell.input_kind = value->input_kind;
    derive_cell_flags(cell);
  }
  return cell;
}

}  // namespace plovik::tables
