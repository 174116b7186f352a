#include "plovik/tables/hierarchy_plan.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <utility>

namespace plovik::tables {

std::string join_label(std::string_view first, std::string_view second) { return fmt::format("{}/{}", first, second); }

void count_definition_occurrences(const std::vector<FeatureTreeNode>& nodes, DefinitionCounts& counts) {
  for (const FeatureTreeNode& node : nodes) {
    if (node.definition) {
      std::uint32_t& count = counts[node.definition->id];
      if (count < std::numeric_limits<std::uint32_t>::max()) ++count;
    }
    count_definition_occurrences(node.children, counts);
  }
}

std::vector<std::vector<std::string>> collect_definition_paths(const FeatureTreeNode& node,
                                                               std::string_view definition_id) {
  std::vector<std::vector<std::string>> paths;
  if (node.definition && node.definition->id == definition_id) paths.push_back({node.id});
  for (const FeatureTreeNode& child : node.children) {
    for (std::vector<std::string>& path : collect_definition_paths(child, definition_id)) {
      path.push_back(node.id);
      paths.push_back(std::move(path));
    }
  }
  return paths;
}

DefinitionPath find_definition_path(const std::vector<FeatureTreeNode>& forest, std::string_view definition_id) {
  std::vector<std::vector<std::string>> paths;
  for (const FeatureTreeNode& root : forest) {
    for (std::vector<std::string>& path : collect_definition_paths(root, definition_id)) {
      std::ranges::reverse(path);
      paths.push_back(std::move(path));
    }
  }
  if (paths.empty()) return std::monostate{};
  if (paths.size() > 1) return SeveralDefinitionPaths{};
  return std::move(paths.front());
}

TablesError hierarchical_root_not_type_error() {
  return TablesError(TablesError::Internal{"HierarchicalTableView root element is not a Type"});
}

TablesResult<std::optional<PlanNode>> plan_node(const FeatureTreeNode&, std::optional<std::string_view>, PlanPass&) {
  return std::optional<PlanNode>();
}

TablesResult<HierarchyPlan> build_hierarchy(const api::ViewUsage&, std::string_view, const api::Stdlib&, Checkpoint&) {
  return std::unexpected(TablesError(TablesError::Internal{"hierarchical tables are not built yet"}));
}

}  // namespace plovik::tables
