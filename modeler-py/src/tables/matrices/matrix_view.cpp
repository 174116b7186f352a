/*
 * Loads a matrix from a model by its view path. The entry point resolves the view library, checks
 * whether the view specializes the editable definition and hands over to the matching loader. The
 * read-only loader finds the row, column and cell child views, collects and filters the elements
 * each exposes, builds the axis entries, links the cell elements to them, and finally assembles
 * cells and notes. Each stage needs the results of the one before, and the first error ends the
 * load and is returned to the caller.
 */
#include "plovik/tables/matrices/matrix_view.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "plovik/api/engine_readers.hpp"
#include "plovik/tables/matrices/cell_type_probe.hpp"
#include "plovik/tables/matrices/matrix_notes.hpp"
#include "plovik/tables/model/model_services.hpp"
#include "plovik/tables/notes/table_note.hpp"
#include "plovik/tables/views/view_lookup.hpp"
#include "plovik/tables/views/view_options.hpp"

namespace plovik::tables {

namespace {

// Separates an engine failure from a search that worked but matched nothing; the latter becomes
// ViewNotFound carrying the requested path.
TablesResult<api::ViewUsage> find_matrix_view(const api::Model& model, std::string_view view_path) {
  auto found = find_view_by_path(model, view_path);
  if (!found) return engine_failed(found);
  if (!*found) return std::unexpected(TablesError(TablesError::ViewNotFound{std::string(view_path)}));
  return std::move(**found);
}

// The owned children of the matrix view, then its inherited view features.
TablesResult<std::vector<api::ObjectRef>> subview_candidates(const api::ViewUsage& view) {
  // Owned children go in first because slots are later filled by the first match, which lets a
  // view declared in the matrix itself take precedence over an inherited one.
  auto children = api::get_children(view.get());
  if (!children) return engine_failed(children);
  auto body = api::get_body_elements(children->get());
  if (!body) return engine_failed(body);
  auto candidates = api::list_objects(body->get());
  if (!candidates) return engine_failed(candidates);
  auto inherited_view = api::get_inherited_features(view.get());
  if (!inherited_view) return engine_failed(inherited_view);
  auto inherited = api::list_objects(inherited_view->get());
  if (!inherited) return engine_failed(inherited);
  for (const auto& feature : *inherited) {
    auto as_view = api::try_cast_view_usage(feature.get());
    if (!as_view) return engine_failed(as_view);
    // Inherited features are narrowed to view usages here, while owned children are added
    // unfiltered and sorted out by the caller.
    if (*as_view) candidates->push_back(std::move(**as_view).into_ref());
  }
  return std::move(*candidates);
}

// Whether a candidate qualifies as the child view the library's `member`
// stands for.
struct SubviewRole {
  // Borrowed from the library, so the library must outlive the role.
  const api::Element* member;
  std::optional<std::string> name;
};

// Specializing the library member is the first test, and an equal name is the fallback. The
// fallback needs a name on both sides, so an unnamed candidate never matches an unnamed member.
TablesResult<bool> qualifies(const std::optional<api::Type>& type, const std::optional<std::string>& name,
                             const SubviewRole& role) {
  if (type) {
    auto special = specializes(*type, *role.member);
    if (!special) return engine_failed(special);
    if (*special) return true;
  }
  return name && role.name && *name == *role.name;
}

}  // namespace

TablesResult<MatrixSubviews> find_matrix_subviews(const api::ViewUsage& matrix_view, std::string_view view_label,
                                                  const ViewLibrary& library) {
  auto candidates = subview_candidates(matrix_view);
  if (!candidates) return handed_on(candidates);
  std::array<SubviewRole, 3> roles{SubviewRole{&library.rowView, {}}, SubviewRole{&library.columnView, {}},
                                   SubviewRole{&library.cellView, {}}};
  for (auto& role : roles) {
    auto name = api::get_name(role.member->get());
    if (!name) return engine_failed(name);
    role.name = std::move(*name);
  }
  std::array<std::optional<api::ViewUsage>, 3> slots;
  // Holds object identities, so a view reached both as an owned child and as an inherited feature
  // is considered once. The raw pointers stay valid because the candidate list keeps its
  // references for the whole loop.
  std::vector<PyObject*> seen;
  for (const auto& candidate : *candidates) {
    if (!api::is_view_usage(candidate)) continue;
    if (std::ranges::find(seen, candidate.get()) != seen.end()) continue;
    seen.push_back(candidate.get());
    auto type = api::try_cast_type(candidate.get());
    if (!type) return engine_failed(type);
    std::array<bool, 3> specialized{};
    auto name = api::get_name(candidate.get());
    if (!name) return engine_failed(name);
    for (std::size_t i = 0; i < roles.size(); ++i) {
      auto fits = qualifies(*type, *name, roles[i]);
      if (!fits) return handed_on(fits);
      specialized[i] = *fits;
    }
    for (std::size_t i = 0; i < roles.size(); ++i) {
      // A candidate takes the first role it fits that is still open, then stops, so one view never
      // fills two slots. If it fits both rowView and cellView and the row slot is taken, it
      // becomes the cell view. A filled slot is never overwritten.
      if (specialized[i] && !slots[i]) {
        auto view = api::extract_view_usage(candidate);
        if (!view) return engine_failed(view);
        slots[i] = std::move(*view);
        break;
      }
    }
  }
  // Must keep the same order as the roles array, since the index of an empty slot selects the name
  // in the error. The returned struct relies on that order too.
  constexpr std::array<std::string_view, 3> kRoleNames{"rowView", "columnView", "cellView"};
  for (std::size_t i = 0; i < slots.size(); ++i) {
    if (!slots[i]) {
      return std::unexpected(
          TablesError(TablesError::Internal{fmt::format("MatrixView {} missing {} child", view_label, kRoleNames[i])}));
    }
  }
  return MatrixSubviews{std::move(*slots[0]), std::move(*slots[1]), std::move(*slots[2])};
}

// Works in three stages: expose elements according to the view's options, apply the view's own
// filters, then drop standard library elements. The number of filter errors travels with the
// result rather than failing the call.
TablesResult<AxisElements> collect_view_elements(const api::Model& model, const api::ViewUsage& view, bool with_ids) {
  auto include_abstract = read_bool_option(view, "includeAbstractElements");
  if (!include_abstract) return handed_on(include_abstract);
  auto include_references = read_bool_option(view, "includeReferenceElements");
  if (!include_references) return handed_on(include_references);
  auto expand = read_bool_option(view, "exposeFeaturesAndHeritage");
  if (!expand) return handed_on(expand);
  auto lib = api::get_lib(model.get());
  if (!lib) return engine_failed(lib);
  auto exposed = collect_exposed(view, ExposureOptions{*include_references, *include_abstract, *expand});
  if (!exposed) return engine_failed(exposed);
  AxisElements result;
  // The ids are recorded before filtering, so they include elements that the filters later remove.
  // The set is created even when nothing is exposed, which keeps "empty" apart from "not
  // requested".
  if (with_ids) {
    result.exposed_ids.emplace();
    for (const auto& element : *exposed) {
      auto id = api::get_element_id(element.get());
      if (!id) return engine_failed(id);
      result.exposed_ids->insert(element_id_text(*id));
    }
  }
  auto filtered = apply_view_filters(view, std::move(*exposed), *lib);
  if (!filtered) return engine_failed(filtered);
  // Only a successful check that answers yes removes an element; one whose check fails is kept.
  std::erase_if(filtered->kept, [](const api::Element& element) {
    auto in_stdlib = is_stdlib_element(element);
    return in_stdlib && *in_stdlib;
  });
  result.elements = std::move(filtered->kept);
  result.filter_error_count = filtered->error_count;
  return result;
}

TablesResult<TraceDirection> read_trace_direction(const api::ViewUsage& cell_view) {
  auto direction = find_view_feature(cell_view, "direction");
  if (!direction) return handed_on(direction);
  return trace_direction_from_option(*direction);
}

// Runs in three progress phases: collecting the views' elements, building links and assembling
// cells. The progress pointer may be null, as the plain model loader passes it.
TablesResult<MatrixData> populate_readonly_matrix(const api::Model& model, const ViewLibrary& library,
                                                  std::string_view view_path, MatrixLoadProgress* progress) {
  start_progress_phase(progress, 1, 3);
  auto view = find_matrix_view(model, view_path);
  if (!view) return handed_on(view);
  auto label = view_label(*view, view_path);
  if (!label) return handed_on(label);
  auto subviews = find_matrix_subviews(*view, *label, library);
  if (!subviews) return handed_on(subviews);

  auto row_elements = collect_axis_elements(model, subviews->row_view);
  if (!row_elements) return handed_on(row_elements);
  // The first phase was announced with 3 steps, one each for rows, columns and cells. A step can
  // return an error, which stops the load at that point.
  if (auto step = progress_step(progress); !step) return handed_on(step);
  auto column_elements = collect_axis_elements(model, subviews->column_view);
  if (!column_elements) return handed_on(column_elements);
  if (auto step = progress_step(progress); !step) return handed_on(step);
  auto direction = read_trace_direction(subviews->cell_view);
  if (!direction) return handed_on(direction);
  auto vertical = read_bool_option(subviews->column_view, "verticalColumnNames");
  if (!vertical) return handed_on(vertical);
  auto row_representation = find_view_feature(subviews->row_view, "representation");
  if (!row_representation) return handed_on(row_representation);
  auto column_representation = find_view_feature(subviews->column_view, "representation");
  if (!column_representation) return handed_on(column_representation);
  // An axis without a representation feature uses the default one. Rows and columns are read
  // separately, so they may differ.
  auto rows = build_axis_entries(row_elements->elements,
                                 row_representation->value_or(std::string(default_representation())));
  if (!rows) return handed_on(rows);
  auto columns = build_axis_entries(column_elements->elements,
                                    column_representation->value_or(std::string(default_representation())));
  if (!columns) return handed_on(columns);

  // The cell view goes through the same collection as the axes, but its elements become links
  // instead of axis entries, so both axes have to be built first.
  auto cell_elements = collect_axis_elements(model, subviews->cell_view);
  if (!cell_elements) return handed_on(cell_elements);
  if (auto step = progress_step(progress); !step) return handed_on(step);
  auto show_weak = read_bool_option(subviews->cell_view, "showWeakTraceability");
  if (!show_weak) return handed_on(show_weak);
  auto ports_transparent = read_bool_option(subviews->cell_view, "portsAreTransparent");
  if (!ports_transparent) return handed_on(ports_transparent);

  // The second phase is sized by the number of cell elements, which is known only after they have
  // been collected and filtered.
  start_progress_phase(progress, 2, cell_elements->elements.size());
  auto links = build_trace_links(cell_elements->elements, *rows, *columns, *direction, *show_weak,
                                 *ports_transparent, progress);
  if (!links) return handed_on(links);
  start_progress_phase(progress, 3, 0);
  auto assembled = assemble_matrix_cells(std::move(links->links), *direction);

  auto lib = api::get_lib(model.get());
  if (!lib) return engine_failed(lib);
  auto probe = probe_cell_types(subviews->cell_view, model, *lib, std::nullopt, nullptr);
  if (!probe) return handed_on(probe);

  MatrixNoteInputs inputs;
  inputs.multi_connection_cells = std::move(assembled.multi_connection_cells);
  inputs.nonrequirement_derivation_cells = std::move(assembled.nonrequirement_derivation_cells);
  // Both axes are copied because the notes need their labels while the returned matrix still takes
  // the originals at the end.
  inputs.rows = *rows;
  inputs.columns = *columns;
  inputs.allowed_kinds = probe->allowed_kinds;
  // Filter errors from all three views are added into one number, so a problem in any of them
  // leads to the same single note.
  inputs.filter_error_count =
      saturating_add(saturating_add(row_elements->filter_error_count, column_elements->filter_error_count),
                     cell_elements->filter_error_count);
  auto notes = build_matrix_notes(std::move(inputs));
  return MatrixData{std::move(*rows),        std::move(*columns), std::move(notes), std::move(assembled.cells),
                    probe->allowed_kinds,    *vertical,           *direction};
}

// The view is looked up here just to decide which loader applies; the loader receives the path
// rather than the view. A missing library is an internal error, since without it the editable test
// has nothing to compare with.
TablesResult<MatrixOutcome> populate_matrix(const api::Model& model, std::string_view view_path,
                                            MatrixLoadProgress* progress) {
  auto library = resolve_view_library(model);
  if (!library) return engine_failed(library);
  if (!*library) {
    return std::unexpected(TablesError(TablesError::Internal{"PlovikViews standard library not found"}));
  }
  auto view = find_matrix_view(model, view_path);
  if (!view) return handed_on(view);
  auto editable = specializes(api::as_type(*view), (*library)->EditableMatrixView);
  if (!editable) return engine_failed(editable);
  if (*editable) {
    auto matrix = populate_editable_matrix(model, **library, view_path, progress);
    if (!matrix) return handed_on(matrix);
    return MatrixOutcome(std::move(*matrix));
  }
  auto matrix = populate_readonly_matrix(model, **library, view_path, progress);
  if (!matrix) return handed_on(matrix);
  return MatrixOutcome(std::move(*matrix));
}

TablesResult<MatrixData> load_matrix_from_model(const api::Model& model, std::string_view view_path) {
  auto outcome = populate_matrix(model, view_path, nullptr);
  if (!outcome) return handed_on(outcome);
  // For an editable matrix only the matrix data is passed on and the rest of the outcome is
  // discarded, so callers get one type for both kinds.
  if (auto* editable = std::get_if<EditableMatrix>(&*outcome)) return std::move(editable->matrix);
  return std::move(std::get<MatrixData>(*outcome));
}

}  // namespace plovik::tables
