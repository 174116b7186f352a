// The notes that tell a client why a matrix or a tree-shaped table looks as
// it does.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "plovik/tables/matrices/matrix_data.hpp"
#include "plovik/tables/notes/table_note.hpp"
#include "plovik/tables/orderings.hpp"

namespace plovik::tables {

// The depth-limit note over the features left out below the feature tree's
// depth limit, naming the first in qualified-name order; none for an empty
// list.
std::optional<TableNote> depth_limit_note(std::vector<ElementMention> features);

// The cell view does not expose the cell type under its own content options:
// the cell type's label and the option that would expose it, if one would.
struct FilteredNamespace {
  std::string label;
  std::optional<std::string> option;
  friend bool operator==(const FilteredNamespace&, const FilteredNamespace&) = default;
};

// Cells by (row id, column id).
using MatrixCellSet = std::set<std::pair<std::string, std::string>>;

// What a population found out about a matrix, for its notes. A read-only
// matrix leaves the optional lists, the namespace and the kind absent.
struct MatrixNoteInputs {
  std::optional<std::vector<ElementMention>> without_usage;
  std::optional<std::vector<ElementMention>> several_usages;
  std::optional<std::vector<ElementMention>> circular_features;
  std::optional<std::vector<ElementMention>> depth_limited_features;
  std::optional<FilteredNamespace> namespace_filtered;
  MatrixCellSet multi_connection_cells;
  MatrixCellSet nonrequirement_derivation_cells;
  std::vector<MatrixAxisEntry> rows;
  std::vector<MatrixAxisEntry> columns;
  AllowedTraceKinds allowed_kinds;
  std::uint32_t filter_error_count = 0;
  bool editable = false;
  std::optional<MatrixKind> matrix_kind;
};

// The notes of a matrix, in their fixed order: why an editable matrix is
// read-only or admits several kinds, empty axes, the filter-error banner,
// the cells standing for several connections or for derivations with
// non-requirement ends, the axis definitions without or with several
// usages, the circular features and the depth limit.
std::vector<TableNote> build_matrix_notes(MatrixNoteInputs inputs);

// Why an editable matrix cannot take new traceabilities: its cell type is
// hidden by the cell view's content options, or the cell view's filters
// admit no kind (worded for the matrix kind when there is one).
std::string read_only_reason_note(std::optional<MatrixKind> kind, const std::optional<FilteredNamespace>& filtered);

// Why an editable matrix admitting several kinds is read-only, naming them.
std::string multiple_kinds_note(const AllowedTraceKinds& allowed);

}  // namespace plovik::tables
