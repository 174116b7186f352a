/*
 * Builds the notes that accompany a loaded matrix: why it is read-only, which axis is empty, and
 * which cells or elements need attention. One builder takes the collected inputs by value, tests
 * each condition in a fixed order and appends a note for each that holds, so the order of the
 * checks is the order of the notes. Cell notes first turn row and column ids into labels through
 * maps that only view the axis entries. Element lists are moved out of the inputs into their
 * notes.
 */
#include "plovik/tables/matrices/matrix_notes.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "plovik/tables/model/feature_tree.hpp"

namespace plovik::tables {

namespace {

// The stable sort keeps elements that compare equal by qualified name in their incoming order, so
// the listing does not vary for a given input order.
void sort_mentions(std::vector<ElementMention>& mentions) {
  std::ranges::stable_sort(mentions, [](const ElementMention& a, const ElementMention& b) {
    return qualified_name_order(a, b) < 0;
  });
}

using LabelMap = std::unordered_map<std::string_view, std::string_view>;

// Id → label; a later entry with the same id wins.
LabelMap label_map(const std::vector<MatrixAxisEntry>& entries) {
  // Keys and values are views into the entries, so the vector must outlive the map and stay
  // unchanged while it is in use.
  LabelMap labels;
  for (const auto& entry : entries) labels.insert_or_assign(entry.id, entry.label);
  return labels;
}

// An id that is on neither axis list still yields a mention, under a placeholder label, so the
// number of mentions matches the number of cells.
std::string label_of(const LabelMap& labels, const std::string& id) {
  auto found = labels.find(id);
  return std::string(found == labels.end() ? std::string_view("<unnamed>") : found->second);
}

// A note about cells, listing them by row label, then column label.
TableNote cell_list_note(TableNoteKind kind, const MatrixCellSet& cells, const LabelMap& rows,
                         const LabelMap& columns, std::string_view text) {
  std::vector<CellMention> mentions;
  mentions.reserve(cells.size());
  for (const auto& [row, column] : cells) mentions.push_back({label_of(rows, row), label_of(columns, column)});
  // Sorting goes by the labels the reader sees, not by the ids that order or hash the cell set.
  // Cells (B, x), (A, y) and (A, x) come out as (A, x), (A, y), (B, x).
  std::ranges::stable_sort(mentions, [](const CellMention& a, const CellMention& b) {
    if (a.row_label != b.row_label) return a.row_label < b.row_label;
    return a.column_label < b.column_label;
  });
  std::uint32_t count = saturated_note_count(mentions.size());
  // The text arrives as a parameter, so its format is checked at run time, not at compile time. It
  // may use one replacement field, which receives the count.
  TableNote note = make_table_note(kind, fmt::format(fmt::runtime(text), count));
  note.cells = std::move(mentions);
  note.count = count;
  return note;
}

// A note listing axis definitions, sorted by qualified name.
TableNote mention_list_note(TableNoteKind kind, std::vector<ElementMention> mentions, std::string_view text) {
  sort_mentions(mentions);
  std::uint32_t count = saturated_note_count(mentions.size());
  TableNote note = make_table_note(kind, fmt::format(fmt::runtime(text), count));
  note.mentions = std::move(mentions);
  note.count = count;
  return note;
}

// The wording depends on the number of features: one gives the singular sentence, while labels a
// and b give "Features `a`, `b` are circular references." An empty list would produce a sentence
// without names, so the caller tests for that first.
TableNote circular_features_note(std::vector<ElementMention> features) {
  std::string text;
  if (features.size() == 1) {
    text = fmt::format("Feature `{}` is a circular reference.", features.front().label);
  } else {
    sort_mentions(features);
    std::string names;
    for (const auto& feature : features) {
      if (!names.empty()) names += ", ";
      names += fmt::format("`{}`", feature.label);
    }
    text = fmt::format("Features {} are circular references.", names);
  }
  TableNote note = make_table_note(TableNoteKind::CircularFeatures, std::move(text));
  // The count has to be read before the next statement moves the list away.
  note.count = saturated_note_count(features.size());
  note.mentions = std::move(features);
  return note;
}

TableNote empty_axis_note(MatrixAxis axis) {
  TableNote note = make_table_note(
      TableNoteKind::EmptyAxis,
      axis == MatrixAxis::Rows ? "Matrix has no rows. Check the rowView's `expose` and `filter` clauses."
                               : "Matrix has no columns. Check the columnView's `expose` and `filter` clauses.");
  note.axis = axis;
  return note;
}

// An absent list and a present but empty one both mean there is nothing to report.
bool present_and_not_empty(const std::optional<std::vector<ElementMention>>& list) {
  return list && !list->empty();
}

}  // namespace

// Sorting comes before formatting because the text names the first feature, which should be the
// first by qualified name. Only the count and that one label reach the note; the list itself is
// not attached. An empty list gives no note, which also keeps the front access valid.
std::optional<TableNote> depth_limit_note(std::vector<ElementMention> features) {
  if (features.empty()) return std::nullopt;
  sort_mentions(features);
  std::uint32_t count = saturated_note_count(features.size());
  TableNote note = make_table_note(
      TableNoteKind::DepthLimit,
      fmt::format("The model nests features deeper than the supported maximum of {} levels; {} feature(s) (first: "
                  "`{}`) and everything below them were omitted from this view.",
                  kFeatureTreeDepthLimit, count, features.front().label));
  note.count = count;
  return note;
}

// Reasons are tried from the most specific cause down. A filtered namespace wins even when a kind
// is given, next comes the general text for no kind, and last the text for the one kind the matrix
// would have created.
std::string read_only_reason_note(std::optional<MatrixKind> kind, const std::optional<FilteredNamespace>& filtered) {
  if (filtered) {
    // With a known option the hint names it twice through the same argument, and the doubled
    // braces print as single ones. Without one, the hint falls back to general advice.
    std::string hint =
        filtered->option
            ? fmt::format(" Most likely cause: `{0}` is `false` on the cellView; setting it to `true` (e.g. `view :>> "
                          "cellView {{ attribute :>> {0} = true; }}`) should make traceabilities visible.",
                          *filtered->option)
            : std::string(" Re-check the cellView's `includeAbstractElements` and `includeReferenceElements` flags, "
                          "and note that standard-library namespaces are never exposed.");
    return fmt::format(
        "The matrix is read-only because the cellView's exposed namespace `{}` is filtered out by ContentView flags. "
        "New traceabilities written to this namespace would not be visible on the next reload.{} Alternatively, "
        "expose a different namespace whose contents the matrix can render.",
        filtered->label, hint);
  }
  if (!kind) {
    return "Read-only: traceabilities added through this matrix would not pass the cellView filters, so they would "
           "not be shown. Traceabilities already in the model that pass the filters still render. To enable editing, "
           "make sure the filters admit at least one of: allocation (`hastype SysML::AllocationUsage`), connection "
           "(`hastype SysML::ConnectionUsage`), derivation (`@ RequirementDerivation::derivation`).";
  }
  // The switch fills both views together, so a new kind needs a case here or its name and filter
  // would print empty.
  std::string_view name;
  std::string_view filter;
  switch (*kind) {
    case MatrixKind::Connection:
      name = "Connection";
      filter = "`hastype SysML::ConnectionUsage`";
      break;
    case MatrixKind::Allocation:
      name = "Allocation";
      filter = "`hastype SysML::AllocationUsage`";
      break;
    case MatrixKind::Derivation:
      name = "Derivation";
      filter = "`@ RequirementDerivation::derivation`";
      break;
  }
  return fmt::format(
      "Read-only: {0} traceabilities added through this matrix would not pass the cellView filters, so they would "
      "not be shown. Traceabilities already in the model that pass the filters still render. To enable editing, "
      "make sure the filters admit {0} ({1}).",
      name, filter);
}

// Names are gathered in a fixed order, whatever made them allowed. Connection and derivation give
// "Connection and Derivation", and all three use commas with a final "and". With no kind allowed
// the list stays empty, a case the builder rules out by requiring at least two.
std::string multiple_kinds_note(const AllowedTraceKinds& allowed) {
  std::vector<std::string_view> names;
  if (allowed.connection) names.emplace_back("Connection");
  if (allowed.allocation) names.emplace_back("Allocation");
  if (allowed.derivation) names.emplace_back("Derivation");
  std::string list;
  if (names.size() == 1) {
    list = names[0];
  } else if (names.size() == 2) {
    list = fmt::format("{} and {}", names[0], names[1]);
  } else if (names.size() == 3) {
    list = fmt::format("{}, {}, and {}", names[0], names[1], names[2]);
  }
  return fmt::format(
      "Read-only: this matrix admits {} cells, and an editable matrix must allow exactly one kind. Use one of "
      "`ConnectionMatrixView`, `AllocationMatrixView`, or `RequirementMatrixView` view definitions.",
      list);
}

std::vector<TableNote> build_matrix_notes(MatrixNoteInputs inputs) {
  std::vector<TableNote> notes;
  const AllowedTraceKinds& allowed = inputs.allowed_kinds;
  // Each flag counts as 0 or 1, so allocation and connection without derivation give 2. An
  // editable matrix needs exactly 1: a count of 0 leads to the read-only reason, 2 or 3 to the
  // several-kinds note, and 1 to neither.
  const int allowed_count = int{allowed.allocation} + int{allowed.connection} + int{allowed.derivation};
  if (inputs.editable && allowed_count == 0) {
    notes.push_back(make_table_note(TableNoteKind::EditableMatrixReadOnly,
                                    read_only_reason_note(inputs.matrix_kind, inputs.namespace_filtered)));
  }
  if (inputs.editable && allowed_count >= 2) {
    notes.push_back(make_table_note(TableNoteKind::SeveralMatrixKinds, multiple_kinds_note(allowed)));
  }
  if (inputs.rows.empty()) notes.push_back(empty_axis_note(MatrixAxis::Rows));
  if (inputs.columns.empty()) notes.push_back(empty_axis_note(MatrixAxis::Columns));
  if (inputs.filter_error_count != 0) notes.push_back(filter_error_note());
  // These maps view strings inside the inputs, so the row and column entries must not be moved or
  // changed before the cell notes are built. The moves further down touch other members only.
  const LabelMap rows = label_map(inputs.rows);
  const LabelMap columns = label_map(inputs.columns);
  if (!inputs.multi_connection_cells.empty()) {
    notes.push_back(cell_list_note(TableNoteKind::MultiConnectionCells, inputs.multi_connection_cells, rows, columns,
                                   "{} cell(s) represent multiple traceability connections — see details below"));
  }
  if (!inputs.nonrequirement_derivation_cells.empty()) {
    notes.push_back(cell_list_note(TableNoteKind::NonRequirementDerivation, inputs.nonrequirement_derivation_cells,
                                   rows, columns,
                                   "{} derivation connection(s) have non-Requirement endpoint(s) — derivation should "
                                   "connect RequirementUsage or RequirementDefinition elements"));
  }
  if (present_and_not_empty(inputs.without_usage)) {
    notes.push_back(mention_list_note(TableNoteKind::DefinitionsWithoutUsage, std::move(*inputs.without_usage),
                                      "{} axis Definition(s) have no corresponding Usage in the cell type — "
                                      "traceability creation is disabled for these items"));
  }
  if (present_and_not_empty(inputs.several_usages)) {
    notes.push_back(mention_list_note(TableNoteKind::DefinitionsWithSeveralUsages, std::move(*inputs.several_usages),
                                      "{} axis Definition(s) are represented by more than one Usage in the cell type "
                                      "— traceability creation is disabled for these items"));
  }
  if (present_and_not_empty(inputs.circular_features)) {
    notes.push_back(circular_features_note(std::move(*inputs.circular_features)));
  }
  if (inputs.depth_limited_features) {
    // The helper itself returns nothing for an empty list, so testing for presence is enough here.
    if (auto note = depth_limit_note(std::move(*inputs.depth_limited_features))) notes.push_back(std::move(*note));
  }
  return notes;
}

}  // namespace plovik::tables
