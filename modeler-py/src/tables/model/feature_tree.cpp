#include "plovik/tables/model/feature_tree.hpp"

#include <Python.h>
#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "plovik/api/engine_readers.hpp"
#include "plovik/api/python_objects.hpp"
#include "plovik/tables/model/attribute_reads.hpp"
#include "plovik/tables/model/engine_access.hpp"
#include "plovik/tables/model/matrix_cell_kind.hpp"
#include "plovik/tables/model/model_services.hpp"
#include "plovik/tables/notes/element_mention.hpp"

namespace plovik::tables {

namespace {

// Adds the feature's mention unless one with its qualified name is there.
TablesResult<void> mention_once(const api::Feature& feature, std::vector<ElementMention>& mentions,
                                std::unordered_set<std::string>& names) {
  auto mention = element_mention(feature.ref());
  if (!mention) return engine_failed(mention);
  if (names.insert(mention->qualified_name).second) mentions.push_back(std::move(*mention));
  return {};
}

bool is_traceability(MatrixCellKind kind) {
  return kind == MatrixCellKind::Allocation || kind == MatrixCellKind::Connection;
}

// Whether a nested feature of `frame` is walked at all.
TablesResult<bool> is_tree_child(const api::Feature& feature, const TreeFrame& frame, const FeatureTreeFlags& flags) {
  auto outside = is_outside_stdlib(feature.ref());
  if (!outside) return engine_failed(outside);
  if (!*outside) return false;
  auto id = read_element_id_text(feature.ref());
  if (!id) return engine_failed(id);
  if (frame.connection_end_ids.contains(*id)) return false;
  auto left_out = is_traceability_or_hidden_reference(feature, flags.include_reference_elements);
  if (!left_out) return std::unexpected(std::move(left_out.error()));
  return !*left_out;
}

// The rest of a visit once the feature's id is on the path.
TablesResult<TreeVisit> expand_feature(const api::Feature& feature, const std::string& id, FeaturePathSet& path,
                                       FeatureTreeBuilder& builder) {
  auto is_usage = api::engine_isinstance(api::usage_cell(), feature.get());
  if (!is_usage) return engine_failed(is_usage);
  std::optional<UsageDefinition> definition;
  if (*is_usage) {
    auto single = usage_definition(feature.ref());
    if (!single) return std::unexpected(std::move(single.error()));
    definition = std::move(*single);
  }
  if (definition && !builder.flags.include_abstract_elements) {
    auto type = api::try_cast_type(definition->element.get());
    if (!type) return engine_failed(type);
    if (*type) {
      auto abstract = api::get_is_abstract((*type)->get());
      if (!abstract) return engine_failed(abstract);
      if (*abstract) {
        path.erase(id);
        return TreeVisit(SkipFeature{});
      }
    }
  }
  if (definition) note_axis_definition(builder, definition->id);
  auto features = api::features_of(feature.ref());
  if (!features) return engine_failed(features);
  std::unordered_set<std::string> ends;
  if (builder.flags.collect_connection_ends) {
    auto collected = connection_end_ids(*features);
    if (!collected) return std::unexpected(std::move(collected.error()));
    ends = std::move(*collected);
  }
  return TreeVisit(TreeFrame{FeatureTreeNode{id, {}, std::move(definition)}, std::move(*features), 0, std::move(ends)});
}

// Takes the ids of the frames still on the stack off the path, so that a
// failed walk too leaves the path as it found it.
void unwind(std::vector<TreeFrame>& stack, FeaturePathSet& path) {
  for (const TreeFrame& frame : stack) path.erase(frame.node.id);
}

}  // namespace

TablesResult<bool> is_traceability_or_hidden_reference(const api::Feature& feature, bool include_references) {
  auto kind = matrix_cell_kind(feature.ref());
  if (!kind) return engine_failed(kind);
  if (is_traceability(*kind)) return true;
  if (include_references) return false;
  auto usage = api::try_cast_usage(feature.get());
  if (!usage) return engine_failed(usage);
  if (!*usage) return false;
  auto reference = api::get_is_reference((*usage)->get());
  if (!reference) return engine_failed(reference);
  return *reference;
}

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

TablesResult<TreeVisit> visit_tree_feature(const api::Feature& feature, FeaturePathSet& path,
                                           FeatureTreeBuilder& builder) {
  auto id = read_element_id_text(feature.ref());
  if (!id) return engine_failed(id);
  if (builder.fill_element_registry) builder.element_registry.insert_or_assign(*id, feature.ref());
  if (path.size() >= kFeatureTreeDepthLimit) {
    auto mentioned = mention_once(feature, builder.depth_limited, builder.depth_limited_names);
    if (!mentioned) return std::unexpected(std::move(mentioned.error()));
    return TreeVisit(SkipFeature{});
  }
  if (!path.insert(*id).second) {
    auto mentioned = mention_once(feature, builder.circular_references, builder.circular_names);
    if (!mentioned) return std::unexpected(std::move(mentioned.error()));
    return TreeVisit(RepeatLeaf{FeatureTreeNode{std::move(*id), {}, std::nullopt}});
  }
  auto visit = expand_feature(feature, *id, path, builder);
  if (!visit) path.erase(*id);
  return visit;
}

TablesResult<std::optional<FeatureTreeNode>> collect_tree_children(const api::Feature& root, FeaturePathSet& path,
                                                                   FeatureTreeBuilder& builder) {
  auto first = visit_tree_feature(root, path, builder);
  if (!first) return std::unexpected(std::move(first.error()));
  if (std::holds_alternative<SkipFeature>(*first)) return std::optional<FeatureTreeNode>();
  if (auto* leaf = std::get_if<RepeatLeaf>(&*first)) return std::optional<FeatureTreeNode>(std::move(leaf->node));
  std::vector<TreeFrame> stack;
  stack.push_back(std::move(std::get<TreeFrame>(*first)));
  auto fail = [&](TablesError error) -> TablesResult<std::optional<FeatureTreeNode>> {
    unwind(stack, path);
    return std::unexpected(std::move(error));
  };
  while (!stack.empty()) {
    TreeFrame& top = stack.back();
    if (top.next < top.remaining.size()) {
      api::Feature feature = top.remaining[top.next++];
      auto child = is_tree_child(feature, top, builder.flags);
      if (!child) return fail(std::move(child.error()));
      if (!*child) continue;
      auto visit = visit_tree_feature(feature, path, builder);
      if (!visit) return fail(std::move(visit.error()));
      if (auto* leaf = std::get_if<RepeatLeaf>(&*visit)) {
        top.node.children.push_back(std::move(leaf->node));
      } else if (auto* frame = std::get_if<TreeFrame>(&*visit)) {
        stack.push_back(std::move(*frame));
      }
      continue;
    }
    FeatureTreeNode done = std::move(top.node);
    stack.pop_back();
    path.erase(done.id);
    if (stack.empty()) return std::optional<FeatureTreeNode>(std::move(done));
    stack.back().node.children.push_back(std::move(done));
  }
  return std::optional<FeatureTreeNode>();
}

TablesResult<std::optional<UsageDefinition>> usage_definition(const api::ObjectRef& usage) {
  auto definitions = api::get_attribute(usage.get(), "definitions");
  if (!definitions) return engine_failed(definitions);
  auto items = api::collect_objects(definitions->get(), nullptr);
  if (!items) return engine_failed(items);
  std::optional<UsageDefinition> single;
  std::size_t outside_count = 0;
  for (api::ObjectRef& item : *items) {
    auto element = api::extract_element(item);
    if (!element) {
      return std::unexpected(TablesError(TablesError::Internal{
          fmt::format("expected Element in definitions iterator, got: {}", python_type_text(item.get()))}));
    }
    auto outside = is_outside_stdlib(item);
    if (!outside) return engine_failed(outside);
    if (!*outside) continue;
    if (++outside_count > 1) continue;
    auto id = read_element_id_text(item);
    if (!id) return engine_failed(id);
    single = UsageDefinition{std::move(*id), std::move(*element)};
  }
  if (outside_count != 1) return std::optional<UsageDefinition>();
  return single;
}

TablesResult<std::unordered_set<std::string>> connection_end_ids(const std::vector<api::Feature>& features) {
  std::unordered_set<std::string> ids;
  for (const api::Feature& feature : features) {
    auto outside = is_outside_stdlib(feature.ref());
    if (!outside) return engine_failed(outside);
    if (!*outside) continue;
    auto kind = matrix_cell_kind(feature.ref());
    if (!kind) return engine_failed(kind);
    if (!is_traceability(*kind)) continue;
    auto ends = api::features_of(feature.ref());
    if (!ends) return engine_failed(ends);
    for (const api::Feature& end : *ends) {
      auto id = read_element_id_text(end.ref());
      if (!id) return engine_failed(id);
      ids.insert(std::move(*id));
    }
  }
  return ids;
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

}  // namespace plovik::tables
