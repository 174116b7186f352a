// The plan of a hierarchical table: the single root type its view exposes,
// the feature tree of the root's features, and the nodes that are rendered,
// each named by the path of feature ids leading to it. Nodes whose definition
// the view's filter drops go with their subtrees, a path met again is planned
// once, and a node whose definition occurs more than once in the tree is
// marked repeated so that its rows cannot be edited.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "plovik/api/engine_classes.hpp"
#include "plovik/tables/model/feature_tree.hpp"
#include "plovik/tables/tables_error.hpp"

namespace plovik::tables {

// Definition id text → the number of tree nodes that have it.
using DefinitionCounts = std::unordered_map<std::string, std::uint32_t>;

struct PlanNode {
  // The node's path label, "/" and its definition's id text.
  std::string key;
  std::vector<PlanNode> children;
  // The node's definition: the element its rows show.
  api::Element element;
  // The feature itself, from the builder's registry.
  std::optional<api::ObjectRef> context;
  // The definition occurs in two or more nodes of the tree.
  bool repeated = false;
};

struct HierarchyPlan {
  // One node per qualifying feature of the root, in the root's order.
  std::vector<FeatureTreeNode> forest;
  FeatureTreeBuilder builder;
  std::vector<PlanNode> nodes;
  api::Type root;
  // Only counts of 2 or more.
  DefinitionCounts repeated_definitions;
  std::uint32_t root_filter_errors = 0;
  std::uint32_t plan_filter_errors = 0;
};

// Asked before each top-level feature of the build and each top-level node of
// the plan; an error ends the build with it.
class Checkpoint {
 public:
  virtual ~Checkpoint() = default;
  virtual TablesResult<void> check() = 0;
};

// "HierarchicalTableView root element is not a Type", internal kind.
TablesError hierarchical_root_not_type_error();

// Builds the plan of the hierarchical view `view` in the three timed stages
// "collect_root", "build_feature_tree" and "plan_pass". `view_label` names
// the view in messages.
TablesResult<HierarchyPlan> build_hierarchy(const api::ViewUsage& view, std::string_view view_label,
                                            const api::Stdlib& stdlib, Checkpoint& checkpoint);

// What the plan pass carries from node to node.
struct PlanPass {
  const DefinitionCounts& repeated_definitions;
  // The path labels planned so far.
  std::unordered_set<std::string>& labels;
  const api::ViewUsage& view;
  const api::Stdlib& stdlib;
  const ElementRegistry& registry;
  // Filter evaluation errors, saturating.
  std::uint32_t& filter_errors;
};

// The planned node of `node` under the path label `parent_label` (none for a
// top-level node); absent when the node is dropped.
TablesResult<std::optional<PlanNode>> plan_node(const FeatureTreeNode& node, std::optional<std::string_view> parent_label,
                                                PlanPass& pass);

// Adds one per node with a definition, over every node of the forest.
void count_definition_occurrences(const std::vector<FeatureTreeNode>& nodes, DefinitionCounts& counts);

// "{}/{}".
std::string join_label(std::string_view first, std::string_view second);

}  // namespace plovik::tables
