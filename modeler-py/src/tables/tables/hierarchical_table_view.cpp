/*
 * Renders a view of the hierarchical kind as indented rows in a CSV sink.
 * render_hierarchical_table checks the view, gets a node plan from build_hierarchy, resolves the
 * columns, gathers the notes and writes the header, and only then starts on the rows.
 * render_tree_node walks the plan depth first, so a parent's rows precede those of its children.
 * One TreeRender goes through the whole recursion with the row count, the timings and the group
 * registry. When a session is given, the tree's elements are recorded in it before the header is
 * written.
 */
#include "plovik/tables/tables/hierarchical_table_view.hpp"

#include <algorithm>
#include <iterator>
#include <utility>

#include <fmt/format.h>

#include "kestro/utils/log.hpp"
#include "kestro/utils/log_targets.hpp"
#include "plovik/api/engine_calls.hpp"
#include "plovik/api/engine_readers.hpp"
#include "plovik/tables/chains/column_order.hpp"
#include "plovik/tables/matrices/matrix_notes.hpp"
#include "plovik/tables/model/element_locations.hpp"
#include "plovik/tables/model/model_services.hpp"
#include "plovik/tables/profiling.hpp"
#include "plovik/tables/tables/table_view.hpp"
#include "plovik/tables/views/view_library.hpp"
#include "plovik/tables/views/view_lookup.hpp"
#include "plovik/tables/views/view_options.hpp"

