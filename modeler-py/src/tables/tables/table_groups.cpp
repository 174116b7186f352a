/*
 * Splits an element into groups, each of which becomes a table row. If no column fans out there is
 * one group with each column's first result; otherwise the chain paths of all columns are merged
 * into a tree and each path from root to leaf gives a group. Groups on those paths are entered in
 * a registry that outlives the call, so rows can refer to them by index. take_new_groups then
 * reports the entries added since it was last called.
 */
#include "plovik/tables/tables/table_groups.hpp"

#include <functional>
#include <span>
#include <utility>

#include "plovik/tables/model/element_locations.hpp"
#include "plovik/tables/model/model_services.hpp"

namespace plovik::tables {

namespace {

// The seed enters unshifted and shifted, so the order of the values counts: {a, b} and {b, a}
// generally hash differently. Unsigned arithmetic makes the overflow well defined.
std::size_t mix(std::size_t seed, std::size_t value) {
  return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

// The results of one column's chain for the row element; none when the
// column is not executed.
TablesResult<std::vector<ChainRow>> column_results(const api::Element& element, const ColumnPlan& column,
                                                   const std::optional<api::Element>& anchor, UsageCache& cache) {
  std::vector<ChainRow> rows;
  if (column.problem) return rows;
  std::span<const ResolvedStep> steps(column.steps);
  const api::Element* start = &element;
  // The anchor already stands for what the first step would reach, so the chain starts there with
  // that step removed. Other columns start at the element even when there is an anchor.
  if (anchor && !steps.empty() && steps.front().family == StepFamily::UsageHTV) {
    start = &*anchor;
    steps = steps.subspan(1);
  }
  auto executed = execute_chain(*start, steps, {}, false, std::nullopt, false, cache, rows);
  if (!executed) return std::unexpected(std::move(executed.error()));
  return rows;
}

// The registry position of `key`, registering the group of `element` under
// it when it is new.
TablesResult<std::uint32_t> register_group(TableGroupRegistry& registry, TableGroupKey key, const api::Element& element,
                                           const api::Uuid& id) {
  // Looked up before the capacity check, so known groups still resolve when the registry is full.
  if (auto known = registry.index.find(key); known != registry.index.end()) return known->second;
  if (registry.groups.size() >= registry.capacity) {
    return std::unexpected(TablesError(TablesError::Internal{"more table groups than a u32 can index"}));
  }
  // Read before the push, so it is the index the new entry will have; the capacity check keeps it
  // within 32 bits.
  const auto position = static_cast<std::uint32_t>(registry.groups.size());
  registry.groups.push_back(TableGroupInfo{element_id_text(id), element_location(element)});
  registry.index.emplace(std::move(key), position);
  return position;
}

}  // namespace

std::size_t UuidListHash::operator()(const std::vector<api::Uuid>& ids) const noexcept {
  std::size_t seed = ids.size();
  for (const auto& id : ids) seed = mix(seed, UuidHash{}(id));
  return seed;
}

std::size_t TableGroupKeyHash::operator()(const TableGroupKey& key) const noexcept {
  return mix(std::hash<std::string>{}(key.prefix), UuidListHash{}(key.ids));
}

TablesResult<std::vector<TableGroup>> build_table_groups(const api::Element& element,
                                                         const std::vector<ColumnPlan>& columns,
                                                         TableGroupRegistry& registry, std::string_view prefix,
                                                         const std::optional<api::Element>& anchor, bool any_fan_out) {
  // Shared by all columns of this one element and dropped when the call returns.
  UsageCache cache;
  // This path registers nothing and leaves indices and elements empty. A column without rows still
  // adds an empty slot, because results are matched to columns by position.
  if (!any_fan_out) {
    TableGroup group;
    group.results.reserve(columns.size());
    for (const auto& column : columns) {
      auto rows = column_results(element, column, anchor, cache);
      if (!rows) return std::unexpected(std::move(rows.error()));
      if (rows->empty()) {
        group.results.emplace_back();
      } else {
        group.results.emplace_back(std::move(rows->front()));
      }
    }
    std::vector<TableGroup> groups;
    groups.push_back(std::move(group));
    return groups;
  }

  auto root_id = api::get_element_id(element.get());
  if (!root_id) return engine_failed(root_id);
  std::vector<GroupNode> nodes;
  // The element is node 0, and nodes refer to each other by index because growing the vector can
  // move them in memory.
  nodes.push_back(GroupNode{element, *root_id, {}});
  using ColumnMap = std::unordered_map<std::vector<api::Uuid>, ChainRow, UuidListHash>;
  std::vector<ColumnMap> by_anchors(columns.size());
  for (std::size_t c = 0; c < columns.size(); ++c) {
    auto rows = column_results(element, columns[c], anchor, cache);
    if (!rows) return std::unexpected(std::move(rows.error()));
    for (auto& row : *rows) {
      std::vector<api::Uuid> ids;
      ids.reserve(row.path.size());
      std::size_t at = 0;
      for (const auto& step : row.path) {
        auto id = api::get_element_id(step.get());
        if (!id) return engine_failed(id);
        ids.push_back(*id);
        // Serves both as the sign that no child matched and as the index a node pushed next will
        // get.
        std::size_t next = nodes.size();
        // Only children of the current node are compared, so the same element reached through two
        // parents gets two nodes. Columns that share the start of a path share its nodes.
        for (const auto& [child_id, child] : nodes[at].children) {
          if (child_id == *id) {
            next = child;
            break;
          }
        }
        if (next == nodes.size()) {
          nodes.push_back(GroupNode{step, *id, {}});
          // The parent is indexed afresh here, since the push above may have reallocated the
          // vector.
          nodes[at].children.emplace_back(*id, next);
        }
        at = next;
      }
      // When a column reaches the same path twice, its first row stays. An empty path gives an
      // empty key, which can serve each group of the element.
      by_anchors[c].try_emplace(std::move(ids), std::move(row));
    }
  }

  std::vector<std::vector<std::size_t>> paths;
  std::vector<std::size_t> current;
  enumerate_group_paths(nodes, 0, current, paths);

  std::vector<TableGroup> groups;
  groups.reserve(paths.size());
  for (const auto& path : paths) {
    TableGroup group;
    TableGroupKey key{std::string(prefix), {}};
    key.ids.reserve(path.size());
    group.indices.reserve(path.size());
    for (std::size_t position : path) {
      const GroupNode& node = nodes[position];
      key.ids.push_back(node.id);
      // The root is left out because the row key's prefix already stands for it.
      if (position != 0) group.elements.push_back(node.element);
      // The key grows by one id per step, so path r, A, B registers {r}, {r, A} and {r, A, B}, and
      // rows with a common start share those indices. It is passed as a copy because it is still
      // growing.
      auto index = register_group(registry, key, node.element, node.id);
      if (!index) return std::unexpected(std::move(index.error()));
      group.indices.push_back(*index);
    }
    std::vector<api::Uuid> anchors(key.ids.begin() + 1, key.ids.end());
    group.results.reserve(columns.size());
    for (const auto& column_map : by_anchors) {
      std::optional<ChainRow> result;
      // Tries the full path first and then shorter ones: {A, B}, {A}, {}. A column that ends at A
      // thus repeats its value on the rows A, B and A, C. Starting one above the size lets the
      // unsigned counter run down to 0 without wrapping.
      for (std::size_t length = anchors.size() + 1; length-- > 0;) {
        anchors.resize(length);
        if (auto hit = column_map.find(anchors); hit != column_map.end()) {
          result = hit->second;
          break;
        }
      }
      // The search shortened the list, so it is restored for the next column.
      anchors.assign(key.ids.begin() + 1, key.ids.end());
      group.results.push_back(std::move(result));
    }
    groups.push_back(std::move(group));
  }
  return groups;
}

// Adds a path only at a leaf, with one shared buffer that is pushed on entry and popped on exit. A
// root without children gives the path {0}, so an element gets at least one row.
void enumerate_group_paths(const std::vector<GroupNode>& nodes, std::size_t node, std::vector<std::size_t>& path,
                           std::vector<std::vector<std::size_t>>& paths) {
  path.push_back(node);
  if (nodes[node].children.empty()) {
    paths.push_back(path);
  } else {
    for (const auto& child : nodes[node].children) enumerate_group_paths(nodes, child.second, path, paths);
  }
  path.pop_back();
}

// With a watermark of 2 and five groups it returns those at 2, 3 and 4 and moves the watermark to
// 5; a second call straight after returns nothing.
std::vector<TableGroupInfo> take_new_groups(TableGroupRegistry& registry) {
  std::vector<TableGroupInfo> fresh;
  if (registry.watermark < registry.groups.size()) {
    fresh.assign(registry.groups.begin() + static_cast<std::ptrdiff_t>(registry.watermark), registry.groups.end());
  }
  registry.watermark = registry.groups.size();
  return fresh;
}

}  // namespace plovik::tables
