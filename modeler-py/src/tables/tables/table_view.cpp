/*
 * Draws a view as a flat CSV table and supplies the column, cell and key helpers that the tree
 * renderer also uses. render_table_csv picks the renderer by layout. In render_rows the exposed
 * elements pass the view's filters, lose those of the standard library and are then split into
 * groups, whose cells go straight to the sink. The header goes out before the first row, so the
 * notes and column facts must be complete by then.
 */
#include "plovik/tables/tables/table_view.hpp"

#include <algorithm>
#include <iterator>
#include <limits>
#include <map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "kestro/utils/log.hpp"
#include "kestro/utils/log_targets.hpp"
#include "plovik/api/engine_calls.hpp"
#include "plovik/api/engine_readers.hpp"
#include "plovik/tables/cells/cell_eval.hpp"
#include "plovik/tables/chains/col_rep.hpp"
#include "plovik/tables/chains/column_order.hpp"
#include "plovik/tables/chains/legacy_column.hpp"
#include "plovik/tables/matrices/probe_namespace.hpp"
#include "plovik/tables/model/element_locations.hpp"
#include "plovik/tables/model/model_services.hpp"
#include "plovik/tables/profiling.hpp"
#include "plovik/tables/tables/hierarchical_table_view.hpp"
#include "plovik/tables/tables/table_groups.hpp"
#include "plovik/tables/views/view_library.hpp"
#include "plovik/tables/views/view_lookup.hpp"
#include "plovik/tables/views/view_options.hpp"

