// The resolution of a table view's columns into column plans: the executable
// chain, the representation, the texts of empty and inapplicable cells, the
// filter, the width and the column's problem; and the check that names the
// columns no row can use.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "plovik/api/engine_classes.hpp"
#include "plovik/tables/chains/chain_column.hpp"
#include "plovik/tables/chains/chain_exec.hpp"
#include "plovik/tables/chains/legacy_column.hpp"
#include "plovik/tables/notes/table_note.hpp"
#include "plovik/tables/tables_error.hpp"
#include "plovik/tables/views/view_library.hpp"

namespace plovik::tables {

struct ColumnPlan {
  std::string title;
  // In execution order; empty when the column has a problem.
  std::vector<ResolvedStep> steps;
  std::optional<std::string> representation_detail;
  // Migration advice on the column's declaration.
  std::optional<std::string> hint;
  std::optional<std::string> default_value;
  std::optional<std::string> not_applicable_value;
  std::optional<std::string> column_filter;
  // The column view's element id, hyphenated lower case.
  std::string element_id;
  // Why the column's chain cannot be used.
  std::optional<std::string> problem;
  std::size_t fan_out_count = 0;
  api::ViewUsage feature;
  std::uint32_t width = 150;
  bool is_tree_column = false;
  bool is_legacy = false;
  ColRep representation = ColRep::qualifiedName;
};

inline constexpr std::uint32_t kDefaultColumnWidth = 150;

// The plans of a table view's columns in its column order, the first tree
// column moved to the front. Appends one ColumnProblem note per column with
// a problem to `banner`. Fails with Message when the columns' fan-outs do
// not form one chain, with Python for an engine error.
TablesResult<std::vector<ColumnPlan>> resolve_columns(const api::ViewUsage& view, const ViewLibrary& library,
                                                      const StepVocabulary* vocabulary,
                                                      const LegacyVocabulary* legacy, std::vector<TableNote>& banner);

// The column's own member `columnFeature` (a feature), else the first
// feature of that name among its features.
api::EngineResult<std::optional<api::Feature>> find_column_feature(const api::ObjectRef& column);

// The chain of a `columnFeature`: no value is a chain without steps from
// `baseViewElement`; a List step must be last, a UsageHTV step first.
api::EngineResult<ChainParse> parse_column_chain(const api::Feature& column_feature, const StepVocabulary& vocabulary,
                                                 std::vector<ChainStep>& steps);

// The name of the feature a reference expression refers to.
api::EngineResult<std::optional<std::string>> referenced_member_name(const api::ObjectRef& expression);

std::string representation_deprecation_hint(const std::optional<std::string>& member);

// The width a column declares with `columnWidth`; 150 without one or when
// its value is no usable width.
api::EngineResult<std::uint32_t> column_width(const api::ObjectRef& column);

// One ColumnNotApplicable note per column whose first step applies to none
// of `rows`, in plan order.
api::EngineResult<std::vector<TableNote>> check_column_applicability(const std::vector<ColumnPlan>& plans,
                                                                     const std::vector<api::Element>& rows);

}  // namespace plovik::tables
