// From a view's path text to the elements it shows: finding the view usage,
// collecting the elements its `expose` clauses name (optionally widened
// through the features and general types of every exposed type), and keeping
// those that pass its `filter` conditions. Everything runs with the GIL held
// and keeps nothing between calls.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plovik/api/engine_classes.hpp"
#include "plovik/tables/tables_error.hpp"
#include "plovik/tables/views/view_library.hpp"
#include "plovik/tables/views/view_type.hpp"

namespace plovik::tables {

// The first view usage of the model (in the engine's order) whose path text
// equals `path` byte for byte; absent when none does. A view whose path
// cannot be read ends the search with that error.
api::EngineResult<std::optional<api::ViewUsage>> find_view_by_path(const api::Model& model, std::string_view path);

// The view's qualified name for messages; the path asked for when it has
// none.
TablesResult<std::string> view_label(const api::ViewUsage& view, std::string_view view_path);

// A view's kind, and its label for messages (`view_label`).
struct KindOfView {
  ViewType kind;
  std::string label;
};

// The kind of the view at `view_path` when a flat table export may draw it:
// a table view, a general view (read by its members) or a hierarchical one
// (drawn from what it exposes, and the caller tells its user so). A matrix
// view or an editable one, which the flat renderer would draw as a table of
// something else, fails with ViewKindMismatch naming the view. None when no
// view has that path (the renderer then tells so).
TablesResult<std::optional<KindOfView>> check_flat_table_kind(const api::Model& model, const ViewLibrary& library,
                                                              std::string_view view_path);

// What a view's exposure keeps, from the view's own options.
struct ExposureOptions {
  bool include_references = false;  // includeReferenceElements
  bool include_abstract = false;    // includeAbstractElements
  bool expand = false;              // exposeFeaturesAndHeritage
};

// The elements the view exposes. References and abstract types are dropped
// unless the options keep them (an unreadable flag keeps the element).
// Without expansion the engine's order and duplicates stay; with it the
// result is each exposed type followed, depth first, by the general types
// and feature targets reached from it, each element once, and exposed
// elements that are no types are left out.
api::EngineResult<std::vector<api::Element>> collect_exposed(const api::ViewUsage& view, ExposureOptions options);

// The result of filtering: the elements that passed every condition, each
// once, in input order, and the number of elements whose evaluation failed
// (saturating).
struct FilterOutcome {
  std::vector<api::Element> kept;
  std::uint32_t error_count = 0;
};

// Keeps the candidates for which every filter condition of the view holds
// (evaluated in declaration order, stopping at the first false or failing
// one). A failing evaluation drops and counts the element and is reported
// at WARN; it never ends the call. Without conditions the candidates are
// returned as given.
api::EngineResult<FilterOutcome> apply_view_filters(const api::ViewUsage& view, std::vector<api::Element> candidates,
                                                    const api::Stdlib& stdlib);

// Whether an element of the engine class `class_name` would pass the view's
// filter: a temporary element of the class is added to `scratch`, filtered
// and removed again. When the filter cannot be evaluated at all the answer is
// true, with a warning.
api::EngineResult<bool> probe_type_against_filter(const api::Namespace& scratch, const api::ViewUsage& view,
                                                  std::string_view class_name, const api::Stdlib& stdlib);

// Whether one temporary element of class `class_name` passes the view's
// filter conditions; an element that does not is reported at INFO.
api::EngineResult<bool> filter_probe_element(const api::ViewUsage& view, const api::Element& element,
                                             const api::Stdlib& stdlib, std::string_view class_name);

}  // namespace plovik::tables
