#include "plovik/tables/feature_tree.hpp"

#include <utility>

namespace plovik::tables {

FeatureTreeBuilder::FeatureTreeBuilder(std::unordered_set<std::string> axis_ids, FeatureTreeFlags tree_flags)
    : axis_definition_ids(std::move(axis_ids)), pending_definition_ids(axis_definition_ids), flags(tree_flags) {}

void note_axis_definition(FeatureTreeBuilder& builder, std::string_view id) {
  std::string key(id);
  if (!builder.axis_definition_ids.contains(key)) return;
  if (builder.pending_definition_ids.erase(key) > 0) {
    builder.seen_definition_ids.insert(std::move(key));
  } else if (builder.seen_definition_ids.contains(key)) {
    builder.repeated_definition_ids.insert(std::move(key));
  }
}

TablesResult<std::optional<FeatureTreeNode>> collect_tree_children(const api::Feature&, FeaturePathSet&,
                                                                   FeatureTreeBuilder&) {
  return std::optional<FeatureTreeNode>();
}

TablesResult<TreeVisit> visit_tree_feature(const api::Feature&, FeaturePathSet&, FeatureTreeBuilder&) {
  return TreeVisit(SkipFeature{});
}

TablesResult<std::optional<UsageDefinition>> usage_definition(const api::ObjectRef&) {
  return std::optional<UsageDefinition>();
}

TablesResult<bool> is_traceability_or_hidden_reference(const api::Feature&, bool) { return false; }

TablesResult<std::unordered_set<std::string>> connection_end_ids(const std::vector<api::Feature>&) {
  return std::unordered_set<std::string>();
}

}  // namespace plovik::tables
