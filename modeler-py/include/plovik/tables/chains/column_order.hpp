// The order of a table view's columns that the view declares with
// `columnOrder`, as the names of its column plans.
#pragma once

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "plovik/api/engine_classes.hpp"
#include "plovik/tables/chains/column_plan.hpp"
#include "plovik/tables/tables_error.hpp"

namespace plovik::tables {

// Declaring element id text → column name; a later column with the same id
// replaces the earlier name.
std::unordered_map<std::string, std::string> column_names_by_element_id(const std::vector<ColumnPlan>& columns);

// The column names the view's `columnOrder` lists (by their declaring
// elements, a column named as often as it is listed), the pinned column moved
// to the front; absent when the view has no usable order or it names no
// column.
TablesResult<std::optional<std::vector<std::string>>> resolve_column_order(const api::ViewUsage& view,
                                                                          const std::vector<ColumnPlan>& columns);

}  // namespace plovik::tables
