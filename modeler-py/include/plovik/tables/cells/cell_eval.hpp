// The evaluation of one table cell: its text by representation kind, its
// source locations, warnings and documentation segments, the value of an
// attribute with the facts needed to edit it, and whether the cell may be
// edited and, when not, why.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plovik/api/engine_classes.hpp"
#include "plovik/tables/cells/table_cell.hpp"
#include "plovik/tables/cells/value_kinds.hpp"
#include "plovik/tables/chains/chain_column.hpp"
#include "plovik/tables/chains/chain_exec.hpp"
#include "plovik/tables/chains/column_plan.hpp"
#include "plovik/tables/tables_error.hpp"

namespace plovik::tables {

// ---- Cells ----------------------------------------------------------------

// One cell of one row: `result` is the row's chain result for the column
// (null when the row has none). `compiler` is the render's one compiler.
TablesResult<TableCell> evaluate_cell(const ChainRow* result, const ColumnPlan& column, const api::Stdlib& stdlib,
                                      const api::Compiler& compiler);

// A text split into text runs and `![alt](target)` images; empty when the
// text holds no image.
std::vector<DocSegment> parse_doc_segments(std::string_view text);

// Where an element's declared name (or declared short name) is written.
struct NameRange {
  std::string document;
  std::uint32_t start_line = 0;
  std::uint32_t start_character = 0;
  std::uint32_t end_line = 0;
  std::uint32_t end_character = 0;
};
api::EngineResult<std::optional<NameRange>> name_source_range(const api::ObjectRef& element, bool short_name);
std::vector<SourceLocation> name_range_locations(const std::optional<NameRange>& range);

// ---- Editability ------------------------------------------------------------

struct Editability {
  bool editable = false;
  bool reason_flagged = false;
  std::optional<std::string> reason;
};

struct EditabilityInputs {
  bool single = false;
  bool editable_kind = false;
  bool several_matches = false;
  bool inherited_non_default = false;
  bool inherited_without_name = false;
  bool through_inherited = false;
  MultiValueConformance conformance = MultiValueConformance::Conforming;
  bool quantity = false;
};

// The first rule that holds decides; never fails.
Editability decide_editability(const ColumnPlan& column, const EditabilityInputs& inputs);

// Whether the element is owned by another element than the one the column's
// last step was applied to, for the usage, named-usage and
// requirement-constraint steps only.
api::EngineResult<bool> owner_differs(const std::vector<ResolvedStep>& steps, const api::ObjectRef& element,
                                      const std::optional<api::Element>& context);

std::string inherited_non_default_message();
std::string inherited_without_name_message();

// ---- Attribute values -------------------------------------------------------

// The value of one attribute element of a `featureValue` column.
api::EngineResult<ElementValue> evaluate_feature_value(const api::ObjectRef& element, const api::Stdlib& stdlib,
                                                       const api::Compiler& compiler);

struct MultiplicityBounds {
  std::int64_t lower = 0;
  // Absent: unbounded.
  std::optional<std::int64_t> upper;
  std::vector<CellIssue> issues;
};
api::EngineResult<MultiplicityBounds> multiplicity_bounds(api::BorrowedRef range);

CellIssue invalid_multiplicity_message(std::int32_t lower, std::int32_t upper);

enum class InheritedMultiplicity : std::uint8_t { Single, Multiple, Undeclared };
api::EngineResult<InheritedMultiplicity> inherited_multiplicity(api::BorrowedRef feature, TypeWalk& walk);

struct ValuesText {
  std::string text;
  std::size_t count = 0;
};
// The labels of a list's or tuple's items joined by ", ", or the label of a
// single value; never fails.
ValuesText values_text(api::BorrowedRef value);

}  // namespace plovik::tables
