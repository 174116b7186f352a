/*
 * Builds an editable matrix from the view at a given path. The view's row and column subviews give
 * the axis entries, and the cell subview gives the cell type and the traceabilities that fill the
 * cells. A forest of the cell type's features is built next, to learn which axis definitions have
 * a usage to connect. Building it also fills a FeatureTreeBuilder with ids, circular references
 * and a registry, so the notes and the registry can be taken from it only afterwards. Any step
 * that fails ends the whole build with its error, and no partial matrix is returned.
 */
#include "plovik/tables/matrices/editable_matrix.hpp"

#include <array>
#include <unordered_set>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "plovik/api/engine_readers.hpp"
#include "plovik/tables/matrices/cell_type_probe.hpp"
#include "plovik/tables/matrices/matrix_notes.hpp"
#include "plovik/tables/matrices/matrix_view.hpp"
#include "plovik/tables/model/matrix_cell_kind.hpp"
#include "plovik/tables/model/model_services.hpp"
#include "plovik/tables/notes/element_mention.hpp"
#include "plovik/tables/notes/table_note.hpp"
#include "plovik/tables/views/view_lookup.hpp"
#include "plovik/tables/views/view_options.hpp"

namespace plovik::tables {

namespace {

// Every row element, then every column element, must be a definition: new
// traceabilities connect the usages that stand for them in the cell type.
TablesResult<void> check_axis_definitions(std::string_view axis, const std::vector<api::Element>& elements) {
  // The first element that fails ends the check, so the message names one element even when
  // several are not definitions. An empty axis passes.
  for (const auto& element : elements) {
    auto definition = api::isinstance_definition(element.get());
    if (!definition) return engine_failed(definition);
    if (*definition) continue;
    auto id = read_element_id_text(element);
    if (!id) return engine_failed(id);
    return std::unexpected(TablesError::Internal{fmt::format(
        "{} element {} is not a Definition; EditableMatrixView requires all axis elements to be Definitions", axis,
        *id)});
  }
  return {};
}

// The one Type the cell view exposes (its exposure as it stands).
TablesResult<api::Type> find_cell_type(const api::ViewUsage& cell_view, const std::string& view_label) {
  auto exposed = api::get_exposed_elements(cell_view.get());
  if (!exposed) return engine_failed(exposed);
  auto elements = api::collect_elements(exposed->get());
  if (!elements) return engine_failed(elements);
  // No exposed element and several exposed elements give the same error, told apart by the count
  // it carries. The call to front() below relies on this check.
  if (elements->size() != 1) return std::unexpected(TablesError::CellViewTypeCount{view_label, elements->size()});
  auto type = api::try_cast_type(elements->front().get());
  if (!type) return engine_failed(type);
  // The cast answers on two levels: a failed result is an engine error, while an empty optional
  // inside a good result means that the element is no Type.
  if (!*type) {
    return std::unexpected(
        TablesError::Internal{fmt::format("EditableMatrixView {} cellView exposed element is not a Type", view_label)});
  }
  return std::move(**type);
}

// One tree per feature of the cell type that can stand for an axis
// definition: no library features, no ends of its traceability usages, no
// traceability usages themselves.
TablesResult<std::vector<FeatureTreeNode>> build_feature_forest(const api::Type& cell_type,
                                                                FeatureTreeBuilder& builder) {
  auto listed = api::get_features(cell_type.get());
  if (!listed) return engine_failed(listed);
  auto features = api::collect_features(listed->get());
  if (!features) return engine_failed(features);
  // The end ids are taken from the complete feature list before the loop starts, so an end is
  // skipped wherever it stands in relation to its connection.
  auto ends = connection_end_ids(*features);
  if (!ends) return handed_on(ends);

  std::vector<FeatureTreeNode> forest;
  FeaturePathSet path;
  for (const auto& feature : *features) {
    auto outside = is_outside_stdlib(feature);
    if (!outside) return engine_failed(outside);
    if (!*outside) continue;
    auto id = read_element_id_text(feature);
    if (!id) return engine_failed(id);
    if (ends->contains(*id)) continue;
    auto kind = matrix_cell_kind(feature);
    if (!kind) return engine_failed(kind);
    if (*kind != MatrixCellKind::Other) continue;
    auto tree = collect_tree_children(feature, path, builder);
    if (!tree) return handed_on(tree);
    // An empty optional is not a failure. The feature simply adds no tree to the forest.
    if (*tree) forest.push_back(std::move(**tree));
  }
  return forest;
}

// Replaces the hint of every entry whose definition the forest does not
// represent exactly once.
void mark_unrepresented(std::vector<MatrixAxisEntry>& entries, const std::vector<FeatureTreeNode>& forest) {
  // An entry found exactly once keeps its hint. For the others the new text overwrites whatever
  // was there, including the hint make_axis_entry gives to elements without a name.
  for (auto& entry : entries) {
    DefinitionPath found = find_definition_path(forest, entry.id);
    if (std::holds_alternative<std::monostate>(found)) {
      entry.hint = fmt::format(
          "Definition {} has no corresponding Usage in the cell type — traceability links cannot be created for this "
          "item",
          entry.label);
    } else if (std::holds_alternative<SeveralDefinitionPaths>(found)) {
      entry.hint = fmt::format(
          "Definition {} is represented by more than one Usage in the cell type — traceability creation may be "
          "ambiguous",
          entry.label);
    }
  }
}

// Mentions destined for the matrix notes: missing becomes without_usage and repeated becomes
// several_usages in MatrixNoteInputs.
struct DefinitionLists {
  std::vector<ElementMention> missing;
  std::vector<ElementMention> repeated;
};

// The axis definitions no usage, or more than one, stands for; each id once.
DefinitionLists definition_lists(const FeatureTreeBuilder& builder,
                                 std::initializer_list<std::pair<const std::vector<MatrixAxisEntry>*,
                                                                 const std::vector<api::Element>*>> axes) {
  DefinitionLists lists;
  // Both sets live across the two axes. A definition that is a row as well as a column is
  // therefore mentioned once, at its row.
  std::unordered_set<std::string> missing_ids;
  std::unordered_set<std::string> repeated_ids;
  for (const auto& [entries, elements] : axes) {
    // Entry i was built from element i, so the shared index pairs a label with the element it came
    // from. The double bound keeps the access valid should the lengths differ.
    for (std::size_t i = 0; i < entries->size() && i < elements->size(); ++i) {
      const MatrixAxisEntry& entry = (*entries)[i];
      // A lambda, so that the Python class name is looked up only for entries that really go into
      // a list.
      auto mention = [&] {
        return ElementMention{entry.label, entry.full_name, python_class_name((*elements)[i].get())};
      };
      // The id enters the set only after the first test succeeds, and insert(...).second is true
      // only the first time, which keeps later duplicates out.
      if (builder.pending_definition_ids.contains(entry.id) && missing_ids.insert(entry.id).second) {
        lists.missing.push_back(mention());
      }
      if (builder.repeated_definition_ids.contains(entry.id) && repeated_ids.insert(entry.id).second) {
        lists.repeated.push_back(mention());
      }
    }
  }
  return lists;
}

// The first of the specialised matrix definitions the view specializes.
TablesResult<std::optional<MatrixKind>> read_matrix_kind(const api::ViewUsage& view, const ViewLibrary& library) {
  // The order decides when a view specializes several of these. A view that is both an allocation
  // and a requirement matrix is reported as Allocation, because that pair is tested first.
  const std::array<std::pair<const api::Element*, MatrixKind>, 3> kinds{
      std::pair{&library.ConnectionMatrixView, MatrixKind::Connection},
      std::pair{&library.AllocationMatrixView, MatrixKind::Allocation},
      std::pair{&library.RequirementMatrixView, MatrixKind::Derivation}};
  for (const auto& [definition, kind] : kinds) {
    auto found = specializes(api::as_type(view), definition->ref());
    if (!found) return engine_failed(found);
    if (*found) return std::optional<MatrixKind>(kind);
  }
  // Having none of the three kinds is a normal outcome, kept apart from an engine failure by the
  // empty optional.
  return std::optional<MatrixKind>();
}

// A representation set on the view wins; the default applies only when the view feature has no
// value. A failed lookup is returned and does not fall back to the default.
TablesResult<std::string> representation_of(const api::ViewUsage& view) {
  auto found = find_view_feature(view, "representation");
  if (!found) return handed_on(found);
  return found->value_or(std::string(default_representation()));
}

}  // namespace

TablesResult<EditableMatrix> populate_editable_matrix(const api::Model& model, const ViewLibrary& library,
                                                      std::string_view view_path, MatrixLoadProgress*) {
  auto found = find_view_by_path(model, view_path);
  if (!found) return engine_failed(found);
  if (!*found) return std::unexpected(TablesError::ViewNotFound{std::string(view_path)});
  // This refers into found, so found has to stay alive and unmoved for as long as view is used,
  // which is until the matrix kind is read.
  const api::ViewUsage& view = **found;
  auto label = view_label(view, view_path);
  if (!label) return handed_on(label);

  auto subviews = find_matrix_subviews(view, *label, library);
  if (!subviews) return handed_on(subviews);
  auto row_elements = collect_axis_elements(model, subviews->row_view);
  if (!row_elements) return handed_on(row_elements);
  auto column_elements = collect_axis_elements(model, subviews->column_view);
  if (!column_elements) return handed_on(column_elements);
  // The pairs hold pointers, so the element lists are not copied. Rows are checked first: with a
  // wrong element on each axis, the error names the row.
  for (auto [axis, elements] : {std::pair{"Row", &row_elements->elements}, std::pair{"Column", &column_elements->elements}}) {
    auto checked = check_axis_definitions(axis, *elements);
    if (!checked) return handed_on(checked);
  }

  auto direction = read_trace_direction(subviews->cell_view);
  if (!direction) return handed_on(direction);
  auto vertical = read_bool_option(subviews->column_view, "verticalColumnNames");
  if (!vertical) return handed_on(vertical);
  auto row_representation = representation_of(subviews->row_view);
  if (!row_representation) return handed_on(row_representation);
  auto column_representation = representation_of(subviews->column_view);
  if (!column_representation) return handed_on(column_representation);
  // The entries keep the order of the elements, which definition_lists later depends on.
  auto rows = build_axis_entries(row_elements->elements, *row_representation);
  if (!rows) return handed_on(rows);
  auto columns = build_axis_entries(column_elements->elements, *column_representation);
  if (!columns) return handed_on(columns);

  auto cell_type = find_cell_type(subviews->cell_view, *label);
  if (!cell_type) return handed_on(cell_type);
  auto cell_type_id = read_element_id_text(*cell_type);
  if (!cell_type_id) return engine_failed(cell_type_id);

  // Rows and columns share one set, since a feature of the cell type may stand for a definition on
  // either axis. The set is moved into the builder below and must not be read after that.
  std::unordered_set<std::string> axis_ids;
  for (const auto& entry : *rows) axis_ids.insert(entry.id);
  for (const auto& entry : *columns) axis_ids.insert(entry.id);
  auto include_references = read_bool_option(subviews->cell_view, "includeReferenceElements");
  if (!include_references) return handed_on(include_references);
  auto include_abstract = read_bool_option(subviews->cell_view, "includeAbstractElements");
  if (!include_abstract) return handed_on(include_abstract);
  FeatureTreeBuilder builder(std::move(axis_ids), FeatureTreeFlags{*include_references, *include_abstract, true});
  auto forest = build_feature_forest(*cell_type, builder);
  if (!forest) return handed_on(forest);
  // The hints have to be in place before the entries are copied into the note inputs and moved
  // into the result, or those would carry the old ones.
  mark_unrepresented(*rows, *forest);
  mark_unrepresented(*columns, *forest);

  auto cell_elements = collect_view_elements(model, subviews->cell_view, true);
  if (!cell_elements) return handed_on(cell_elements);
  auto show_weak = read_bool_option(subviews->cell_view, "showWeakTraceability");
  if (!show_weak) return handed_on(show_weak);
  auto ports_transparent = read_bool_option(subviews->cell_view, "portsAreTransparent");
  if (!ports_transparent) return handed_on(ports_transparent);
  auto links = build_trace_links(cell_elements->elements, *rows, *columns, *direction, *show_weak, *ports_transparent,
                                 nullptr);
  if (!links) return handed_on(links);
  AssembledCells assembled = assemble_matrix_cells(std::move(links->links), *direction);

  auto stdlib = api::get_lib(model.get());
  if (!stdlib) return engine_failed(stdlib);
  // The probe receives a pointer to this set, so it needs a named object that outlives the call.
  // When no exposed ids were collected the set is empty.
  const std::unordered_set<std::string> exposed_ids = cell_elements->exposed_ids.value_or(std::unordered_set<std::string>{});
  auto probe = probe_cell_types(subviews->cell_view, model, *stdlib, *cell_type_id, &exposed_ids);
  if (!probe) return handed_on(probe);

  // Must run after build_feature_forest, which is handed the builder whose pending and repeated
  // ids are read here.
  DefinitionLists definitions =
      definition_lists(builder, {{&*rows, &row_elements->elements}, {&*columns, &column_elements->elements}});
  auto kind = read_matrix_kind(view, library);
  if (!kind) return handed_on(kind);

  MatrixNoteInputs inputs;
  inputs.without_usage = std::move(definitions.missing);
  inputs.several_usages = std::move(definitions.repeated);
  inputs.circular_features = std::move(builder.circular_references);
  inputs.depth_limited_features = std::move(builder.depth_limited);
  inputs.namespace_filtered = probe->filtered_namespace;
  inputs.multi_connection_cells = std::move(assembled.multi_connection_cells);
  inputs.nonrequirement_derivation_cells = std::move(assembled.nonrequirement_derivation_cells);
  // Rows and columns are copied here because the originals are still needed for the matrix data
  // below.
  inputs.rows = *rows;
  inputs.columns = *columns;
  inputs.allowed_kinds = probe->allowed_kinds;
  inputs.filter_error_count = saturating_add(
      saturating_add(row_elements->filter_error_count, column_elements->filter_error_count),
      cell_elements->filter_error_count);
  inputs.editable = true;
  inputs.matrix_kind = *kind;

  EditableMatrix result;
  // The notes work on the copies held by inputs, so moving the rows and columns earlier in this
  // same braced list does not disturb them.
  result.matrix = MatrixData{std::move(*rows),        std::move(*columns), build_matrix_notes(std::move(inputs)),
                             std::move(assembled.cells), probe->allowed_kinds, *vertical,
                             *direction};
  result.element_registry = std::move(builder.element_registry);
  // Adds the cell type itself under its own id, replacing an entry the builder may have stored for
  // it. This has to come before the next statement, which moves the id away.
  result.element_registry.insert_or_assign(*cell_type_id, cell_type->ref());
  result.cell_type_id = std::move(*cell_type_id);
  // The forest can be given up now that both axes have been marked. Copies of the result share
  // this one context through the pointer.
  result.edit_context = std::make_shared<MatrixEditContext>(MatrixEditContext{std::move(*forest)});
  return result;
}

}  // namespace plovik::tables