namespace plovik::tables {

namespace {

namespace log = kestro::log;

constinit log::Site g_table_view_no_probe_namespace_site(log::Level::Warn, log::targets::kTablesTableView,
                                                         log::targets::kTablesTableView, __FILE__, __LINE__);

ColumnInfo column_info(const ColumnPlan& column) {
  ColumnInfo info;
  info.title = column.title;
  // The name is filled in just for representations that have a detail name; for others it keeps
  // its default.
  if (has_detail_name(column.representation)) {
    info.representation_name = column.representation_detail;
  }
  info.representation_warning = column.hint;
  info.column_filter = column.column_filter;
  if (!column.element_id.empty()) info.declaring_element_id = column.element_id;
  info.location = column_source_location(column);
  info.width = column.width;
  // The count is a size_t, so it is capped at the largest uint32 before the cast; a plain cast
  // would keep only the low bits and could turn a large count into 0.
  info.fan_out_count = static_cast<std::uint32_t>(
      std::min<std::size_t>(column.fan_out_count, std::numeric_limits<std::uint32_t>::max()));
  info.editable = is_editable_column(column);
  info.pinned = column.is_tree_column;
  info.representation = static_cast<std::uint8_t>(column.representation);
  return info;
}

// The kept elements without those of the standard library; an element whose
// tier cannot be read stays.
std::vector<api::Element> without_stdlib(std::vector<api::Element> elements) {
  std::erase_if(elements, [](const api::Element& element) {
    auto in_stdlib = is_stdlib_element(element);
    return in_stdlib && *in_stdlib;
  });
  return elements;
}

// Registers the exposed and kept elements and the columns' declaring
// elements in the session, and records which elements the view exposed.
TablesResult<void> register_shown(SessionState& session, std::string_view view_path,
                                  const std::vector<api::Element>& exposed, const std::vector<api::Element>& kept,
                                  const std::vector<ColumnPlan>& columns) {
  std::vector<std::pair<std::string, api::ObjectRef>> elements;
  elements.reserve(exposed.size() + kept.size() + columns.size());
  std::vector<std::string> exposure;
  exposure.reserve(exposed.size());
  for (const auto& element : exposed) {
    auto id = read_element_id_text(element);
    if (!id) return engine_failed(id);
    auto library = api::get_is_library_element(element.get());
    // Library elements are registered but left out of the exposure list; one whose library flag
    // cannot be read is kept in it. The id is copied here because the next line moves it away.
    if (!library || !*library) exposure.push_back(*id);
    elements.emplace_back(std::move(*id), element.ref());
  }
  for (const auto& element : kept) {
    auto id = read_element_id_text(element);
    if (!id) return engine_failed(id);
    elements.emplace_back(std::move(*id), element.ref());
  }
  append_column_elements(columns, elements);
  register_elements(session, std::move(elements));
  record_view_exposure(session, std::string(view_path), std::move(exposure));
  return {};
}

}  // namespace

std::optional<SourceLocation> column_source_location(const ColumnPlan& column) {
  return element_location(column.feature);
}

// Touches only editable cells, so a cell that is read-only for a reason of its own keeps that
// reason.
void mark_library_read_only(TableCell& cell) {
  if (!cell.editable) return;
  cell.editable = false;
  cell.reason = "Library elements are read-only.";
}

// Keyed by title, so of two columns with the same title the later one's info remains, while
// column_names lists both.
std::map<std::string, ColumnInfo> build_column_infos(const std::vector<ColumnPlan>& columns) {
  std::map<std::string, ColumnInfo> infos;
  for (const auto& column : columns) infos.insert_or_assign(column.title, column_info(column));
  return infos;
}

std::vector<std::string> column_names(const std::vector<ColumnPlan>& columns) {
  std::vector<std::string> names;
  names.reserve(columns.size());
  for (const auto& column : columns) names.push_back(column.title);
  return names;
}

// One column that fans out is enough to make build_table_groups take the merging path for all
// columns.
bool any_column_fans_out(const std::vector<ColumnPlan>& columns) {
  return std::ranges::any_of(columns, [](const ColumnPlan& column) { return column.fan_out_count > 0; });
}

// Appends to what the caller has collected. A column without an element id is skipped, as there
// would be nothing to register it under.
void append_column_elements(const std::vector<ColumnPlan>& columns,
                            std::vector<std::pair<std::string, api::ObjectRef>>& elements) {
  for (const auto& column : columns) {
    if (!column.element_id.empty()) elements.emplace_back(column.element_id, column.feature.ref());
  }
}

namespace {

// `take(j, TableCell)` for column j's cell of the group, j ascending, for
// each column with a result slot (the group's result j, or none).
template <typename Take>
TablesResult<void> each_group_cell(const TableGroup& group, const std::vector<ColumnPlan>& columns,
                                   const api::Stdlib& stdlib, const api::Compiler& compiler, Take take) {
  const std::size_t count = std::min(group.results.size(), columns.size());
  for (std::size_t j = 0; j < count; ++j) {
    const auto& result = group.results[j];
    // A column without a result is still evaluated, with a null pointer, so it gets a cell like
    // the others. A failing cell ends the loop after the earlier ones have been handed to take.
    auto cell = evaluate_cell(result ? &*result : nullptr, columns[j], stdlib, compiler);
    if (!cell) return handed_on(cell);
    take(j, std::move(*cell));
  }
  return {};
}

}  // namespace

// Fills cells that may still hold another row's values, as render_tree_node passes those of a
// record from reuse_row_record.
TablesResult<void> evaluate_group_cells(const TableGroup& group, const std::vector<ColumnPlan>& columns,
                                        const api::Stdlib& stdlib, const api::Compiler& compiler,
                                        RowCells& cells) {
  // If the group has a result slot for each column, all old cells are overwritten below. With
  // fewer slots the later columns would keep stale cells, so they are cleared first.
  if (std::min(group.results.size(), columns.size()) != columns.size()) cells.clear();
  // The header's columns are the plans' titles in order, so a row held by
  // them takes column j's cell by index.
  const ColumnSlots* fixed = cells.fixed_columns();
  const bool by_index = fixed != nullptr && fixed->names.size() == columns.size();
  // On the title path, two columns with the same title share one entry and the later cell replaces
  // the earlier; by index both survive.
  return each_group_cell(group, columns, stdlib, compiler, [&](std::size_t j, TableCell cell) {
    if (by_index)
      cells.set(j, std::move(cell));
    else
      cells.insert_or_assign(columns[j].title, std::move(cell));
  });
}

// Passes on only the text of each cell, so editability and reasons do not reach a flat CSV row.
TablesResult<void> put_group_cells(const TableGroup& group, const std::vector<ColumnPlan>& columns,
                                   const api::Stdlib& stdlib, const api::Compiler& compiler, TableCsvSink& sink) {
  return each_group_cell(group, columns, stdlib, compiler,
                         [&](std::size_t j, const TableCell& cell) { put_row_cell(sink, j, cell.text); });
}

// Prefix "p" with elements x and y gives "p#x#y", and a group without elements gives just "p". The
// reserve only avoids regrowth while appending.
TablesResult<std::string> table_row_key(std::string prefix, const TableGroup& group) {
  std::string key = std::move(prefix);
  key.reserve(key.size() + group.elements.size() * 37);
  for (const auto& anchor : group.elements) {
    auto id = api::get_element_id(anchor.get());
    if (!id) return engine_failed(id);
    key += '#';
    key += element_id_text(*id);
  }
  return key;
}

// Returns one answer per class in the order given, and callers index into the list by that order.
// Without the scratch namespace nothing can be probed, so all classes count as passing, and the
// vector still has the full length.
TablesResult<std::vector<bool>> probe_requirement_classes(const api::Model& model, const api::ViewUsage& view,
                                                          const api::Stdlib& stdlib,
                                                          std::initializer_list<std::string_view> classes,
                                                          const log::Site& warning_site) {
  auto scratch = find_virtual_test_namespace(model);
  if (!scratch) return handed_on(scratch);
  if (!*scratch) {
    // Asked first so that the message is not built when the warning is switched off.
    if (log::enabled(warning_site)) {
      log::emit(warning_site,
                "Virtual test namespace " + std::string(kVirtualTestNamespaceName) +
                    " not found in model \u2014 assuming requirements pass the view filter.",
                {});
    }
    return std::vector<bool>(classes.size(), true);
  }
  std::vector<bool> answers;
  answers.reserve(classes.size());
  for (std::string_view class_name : classes) {
    auto passes = probe_type_against_filter(**scratch, view, class_name, stdlib);
    if (!passes) return engine_failed(passes);
    answers.push_back(*passes);
  }
  return answers;
}

// Either vocabulary may be absent from the model; that is not an error, and resolve_columns is
// then given a null pointer for it. Notes about the columns are added to the caller's list.
TablesResult<std::vector<ColumnPlan>> resolve_model_columns(const api::Model& model, const api::ViewUsage& view,
                                                            const ViewLibrary& library, std::vector<TableNote>& notes) {
  auto vocabulary = load_step_vocabulary(model);
  if (!vocabulary) return engine_failed(vocabulary);
  auto legacy = load_legacy_vocabulary(model, library.url);
  if (!legacy) return engine_failed(legacy);
  return resolve_columns(view, library, *vocabulary ? &**vocabulary : nullptr, *legacy ? &**legacy : nullptr, notes);
}

// Renders in a fixed sequence of reading, filtering, resolving, header and rows. An error once the
// header is out leaves the sink partly filled, and render_table_csv then returns the error without
// finishing a table.
TablesResult<void> render_rows(
const api::Model& model, const ViewLibrary& library, std::string_view view_path,
                               SessionState* session, TableCsvSink& sink) {
  auto started = monotonic_now();
  auto found = find_view_by_path(model, view_path);
  if (!found) return engine_failed(found);
  if (!*found) return std::unexpected(TablesError(TablesError::ViewNotFound{std::string(view_path)}));
  const api::ViewUsage& view = **found;
  log_stage(kStageFindView, started);

  auto include_abstract = read_bool_option(view, "includeAbstractElements");
  if (!include_abstract) return handed_on(include_abstract);
  auto include_references = read_bool_option(view, "includeReferenceElements");
  if (!include_references) return handed_on(include_references);
  auto expose_features = read_bool_option(view, "exposeFeaturesAndHeritage");
  if (!expose_features) return handed_on(expose_features);

  auto lib = api::get_lib(model.get());
  if (!lib) return engine_failed(lib);

  started = monotonic_now();
  auto exposed = collect_exposed(view, ExposureOptions{*include_references, *include_abstract, *expose_features});
  if (!exposed) return engine_failed(exposed);
  log_stage_count(kStageCollectExposed, started, exposed->size());
  std::vector<api::Element> shown_exposed;
  // The filter step takes over the exposed list, so a copy is kept beforehand, and only when there
  // is a session to record it in.
  if (session != nullptr) shown_exposed = *exposed;

  started = monotonic_now();
  auto filtered = apply_view_filters(view, std::move(*exposed), *lib);
  if (!filtered) return engine_failed(filtered);
  log_stage_count(kStageFilter, started, filtered->kept.size());
  // Library elements go after the filters have run, so the stage count logged above still includes
  // them.
  const std::vector<api::Element> kept = without_stdlib(std::move(filtered->kept));

  started = monotonic_now();
  std::vector<TableNote> notes;
  auto resolved = resolve_model_columns(model, view, library, notes);
  if (!resolved) return handed_on(resolved);
  const std::vector<ColumnPlan>& columns = *resolved;
  log_stage_count(kStageResolveColumns, started, columns.size());

  TableHeader header;
  header.columns = column_names(columns);
  header.column_infos = build_column_infos(columns);
  const bool any_fan_out = any_column_fans_out(columns);

  // Checked against the elements that will get rows, so an exposed element that was filtered out
  // has no influence on the notes.
  auto not_applicable = check_column_applicability(columns, kept);
  if (!not_applicable) return engine_failed(not_applicable);
  std::move(not_applicable->begin(), not_applicable->end(), std::back_inserter(notes));

  if (session != nullptr) {
    auto registered = register_shown(*session, view_path, shown_exposed, kept, columns);
    if (!registered) return registered;
  }

  auto column_order = resolve_column_order(view, columns);
  if (!column_order) return handed_on(column_order);
  auto max_row_height = read_max_row_height(view);
  if (!max_row_height) return handed_on(max_row_height);
  auto global_filter = find_view_feature(view, "globalFilter");
  if (!global_filter) return handed_on(global_filter);

  // The last note to be added; the list is moved into the header shortly afterwards.
  if (filtered->error_count != 0) notes.push_back(filter_error_note());

  // The order of the two classes fixes which answer goes into which header field: usages at 0,
  // definitions at 1.
  auto requirements = probe_requirement_classes(model, view, *lib, {"RequirementUsage", "RequirementDefinition"},
                                                g_table_view_no_probe_namespace_site);
  if (!requirements) return handed_on(requirements);

  header.notes = std::move(notes);
  header.column_order = std::move(*column_order);
  header.global_filter = std::move(*global_filter);
  header.max_row_height = *max_row_height;
  header.requirement_usages_pass = (*requirements)[0];
  header.requirement_definitions_pass = (*requirements)[1];
  header.expose_features_and_heritage = *expose_features;
  if (auto written = write_header_record(sink, std::move(header)); !written) return written;

  started = monotonic_now();
  auto compiler = api::new_compiler();
  if (!compiler) return engine_failed(compiler);
  TableGroupRegistry registry;
  // Row keys seen so far in the whole table, not per element, so an element that was kept twice is
  // still written once.
  std::unordered_set<std::string> keys;
  keys.reserve(kept.size());
  std::uint64_t row_count = 0;
  // The CSV keeps only the cells' texts: each row goes into the sink cell
  // by cell, and a row whose key was seen already is dropped from it.
  for (const auto& element : kept) {
    auto id = read_element_id_text(element);
    if (!id) return engine_failed(id);
    // Only a failed read matters here, and it ends the rendering; the answer itself would affect
    // editability, which the CSV does not hold.
    if (auto project = is_project_element(element); !project) return engine_failed(project);
    // The prefix can be empty because the group keys begin with the element's own id. The tree
    // passes its node key instead, as one definition may stand at several places there.
    auto groups = build_table_groups(element, columns, registry, "", std::nullopt, any_fan_out);
    if (!groups) return handed_on(groups);
    for (const auto& group : *groups) {
      // Opens a row that must be closed by either end_row_cells or drop_row_cells before the next
      // one begins.
      begin_row_cells(sink);
      auto filled = put_group_cells(group, columns, *lib, *compiler, sink);
      if (!filled) return filled;
      auto key = table_row_key(*id, group);
      if (!key) return handed_on(key);
      // Without fan-out the key is just the element id, so a second occurrence of the element
      // fails to insert and its cells are taken back. Such a row is not counted either.
      if (!keys.insert(std::move(*key)).second) {
        drop_row_cells(sink);
        continue;
      }
      ++row_count;
      // The CSV has no place for group details, so the call serves to move the watermark past the
      // groups of this row.
      take_new_groups(registry);
      if (auto written = end_row_cells(sink); !written) return written;
    }
  }
  log_stage_count(kStageRenderRows, started, row_count);
  return {};
}

// Both layouts need the view library, so its absence ends the call before a sink exists. A table
// is returned only after the chosen renderer has succeeded and the sink has been finished.
TablesResult<TableCsv> render_table_csv(const api::Model& model, std::string_view view_path, TableLayout layout,
                                        SessionState* session) {
  auto library = resolve_view_library(model);
  if (!library) return engine_failed(library);
  if (!*library) {
    return std::unexpected(TablesError(TablesError::Internal{"PlovikViews standard library not found"}));
  }
  TableCsvSink sink;
  if (layout == TableLayout::Hierarchical) {
    // The tree renderer refuses a view of another kind itself.
    auto rendered = render_hierarchical_table(model, **library, view_path, session, sink);
    if (!rendered) return std::unexpected(std::move(rendered.error()));
    return finish_table_csv(std::move(sink));
  }
  // The flat renderer would draw any view from what it exposes: a matrix
  // view is refused before anything is rendered, and a hierarchical view is
  // drawn flat with the caller told.
  auto kind = check_flat_table_kind(model, **library, view_path);
  if (!kind) return handed_on(kind);
  auto rendered = render_rows(model, **library, view_path, session, sink);
  if (!rendered) return std::unexpected(std::move(rendered.error()));
  auto table = finish_table_csv(std::move(sink));
  // Finishing may fail and the kind may be empty, so both are tested before the label is stored.
  // The label on the table is how the caller learns that the hierarchy was flattened.
  if (table && *kind && (*kind)->kind == ViewType::HierarchicalTable) {
    table->hierarchy_drawn_flat = std::move((*kind)->label);
  }
  return table;
}

// Gets the model through the warm slot and then renders as render_table_csv does, with the session
// given, so the shown elements are recorded in it. The warm result is held in a local and outlasts
// the rendering that reads its model.
TablesResult<TableCsv> export_table_csv_warm(const std::vector<std::string>& paths, std::string_view view_path,
                                             TableLayout layout, SessionState& state, const SoundnessScope& scope,
                                             WarmModelSlot& slot) {
  auto warm = gated_warm_model(paths, state, scope, slot);
  if (!warm) return std::unexpected(std::move(warm.error()));
  return render_table_csv((*warm)->model, view_path, layout, &state);
}

}  // namespace plovik::tables