namespace plovik::tables {

namespace {

namespace log = kestro::log;

constinit log::Site g_no_probe_namespace_site(log::Level::Warn, log::targets::kTablesHierarchicalTableView,
                                              log::targets::kTablesHierarchicalTableView, __FILE__, __LINE__);

// The sink is the build's checkpoint; rendering into it is never stopped.
class SinkCheckpoint final : public Checkpoint {
 public:
  TablesResult<void> check() override { return {}; }
};

// Sets the reason even on a cell that was already read-only, whereas mark_library_read_only leaves
// such a cell's own reason in place.
void make_repeated_read_only(TableCell& cell) {
  cell.editable = false;
  cell.reason_flagged = false;
  cell.reason = std::string(kRepeatedNodeReason);
}

// Stops at the largest int32 because signed overflow is undefined behaviour; past that point
// further rows share one count.
std::int32_t raised_row_count(std::int32_t rows) {
  return rows == std::numeric_limits<std::int32_t>::max() ? rows : rows + 1;
}

void log_row_progress(const TreeRender& render, std::uint64_t rows) {
  log_stage_total(kStageRenderBuildRows, render.build, rows);
  log_stage_total(kStageRenderStreamSend, render.send, rows);
}

// Lists a node before its children, the same order in which render_tree_node writes the rows.
void append_node_elements(const PlanNode& node, std::vector<api::Element>& elements) {
  elements.push_back(node.element);
  for (const auto& child : node.children) append_node_elements(child, elements);
}

void append_definition_objects(const FeatureTreeNode& node, std::unordered_map<std::string, api::ObjectRef>& objects) {
  // With try_emplace, an id already in the map keeps its object, so neither a repeated definition
  // nor an id entered by the caller is replaced.
  if (node.definition) objects.try_emplace(node.definition->id, node.definition->element.ref());
  for (const auto& child : node.children) append_definition_objects(child, objects);
}

// Takes the ids from the last two segments of the key, which plan_node builds as feature labels
// followed by the definition id. The key "f1/f2/d2" adds "d2" and "f2", and a planned parent with
// key "f1/d1" adds "d1" and "f1" itself. A key without a slash is added whole.
void append_plan_ids(const PlanNode& node, std::unordered_set<std::string>& ids) {
  std::string_view key = node.key;
  const std::size_t last = key.rfind('/');
  if (last != std::string_view::npos) {
    ids.emplace(key.substr(last + 1));
    std::string_view head = key.substr(0, last);
    const std::size_t before = head.rfind('/');
    ids.emplace(before == std::string_view::npos ? head : head.substr(before + 1));
  } else {
    ids.emplace(key);
  }
  for (const auto& child : node.children) append_plan_ids(child, ids);
}

// Registers the columns' declaring elements, the tree's definitions and
// features, and records the view's exposure and repeated definitions.
TablesResult<void> record_tree_in_session(SessionState& session, std::string_view view_path,
                                          const std::vector<ColumnPlan>& columns, HierarchyPlan& plan) {
  std::vector<std::pair<std::string, api::ObjectRef>> declaring;
  append_column_elements(columns, declaring);
  // Three sources share this map, and their order settles clashes on an id: a column's element
  // wins over a definition, and the builder's registry, written with insert_or_assign, wins over
  // both.
  std::unordered_map<std::string, api::ObjectRef> objects(declaring.begin(), declaring.end());
  collect_definition_objects(plan.forest, objects);
  for (const auto& [id, element] : plan.builder.element_registry) objects.insert_or_assign(id, element);
  register_elements(session, {std::make_move_iterator(objects.begin()), std::make_move_iterator(objects.end())});

  auto root_id = read_element_id_text(plan.root);
  if (!root_id) return engine_failed(root_id);
  // The root has no plan node of its own, so its id is put in by hand before those of the nodes.
  std::unordered_set<std::string> ids{std::move(*root_id)};
  collect_plan_ids(plan.nodes, ids);
  const std::string path(view_path);
  record_view_exposure(session, path, set_to_list(ids));
  // Leaves the plan without its repeated definitions. Rows do not need them any more, since
  // plan_node has already stored the answer in each node's repeated flag.
  record_repeated_definitions(session, path, std::move(plan.repeated_definitions));
  return {};
}

}  // namespace

TablesError not_hierarchical_view_error(std::string_view label) {
  return TablesError(TablesError::Internal{fmt::format("View \"{}\" is not a HierarchicalTableView", label)});
}

std::vector<std::string> format_circular_names(const std::vector<ElementMention>& mentions) {
  std::vector<std::string> names;
  names.reserve(mentions.size());
  for (const auto& mention : mentions) names.push_back(fmt::format("`{}`", mention.label));
  return names;
}

// Gives no note for an empty list. One mention yields the singular sentence, and two yield
// "Features `a`, `b` form circular or duplicate references." The list is taken by value, so
// sorting it leaves the builder's own list in its original order.
std::optional<TableNote> circular_reference_note(std::vector<ElementMention> mentions) {
  if (mentions.empty()) return std::nullopt;
  std::ranges::stable_sort(mentions, [](const ElementMention& a, const ElementMention& b) {
    return qualified_name_order(a, b) < 0;
  });
  std::string message =
      mentions.size() == 1
          ? fmt::format("Feature `{}` forms a circular or duplicate reference.", mentions.front().label)
          : fmt::format("Features {} form circular or duplicate references.",
                        fmt::join(format_circular_names(mentions), ", "));
  TableNote note = make_table_note(TableNoteKind::CircularFeatures, std::move(message));
  note.count = saturated_note_count(mentions.size());
  // The mentions are moved last because the message and the count are both read from them.
  note.mentions = std::move(mentions);
  return note;
}

// An element planned at several places in the tree occurs here once for each place.
std::vector<api::Element> collect_node_elements(const std::vector<PlanNode>& nodes) {
  std::vector<api::Element> elements;
  for (const auto& node : nodes) append_node_elements(node, elements);
  return elements;
}

void collect_definition_objects(const std::vector<FeatureTreeNode>& forest,
                                std::unordered_map<std::string, api::ObjectRef>& objects) {
  for (const auto& node : forest) append_definition_objects(node, objects);
}

void collect_plan_ids(const std::vector<PlanNode>& nodes, std::unordered_set<std::string>& ids) {
  for (const auto& node : nodes) append_plan_ids(node, ids);
}

std::vector<std::string> set_to_list(const std::unordered_set<std::string>& texts) {
  return {texts.begin(), texts.end()};
}

// Writes a row for each group of the node, then recurses into the children one level deeper. The
// first error ends the walk and is handed up unchanged; rows written before it stay in the sink.
TablesResult<void> render_tree_node(const PlanNode& node, std::uint32_t depth, std::int32_t parent_row,
                                    TreeRender& render) {
  const api::Element& element = node.element;
  auto location = element_location(element);
  auto project = is_project_element(element);
  if (!project) return engine_failed(project);

  std::optional<api::Element> anchor;
  // The context is the feature through which the definition was reached. It becomes the anchor
  // from which column_results starts those chains whose first step is of the UsageHTV family.
  if (node.context) {
    auto context = api::extract_element(*node.context);
    if (!context) return engine_failed(context);
    anchor = std::move(*context);
  }
  auto started = monotonic_now();
  // The node key serves as the registry prefix, so one definition planned under two features gets
  // separate groups for each.
  auto groups = build_table_groups(element, render.columns, render.registry, node.key, anchor, render.any_fan_out);
  if (!groups) return handed_on(groups);
  render.build += elapsed_between(started, monotonic_now());

  for (const auto& group : *groups) {
    // Counted before the row is written, so that after the loop the count less one identifies the
    // last row of this node.
    render.rows = raised_row_count(render.rows);
    started = monotonic_now();
    // The record comes from the sink and may be one that held another row, so all fields set below
    // must be assigned for each row.
    TableRow row = reuse_row_record(render.sink);
    auto filled = evaluate_group_cells(group, render.columns, render.stdlib, render.compiler, row.cells);
    if (!filled) return filled;
    render.build += elapsed_between(started, monotonic_now());
    // The repeated reason takes precedence over the library one: a library definition that occurs
    // more than once is explained as repeated.
    row.cells.for_each([&](TableCell& cell) {
      if (node.repeated) {
        make_repeated_read_only(cell);
      } else if (!*project) {
        mark_library_read_only(cell);
      }
    });
    // Without fan-out the group has no elements and the row key equals the node key; with it, the
    // ids of the group's elements tell the node's rows apart.
    auto key = table_row_key(node.key, group);
    if (!key) return handed_on(key);

    started = monotonic_now();
    row.key = std::move(*key);
    row.group_indices = group.indices;
    // build_table_groups has registered the groups of all rows of this node by now, so the first
    // row carries the new ones and the node's later rows get an empty list.
    row.new_groups = take_new_groups(render.registry);
    row.location = location;
    row.level = depth;
    // At the top level the parent is -1, which this cast turns into 4294967295, the largest
    // uint32, as the mark for having no parent.
    row.parent_row = static_cast<std::uint32_t>(parent_row);
    // The observer has to see the row before the next statement moves it into the sink.
    if (render.observer != nullptr) (*render.observer)(row);
    if (auto written = write_row_record(render.sink, std::move(row)); !written) return written;
    render.send += elapsed_between(started, monotonic_now());
    if (render.rows % kProgressRowInterval == 0) log_row_progress(render, static_cast<std::uint64_t>(render.rows));
  }

  // build_table_groups returns at least one group, so this refers to a row of this very node. When
  // fan-out gives it several rows, the children hang below the last: with the count at 3 they get
  // parent 2.
  const std::int32_t children_parent = render.rows - 1;
  for (const auto& child : node.children) {
    if (auto rendered = render_tree_node(child, depth + 1, children_parent, render); !rendered) return rendered;
  }
  return {};
}

// Results here are often nested: the outer level tells whether the read worked, the inner one what
// it found. Each failure returns at once, and those up to the header leave the sink without a
// header or rows.
TablesResult<void> render_hierarchical_table(const api::Model& model, const ViewLibrary& library,
                                             std::string_view view_path, SessionState* session, TableCsvSink& sink,
                                             const TreeRowObserver* observer) {
  auto found = find_view_by_path(model, view_path);
  if (!found) return engine_failed(found);
  if (!*found) return std::unexpected(TablesError(TablesError::ViewNotFound{std::string(view_path)}));
  const api::ViewUsage& view = **found;
  auto label = view_label(view, view_path);
  if (!label) return handed_on(label);
  // Checked ahead of build_hierarchy, so a view of another kind is refused before a tree is built
  // for it.
  auto hierarchical = specializes(api::as_type(view), library.HierarchicalTableView);
  if (!hierarchical) return engine_failed(hierarchical);
  if (!*hierarchical) return std::unexpected(not_hierarchical_view_error(*label));
  auto lib = api::get_lib(model.get());
  if (!lib) return engine_failed(lib);

  SinkCheckpoint checkpoint;
  auto plan = build_hierarchy(view, *label, *lib, checkpoint);
  if (!plan) return handed_on(plan);

  auto max_row_height = read_max_row_height(view);
  if (!max_row_height) return handed_on(max_row_height);
  auto global_filter = find_view_feature(view, "globalFilter");
  if (!global_filter) return handed_on(global_filter);
  auto default_collapse = read_bool_option(view, "defaultCollapse");
  if (!default_collapse) return handed_on(default_collapse);

  std::vector<TableNote> notes;
  auto resolved = resolve_model_columns(model, view, library, notes);
  if (!resolved) return handed_on(resolved);
  const std::vector<ColumnPlan>& columns = *resolved;

  auto column_order = resolve_column_order(view, columns);
  if (!column_order) return handed_on(column_order);
  // Worked out once for all columns, because it decides for each node whether build_table_groups
  // makes a single group or merges chain paths.
  const bool any_fan_out = any_column_fans_out(columns);
  // Columns are checked against the planned definitions, as those are the elements the rows stand
  // for, not the features leading to them.
  auto not_applicable = check_column_applicability(columns, collect_node_elements(plan->nodes));
  if (!not_applicable) return engine_failed(not_applicable);

  if (session != nullptr) {
    // Must come after planning, as it reads the nodes' keys, and it empties the plan's
    // repeated_definitions, so nothing further down may rely on them.
    if (auto recorded = record_tree_in_session(*session, view_path, columns, *plan); !recorded) return recorded;
  }

  // Notes keep the order in which they are added: column resolution, applicability, circular
  // references, depth limit, filter errors.
  std::move(not_applicable->begin(), not_applicable->end(), std::back_inserter(notes));
  if (auto circular = circular_reference_note(plan->builder.circular_references)) notes.push_back(std::move(*circular));
  if (auto deep = depth_limit_note(plan->builder.depth_limited)) notes.push_back(std::move(*deep));
  // Widened to 64 bits before adding, since 4294967295 + 1 would wrap to 0 in 32 bits and the note
  // would be lost.
  if (std::uint64_t{plan->root_filter_errors} + plan->plan_filter_errors != 0) notes.push_back(filter_error_note());

  // One class is asked about, so there is one answer, and it fills both requirement fields of the
  // header.
  auto requirements = probe_requirement_classes(model, view, *lib, {"RequirementDefinition"}, g_no_probe_namespace_site);
  if (!requirements) return handed_on(requirements);

  TableHeader header;
  header.columns = column_names(columns);
  header.notes = std::move(notes);
  header.column_order = std::move(*column_order);
  header.global_filter = std::move(*global_filter);
  header.max_row_height = *max_row_height;
  header.column_infos = build_column_infos(columns);
  header.requirement_usages_pass = (*requirements)[0];
  header.requirement_definitions_pass = (*requirements)[0];
  header.level_column = true;
  header.default_collapse = *default_collapse;
  header.expose_features_and_heritage = false;
  if (auto written = write_header_record(sink, std::move(header)); !written) return written;

  const auto started = monotonic_now();
  auto compiler = api::new_compiler();
  if (!compiler) return engine_failed(compiler);
  // One registry serves the entire tree, which keeps group indices unique across nodes and lets
  // take_new_groups report each group once.
  TableGroupRegistry registry;
  TreeRender render{columns, any_fan_out, registry, *lib, *compiler, sink, observer};
  for (const auto& node : plan->nodes) {
    if (auto rendered = render_tree_node(node, 0, -1, render); !rendered) return rendered;
  }
  // The count is signed, and a negative value cast to uint64 would become huge, hence the lower
  // bound of 0.
  const auto rows = static_cast<std::uint64_t>(std::max(render.rows, 0));
  log_stage_count(kStageRenderRows, started, rows);
  log_row_progress(render, rows);
  return {};
}

}  // namespace plovik::tables
