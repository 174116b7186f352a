// The feature tree of a type: one node per visited feature with the nodes of
// its nested features below it, as hierarchical tables show it and as the
// editable matrix searches it for the usages of its axis definitions. The
// walk leaves out library features, connection and allocation usages and
// their ends, reference usages and usages of abstract definitions (unless
// the builder's flags keep them), and cuts cycles and excessive depth,
// mentioning each such feature once in the builder's lists.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "plovik/api/engine_classes.hpp"
#include "plovik/tables/orderings.hpp"
#include "plovik/tables/tables_error.hpp"

namespace plovik::tables {

// The number of feature ids the path may hold; a feature met on a path this
// long is not expanded.
inline constexpr std::size_t kFeatureTreeDepthLimit = 512;

// The single definition of a usage outside the standard library.
struct UsageDefinition {
  std::string id;
  api::Element element;
};

struct FeatureTreeNode {
  // The feature's id text.
  std::string id;
  // The nodes of its nested features, in the order of its `features`.
  std::vector<FeatureTreeNode> children;
  std::optional<UsageDefinition> definition;
};

// The ids of the features on the path from the current root down to the
// feature being visited; owned by the caller and shared by all trees of one
// pass. A walk leaves it as it found it.
using FeaturePathSet = std::unordered_set<std::string>;

// Feature id text → the feature, for every visited feature.
using ElementRegistry = std::unordered_map<std::string, api::ObjectRef>;

struct FeatureTreeFlags {
  bool include_reference_elements = false;
  bool include_abstract_elements = false;
  bool collect_connection_ends = false;
};

// The state shared by all trees of one view.
struct FeatureTreeBuilder {
  FeatureTreeBuilder(std::unordered_set<std::string> axis_definition_ids, FeatureTreeFlags flags);

  // Features that form circular references, and features left out beyond
  // the depth limit; each qualified name once, in the order met.
  std::vector<ElementMention> circular_references;
  std::vector<ElementMention> depth_limited;
  std::unordered_set<std::string> circular_names;
  std::unordered_set<std::string> depth_limited_names;
  // The axis definitions the caller looks for; an id leaves the pending set
  // when a usage typed by it is first met, and joins the repeated set when
  // another one is.
  std::unordered_set<std::string> axis_definition_ids;
  std::unordered_set<std::string> pending_definition_ids;
  std::unordered_set<std::string> seen_definition_ids;
  std::unordered_set<std::string> repeated_definition_ids;
  // A later visit of the same id replaces the element.
  ElementRegistry element_registry;
  bool fill_element_registry = true;
  FeatureTreeFlags flags;
};

// A visited feature whose nested features are still to be walked.
struct TreeFrame {
  FeatureTreeNode node;
  std::vector<api::Feature> remaining;
  std::size_t next = 0;
  // The ends of the frame's own connection and allocation usages, which are
  // no children of it.
  std::unordered_set<std::string> connection_end_ids;
};
// A feature met again on its own path: a leaf without children.
struct RepeatLeaf {
  FeatureTreeNode node;
};
struct SkipFeature {};
using TreeVisit = std::variant<TreeFrame, RepeatLeaf, SkipFeature>;

// The tree of `root` (visited whatever its kind), or none when the root is
// left out; engine failures end the walk.
TablesResult<std::optional<FeatureTreeNode>> collect_tree_children(const api::Feature& root, FeaturePathSet& path,
                                                                   FeatureTreeBuilder& builder);

// One step of the walk: registers the feature, mentions it when it is too
// deep or already on the path, and otherwise puts its id on the path and
// reads what its frame needs.
TablesResult<TreeVisit> visit_tree_feature(const api::Feature& feature, FeaturePathSet& path,
                                           FeatureTreeBuilder& builder);

// The usage's one definition outside the standard library; absent with none
// or several.
TablesResult<std::optional<UsageDefinition>> usage_definition(const api::ObjectRef& usage);

// The ids of the nested features of every non-library allocation or
// connection usage among `features`.
TablesResult<std::unordered_set<std::string>> connection_end_ids(const std::vector<api::Feature>& features);

// Whether the feature is an allocation or connection usage, or (unless
// `include_references`) a reference usage: neither becomes a tree node.
TablesResult<bool> is_traceability_or_hidden_reference(const api::Feature& feature, bool include_references);

// Notes that a usage typed by the definition `id` was met.
void note_axis_definition(FeatureTreeBuilder& builder, std::string_view id);

// The node-id paths from each node below `node` (itself included) whose
// definition is `definition_id`, each running from the matching node up to
// `node`.
std::vector<std::vector<std::string>> collect_definition_paths(const FeatureTreeNode& node,
                                                               std::string_view definition_id);

// The definition occurs in more than one node.
struct SeveralDefinitionPaths {
  friend bool operator==(const SeveralDefinitionPaths&, const SeveralDefinitionPaths&) = default;
};
// None, the one path (top-level node first), or several.
using DefinitionPath = std::variant<std::monostate, std::vector<std::string>, SeveralDefinitionPaths>;
DefinitionPath find_definition_path(const std::vector<FeatureTreeNode>& forest, std::string_view definition_id);

}  // namespace plovik::tables
