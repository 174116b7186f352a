/*
 * Turns a view into the plan of a tree table. collect_root finds the single type left after the
 * view's filters, and build_hierarchy grows a forest from that type's features. A second pass,
 * plan_node, turns the forest into nodes with keys. The passes cannot be merged: a node is marked
 * as repeated from counts over the finished forest, and its context comes from the registry the
 * builder filled while growing it. The checkpoint is asked before each top-level feature in both
 * passes.
 */
#include "plovik/tables/tables/hierarchy_plan.hpp"

#include <fmt/format.h>

#include <utility>

#include "plovik/api/engine_readers.hpp"
#include "plovik/tables/model/model_services.hpp"
#include "plovik/tables/notes/table_note.hpp"
#include "plovik/tables/profiling.hpp"
#include "plovik/tables/views/view_lookup.hpp"
#include "plovik/tables/views/view_options.hpp"

namespace plovik::tables {

namespace {

// Whether a feature of the root becomes a top-level node of the tree at all.
TablesResult<bool> is_top_level_feature(const api::Feature& feature, bool include_references) {
  auto outside = is_outside_stdlib(feature.ref());
  if (!outside) return engine_failed(outside);
  if (!*outside) return false;
  auto left_out = is_traceability_or_hidden_reference(feature, include_references);
  if (!left_out) return std::unexpected(std::move(left_out.error()));
  return !*left_out;
}

// Collects the one root type the view exposes.
TablesResult<api::Type> collect_root(const api::ViewUsage& view, std::string_view view_label,
                                     const api::Stdlib& stdlib, const ExposureOptions& exposure,
                                     std::uint32_t& filter_errors) {
  MonotonicInstant started = monotonic_now();
  auto exposed = collect_exposed(view, exposure);
  if (!exposed) return engine_failed(exposed);
  auto filtered = apply_view_filters(view, std::move(*exposed), stdlib);
  if (!filtered) return engine_failed(filtered);
  log_stage(kStageCollectRoot, started);
  // Handed out before the count is checked, so the caller's number is set even when the root is
  // then refused.
  filter_errors = filtered->error_count;
  // Exactly one element must survive the filters; with none or several, the error carries the
  // number that was found.
  if (filtered->kept.size() != 1) {
    return std::unexpected(
        TablesError(TablesError::RootDefinitionCount{std::string(view_label), filtered->kept.size()}));
  }
  // A cast that fails is an engine error, while one that succeeds with nothing means that the
  // element is not a type.
  auto root = api::try_cast_type(filtered->kept.front().get());
  if (!root) return engine_failed(root);
  if (!*root) return std::unexpected(hierarchical_root_not_type_error());
  return std::move(**root);
}

}  // namespace

// "a" and "b" give "a/b". append_plan_ids splits keys at this slash to get the ids back, so the
// two have to agree on the separator.
std::string join_label(std::string_view first, std::string_view second) { return fmt::format("{}/{}", first, second); }

TablesError hierarchical_root_not_type_error() {
  return TablesError(TablesError::Internal{"HierarchicalTableView root element is not a Type"});
}

// Counts by definition id over the whole forest, adding to what is in the map. A node without a
// definition adds nothing itself, but its children are still counted.
void count_definition_occurrences(const std::vector<FeatureTreeNode>& nodes, DefinitionCounts& counts) {
  for (const FeatureTreeNode& node : nodes) {
    if (node.definition) {
      std::uint32_t& count = counts[node.definition->id];
      count = saturating_add(count, 1);
    }
    count_definition_occurrences(node.children, counts);
  }
}

// Gives no node when the label is already taken, when the view's filters reject the definition, or
// when a node without a definition has no child that can be planned. An empty result is not an
// error; callers just skip it.
TablesResult<std::optional<PlanNode>> plan_node(const FeatureTreeNode& node, std::optional<std::string_view> parent_label,
                                                PlanPass& pass) {
  // The label holds feature ids alone, and the definition id is added only to the key. Feature
  // "f1" with definition "d1" gets key "f1/d1"; its child "f2" with "d2" has label "f1/f2" and key
  // "f1/f2/d2".
  std::string label = parent_label ? join_label(*parent_label, node.id) : node.id;
  // Claims the label for the whole pass, so a second node with the same feature path is dropped
  // together with its subtree.
  if (!pass.labels.insert(label).second) return std::optional<PlanNode>();
  if (!node.definition) {
    // A node without rows of its own: its first planned child takes its place.
    std::optional<PlanNode> first;
    // The loop goes on after the first hit: later children are still planned, taking labels and
    // adding filter errors, but their nodes are discarded.
    for (const FeatureTreeNode& child : node.children) {
      auto planned = plan_node(child, label, pass);
      if (!planned) return planned;
      if (*planned && !first) first = std::move(*planned);
    }
    return first;
  }
  auto filtered = apply_view_filters(pass.view, {node.definition->element}, pass.stdlib);
  if (!filtered) return engine_failed(filtered);
  pass.filter_errors = saturating_add(pass.filter_errors, filtered->error_count);
  // A rejected definition takes its subtree with it, because the children are not visited.
  if (filtered->kept.empty()) return std::optional<PlanNode>();
  // The flag rests on counts taken before filtering, so it is set even if the definition's other
  // occurrences are filtered out.
  PlanNode planned{join_label(label, node.definition->id), {}, node.definition->element, std::nullopt,
                   pass.repeated_definitions.contains(node.definition->id)};
  for (const FeatureTreeNode& child : node.children) {
    auto child_node = plan_node(child, label, pass);
    if (!child_node) return child_node;
    if (*child_node) planned.children.push_back(std::move(**child_node));
  }
  // Looked up by feature id, not definition id; when the registry has no entry, the node stays
  // without a context and its rows have no anchor.
  if (auto found = pass.registry.find(node.id); found != pass.registry.end()) planned.context = found->second;
  return std::optional<PlanNode>(std::move(planned));
}

TablesResult<HierarchyPlan> build_hierarchy(const api::ViewUsage& view, std::string_view view_label,
                                            const api::Stdlib& stdlib, Checkpoint& checkpoint) {
  auto include_references = read_bool_option(view, "includeReferenceElements");
  if (!include_references) return std::unexpected(std::move(include_references.error()));
  auto include_abstract = read_bool_option(view, "includeAbstractElements");
  if (!include_abstract) return std::unexpected(std::move(include_abstract.error()));

  std::uint32_t root_filter_errors = 0;
  auto root = collect_root(view, view_label, stdlib, ExposureOptions{*include_references, *include_abstract, false},
                           root_filter_errors);
  if (!root) return std::unexpected(std::move(root.error()));

  MonotonicInstant started = monotonic_now();
  // One builder serves all top-level features, so the circular references and depth limits read
  // from it later cover the whole tree.
  FeatureTreeBuilder builder({}, FeatureTreeFlags{*include_references, *include_abstract, *include_references});
  FeaturePathSet path;
  auto features = api::get_features(root->get());
  if (!features) return engine_failed(features);
  auto collected = api::collect_features(features->get());
  if (!collected) return engine_failed(collected);
  std::vector<FeatureTreeNode> forest;
  for (const api::Feature& feature : *collected) {
    if (auto checked = checkpoint.check(); !checked) return std::unexpected(std::move(checked.error()));
    auto qualifies = is_top_level_feature(feature, *include_references);
    if (!qualifies) return std::unexpected(std::move(qualifies.error()));
    if (!*qualifies) continue;
    auto node = collect_tree_children(feature, path, builder);
    if (!node) return std::unexpected(std::move(node.error()));
    if (*node) forest.push_back(std::move(**node));
  }
  DefinitionCounts repeated;
  count_definition_occurrences(forest, repeated);
  // Keeps definitions that occur at least twice: counts of d1 = 1 and d2 = 3 leave only d2, and
  // plan_node then needs no more than a contains test.
  std::erase_if(repeated, [](const auto& entry) { return entry.second < 2; });
  log_stage_count(kStageBuildFeatureTree, started, forest.size());

  started = monotonic_now();
  // Shared by all trees, so labels are unique across the plan and not just within one tree.
  std::unordered_set<std::string> labels;
  std::uint32_t plan_filter_errors = 0;
  PlanPass pass{repeated, labels, view, stdlib, builder.element_registry, plan_filter_errors};
  std::vector<PlanNode> nodes;
  for (const FeatureTreeNode& tree : forest) {
    if (auto checked = checkpoint.check(); !checked) return std::unexpected(std::move(checked.error()));
    auto planned = plan_node(tree, std::nullopt, pass);
    if (!planned) return std::unexpected(std::move(planned.error()));
    if (*planned) nodes.push_back(std::move(**planned));
  }
  log_stage_count(kStagePlanPass, started, nodes.size());

  // The pass works with the repeated counts and the builder's registry, so both may be moved out
  // only here, after the last plan_node call.
  return HierarchyPlan{std::move(forest),     std::move(builder),  std::move(nodes),  std::move(*root),
                       std::move(repeated),   root_filter_errors,  plan_filter_errors};
}

}  // namespace plovik::tables
