// The view library `PlovikViews` as found in one loaded model, the heritage
// test of the tables code, and the classification of the model's view usages
// into the kinds of grid view a user can declare with the library.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "plovik/api/engine_classes.hpp"
#include "plovik/api/engine_enums.hpp"
#include "plovik/tables/views/view_type.hpp"

namespace plovik::tables {


// The resolved library of one model: handles to the members the tables code
// reads. Resolved afresh by every operation that needs it; never cached.
// Field names are the library's own member names.
struct ViewLibrary {
  // The text of the URL of the document declaring `TableView`: views declared
  // there belong to the library, not to the user.
  std::string url;
  api::Element TableView;
  api::Element HierarchicalTableView;
  api::Element MatrixView;
  api::Element EditableMatrixView;
  api::Element ConnectionMatrixView;
  api::Element AllocationMatrixView;
  api::Element RequirementMatrixView;
  api::Element rowView;
  api::Element columnView;
  api::Element cellView;
  // Empty when `HierarchicalTableView` is no namespace or has no such member.
  std::optional<api::Element> hierarchicalColumn;
};

// Finds the library's two definition packages among the model's packages
// (a later package of the same name replaces an earlier one; the scan stops
// once both are found) and reads their members. Absent when a package or a
// required member is missing.
api::EngineResult<std::optional<ViewLibrary>> resolve_view_library(const api::Model& model);

// Whether `target` (compared by identity) is among the general types reached
// from `start` through heritage, depth first. General types in
// standard-library documents are compared but never expanded; each type is
// expanded once, so cycles end. The start itself is not compared.
api::EngineResult<bool> specializes(api::Borrowed<api::tags::Type> start, const api::ObjectRef& target);
inline api::EngineResult<bool> specializes(const api::Type& start, const api::ObjectRef& target) {
  return specializes(api::as_type(start), target);
}

// The kind of a type: the first of EditableMatrixView, HierarchicalTableView,
// MatrixView, TableView it specializes; General without a library or match.
api::EngineResult<ViewType> classify_view_kind(api::Borrowed<api::tags::Type> type, const ViewLibrary* library);

// The kind of a view usage when it is a user view to be listed; absent when
// it is not (no syntax node, a standard-library document, the library's own
// document, or nested in another view or view definition).
api::EngineResult<std::optional<ViewType>> classify_view(const api::ViewUsage& view, const ViewLibrary* library);

// One user view of a listing.
struct ListedView {
  api::ViewUsage view;
  ViewType type;
};

// The user views of a model, in the engine's order: every view usage that
// `classify_view` lists, with its kind (all General when the model lacks the
// library). The first engine error ends the listing.
api::EngineResult<std::vector<ListedView>> list_user_views(const api::Model& model);

// The member `columnViews` of the library's `TableView`; absent when
// `TableView` is no namespace or has no such member.
api::EngineResult<std::optional<api::Element>> find_column_views_member(const ViewLibrary& library);

}  // namespace plovik::tables
