// Table groups: the rows one row element gives. A column whose chain fans
// out reaches several anchor elements, and each anchor starts a row of its
// own; the groups of a row element are the root-to-leaf paths of the tree
// its columns' anchors form (the union of the columns' anchors, not their
// product). Every group met is registered once per render, so that a row can
// name the groups it belongs to and announce the ones seen first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "plovik/api/engine_classes.hpp"
#include "plovik/api/engine_readers.hpp"
#include "plovik/tables/chains/chain_exec.hpp"
#include "plovik/tables/chains/column_plan.hpp"
#include "plovik/tables/csv/table_csv.hpp"
#include "plovik/tables/tables_error.hpp"

namespace plovik::tables {

// Registry positions are 32-bit, so a render registers at most this many.
inline constexpr std::uint64_t kMaxTableGroups = std::uint64_t{1} << 32;

// A registry key: the caller's prefix and the element ids of a group's path,
// the row element's first.
struct TableGroupKey {
  std::string prefix;
  std::vector<api::Uuid> ids;
  friend bool operator==(const TableGroupKey&, const TableGroupKey&) = default;
};

struct UuidListHash {
  std::size_t operator()(const std::vector<api::Uuid>& ids) const noexcept;
};
struct TableGroupKeyHash {
  std::size_t operator()(const TableGroupKey& key) const noexcept;
};

// The groups of one render, in registration order (a group's position is
// its index). Groups are never removed.
struct TableGroupRegistry {
  std::vector<TableGroupInfo> groups;
  std::unordered_map<TableGroupKey, std::uint32_t, TableGroupKeyHash> index;
  // How many groups have been handed to rows.
  std::size_t watermark = 0;
  // How many groups may be registered; lowered only by tests.
  std::uint64_t capacity = kMaxTableGroups;
};

// One row to be written for a row element.
struct TableGroup {
  // The group's anchors, outermost first; empty without fan-out.
  std::vector<api::Element> elements;
  // Registry positions of the groups on the path, the row element's own
  // first; empty without fan-out.
  std::vector<std::uint32_t> indices;
  // One entry per column, in column order; absent where the column has no
  // result for this group.
  std::vector<std::optional<ChainRow>> results;
};

// A node of the fan-out tree of one row element: node 0 is the row element.
struct GroupNode {
  api::Element element;
  api::Uuid id;
  // (anchor id, node position), in insertion order.
  std::vector<std::pair<api::Uuid, std::size_t>> children;
};

// Runs every column's chain for `element` and gives its groups. Without
// `any_fan_out` that is one group of each column's first result and the
// registry is untouched. `prefix` enters only the registry keys; `anchor` is
// where a chain starting with the hierarchy's usage step starts instead.
// A column with a problem is not executed. Chain errors are passed on
// unchanged; an id that cannot be read is a Python error.
TablesResult<std::vector<TableGroup>> build_table_groups(const api::Element& element,
                                                         const std::vector<ColumnPlan>& columns,
                                                         TableGroupRegistry& registry, std::string_view prefix,
                                                         const std::optional<api::Element>& anchor, bool any_fan_out);

// Appends every root-to-leaf path (node positions) below `node` to `paths`,
// depth first, children in insertion order.
void enumerate_group_paths(const std::vector<GroupNode>& nodes, std::size_t node, std::vector<std::size_t>& path,
                           std::vector<std::vector<std::size_t>>& paths);

// The groups registered since the previous call, in order.
std::vector<TableGroupInfo> take_new_groups(TableGroupRegistry& registry);

}  // namespace plovik::tables
