/*
 * Turns the elements a view names as its column order into a list of column titles, matching them
 * to the planned columns by element id. The result is absent when the view gives no order or when
 * no element in it matches a column.
 */
#include "plovik/tables/chains/column_order.hpp"

#include <utility>

#include "plovik/tables/model/model_services.hpp"
#include "plovik/tables/views/view_options.hpp"

namespace plovik::tables {

std::unordered_map<std::string, std::string> column_names_by_element_id(const std::vector<ColumnPlan>& columns) {
  std::unordered_map<std::string, std::string> names;
  names.reserve(columns.size());
  for (const auto& column : columns) {
    if (column.element_id.empty()) continue;
    // If two columns share an element id, the later title wins.
    names.insert_or_assign(column.element_id, column.title);
  }
  return names;
}

TablesResult<std::optional<std::vector<std::string>>> resolve_column_order(const api::ViewUsage& view,
                                                                          const std::vector<ColumnPlan>& columns) {
  using Names = std::vector<std::string>;
  auto elements = column_order_elements(view);
  if (!elements) return std::unexpected(std::move(elements.error()));
  if (!*elements) return std::optional<Names>();

  const auto by_id = column_names_by_element_id(columns);
  Names names;
  for (const auto& element : **elements) {
    auto id = read_element_id_text(element);
    if (!id) return std::unexpected(TablesError::from_engine(id.error()));
    if (auto named = by_id.find(*id); named != by_id.end()) names.push_back(named->second);
  }
  if (names.empty()) return std::optional<Names>();
  for (const auto& column : columns) {
    if (!column.is_tree_column) continue;
    // The tree column leads whatever the order says: with tree column T, the order A, T, B becomes
    // T, A, B, and A, B becomes T, A, B too.
    std::erase(names, column.title);
    names.insert(names.begin(), column.title);
    break;
  }
  return std::optional<Names>(std::move(names));
}

}  // namespace plovik::tables
