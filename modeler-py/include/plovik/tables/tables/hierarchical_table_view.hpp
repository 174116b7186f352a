// The hierarchical table renderer: a view that specializes
// `HierarchicalTableView` shows the feature tree of the one type it exposes,
// one group of rows per planned tree node, written depth first. Every row
// carries its level (the CSV's first column, "Level") and the index of the
// last row of the node it is nested under, so that a client can fold it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "plovik/api/engine_classes.hpp"
#include "plovik/tables/chains/column_plan.hpp"
#include "plovik/tables/csv/table_csv.hpp"
#include "plovik/tables/model/feature_tree.hpp"
#include "plovik/tables/notes/table_note.hpp"
#include "plovik/tables/orderings.hpp"
#include "plovik/tables/session/session_state.hpp"
#include "plovik/tables/tables/hierarchy_plan.hpp"
#include "plovik/tables/tables/table_groups.hpp"
#include "plovik/tables/tables_error.hpp"
#include "plovik/tables/views/view_library.hpp"

namespace plovik::tables {

// The reason of every cell of a node whose definition occurs more than once
// in the tree: an edit would change every row that shows it.
inline constexpr std::string_view kRepeatedNodeReason =
    "Editing is disabled \u2014 this element appears in multiple rows";

// Rows between two progress records of a long render.
inline constexpr std::int32_t kProgressRowInterval = 1000;

// "View \"{label}\" is not a HierarchicalTableView", internal kind.
TablesError not_hierarchical_view_error(std::string_view label);

// Each mention's display name between backquotes.
std::vector<std::string> format_circular_names(const std::vector<ElementMention>& mentions);

// The note on features that form circular or duplicate references (kind
// 7), the mentions in qualified-name order; none for an empty list.
std::optional<TableNote> circular_reference_note(std::vector<ElementMention> mentions);

// The element of every node, in pre-order (a node before its children).
std::vector<api::Element> collect_node_elements(const std::vector<PlanNode>& nodes);

// Definition id text → definition, for every node of the forest in
// pre-order that has a definition; an id already held keeps its object.
void collect_definition_objects(const std::vector<FeatureTreeNode>& forest,
                                std::unordered_map<std::string, api::ObjectRef>& objects);

// The feature id and the definition id of every planned node (the last two
// "/"-separated pieces of its key), in pre-order.
void collect_plan_ids(const std::vector<PlanNode>& nodes, std::unordered_set<std::string>& ids);

std::vector<std::string> set_to_list(const std::unordered_set<std::string>& texts);

// Sees every row before it is written; tests use it to read the rows' levels
// and parents, which the CSV does not carry.
using TreeRowObserver = std::function<void(const TableRow&)>;

// What the rows of one render share: the columns, the table groups met so
// far, the row counter and the two accumulated durations.
struct TreeRender {
  const std::vector<ColumnPlan>& columns;
  bool any_fan_out = false;
  TableGroupRegistry& registry;
  const api::Stdlib& stdlib;
  const api::Compiler& compiler;
  TableCsvSink& sink;
  const TreeRowObserver* observer = nullptr;
  // Rows written so far, held at the largest 32-bit value.
  std::int32_t rows = 0;
  // Building table groups and cells, and handing rows to the sink.
  std::chrono::nanoseconds build{0};
  std::chrono::nanoseconds send{0};
};

// Writes the node's rows (one per table group of its element, at `depth`,
// nested under the row `parent_row`, -1 at the top), then its children's,
// depth first. A repeated node's cells are all read-only; a node whose
// element is not the project's has its editable cells read-only.
TablesResult<void> render_tree_node(const PlanNode& node, std::uint32_t depth, std::int32_t parent_row,
                                    TreeRender& render);

// Renders the hierarchical table view whose `path` text is `view_path` into
// `sink`: the header ("Level" first), then the rows of every planned node.
// A view the model lacks is ViewNotFound; a view that is no hierarchical
// table is an internal error; engine failures are Python errors. With a
// session, the tree's elements, the view's exposure and its repeated
// definitions are recorded there. A failure may leave a header and rows in
// the sink; callers drop it.
TablesResult<void> render_hierarchical_table(const api::Model& model, const ViewLibrary& library,
                                             std::string_view view_path, SessionState* session, TableCsvSink& sink,
                                             const TreeRowObserver* observer = nullptr);

}  // namespace plovik::tables
