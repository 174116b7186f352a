#include "plovik/tables/views/view_library.hpp"

#include <initializer_list>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "plovik/api/engine_calls.hpp"
#include "plovik/api/engine_readers.hpp"
#include "plovik/api/python_objects.hpp"
#include "plovik/tables/model/engine_access.hpp"
#include "plovik/tables/model/model_services.hpp"

namespace plovik::tables {

namespace {

using api::EngineError;
using api::EngineResult;
using api::passed;
using api::mirrors::DocumentTier;

constexpr std::string_view table_package_name = "PlovikViews::TableViewDefinitions";
constexpr std::string_view matrix_package_name = "PlovikViews::MatrixViewDefinitions";

// The named members of a namespace, in order; absent when one is missing.
EngineResult<std::optional<std::vector<api::Element>>> read_members(api::BorrowedRef ns,
                                                                   std::initializer_list<const char*> names) {
  std::vector<api::Element> members;
  for (const char* name : names) {
    auto member = api::get_member_element(ns.get(), name);
    if (!member) return passed(member);
    if (!*member) return std::optional<std::vector<api::Element>>();
    members.push_back(std::move(**member));
  }
  return std::optional<std::vector<api::Element>>(std::move(members));
}

EngineResult<std::string> document_url_text(const api::Document& document) {
  auto url = api::get_url(document.get());
  if (!url) return passed(url);
  return api::py_str(url->get());
}

// The direct general types of a type, in heritage order. A general type the
// engine could not resolve (`view :>> x;` with no `x` to redefine) is None:
// it reaches nothing and is passed over, so that a model with such an error
// can still be listed; the exports' soundness gate reports it with its place.
EngineResult<std::vector<api::Type>> general_types(api::BorrowedRef type) {
  auto heritage = api::get_heritage(type.get());
  if (!heritage) return passed(heritage);
  auto elements = api::get_heritage_elements(heritage->get());
  if (!elements) return passed(elements);
  auto items = api::list_objects(elements->get());
  if (!items) return passed(items);
  std::vector<api::Type> types;
  types.reserve(items->size());
  for (const auto& item : *items) {
    if (item.get() == Py_None) continue;
    auto general = api::extract_type(item);
    if (!general) return std::unexpected(EngineError{std::move(general.error())});
    types.push_back(std::move(*general));
  }
  return types;
}

}  // namespace

EngineResult<std::optional<ViewLibrary>> resolve_view_library(const api::Model& model) {
  // The later of equal package names wins, up to the point where both are
  // known.
  auto packages = find_packages(model, {table_package_name, matrix_package_name});
  if (!packages) return passed(packages);
  auto& table_package = (*packages)[0];
  auto& matrix_package = (*packages)[1];
  if (!table_package || !matrix_package) return std::optional<ViewLibrary>();

  const std::optional<ViewLibrary> not_found;
  auto table = read_members(table_package->get(), {"TableView", "HierarchicalTableView"});
  if (!table) return passed(table);
  if (!*table) return not_found;
  auto& hierarchical_view = (**table)[1];

  std::optional<api::Element> hierarchical_column;
  auto hierarchical = api::try_cast_namespace(hierarchical_view.get());
  if (!hierarchical) return passed(hierarchical);
  if (*hierarchical) {
    auto column = api::get_member_element((*hierarchical)->get(), "hierarchicalColumn");
    if (!column) return passed(column);
    hierarchical_column = std::move(*column);
  }

  auto matrices = read_members(matrix_package->get(), {"MatrixView", "EditableMatrixView", "ConnectionMatrixView",
                                                         "AllocationMatrixView", "RequirementMatrixView"});
  if (!matrices) return passed(matrices);
  if (!*matrices) return not_found;
  auto matrix = api::extract_namespace((**matrices)[0]);
  if (!matrix) return std::unexpected(EngineError{std::move(matrix.error())});
  auto parts = read_members(matrix->get(), {"rowView", "columnView", "cellView"});
  if (!parts) return passed(parts);
  if (!*parts) return not_found;

  auto& t = **table;
  auto& m = **matrices;
  auto& p = **parts;
  ViewLibrary library{"",   std::move(t[0]), std::move(t[1]), std::move(m[0]),      std::move(m[1]),
                      std::move(m[2]), std::move(m[3]), std::move(m[4]), std::move(p[0]), std::move(p[1]),
                      std::move(p[2]), std::move(hierarchical_column)};
  auto document = api::get_document(library.TableView.get());
  if (!document) return passed(document);
  auto url = document_url_text(*document);
  if (!url) return passed(url);
  library.url = std::move(*url);
  return std::optional<ViewLibrary>(std::move(library));
}

EngineResult<bool> specializes(api::Borrowed<api::tags::Type> start, const api::ObjectRef& target) {
  // The references keep the visited objects alive, so their addresses stay
  // theirs for the whole walk.
  std::vector<api::ObjectRef> stack{api::ObjectRef::borrow(start.get())};
  std::vector<api::ObjectRef> expanded;
  std::unordered_set<PyObject*> visited;
  while (!stack.empty()) {
    api::ObjectRef current = std::move(stack.back());
    stack.pop_back();
    if (!visited.insert(current.get()).second) continue;
    auto generals = general_types(current.get());
    expanded.push_back(std::move(current));
    if (!generals) return passed(generals);
    for (auto& general : *generals) {
      if (general.get() == target.get()) return true;
      auto tier = document_tier_of(general);
      if (!tier) return passed(tier);
      if (*tier != DocumentTier::StandardLibrary) stack.push_back(std::move(general).into_ref());
    }
  }
  return false;
}

std::string_view view_type_words(ViewType type) {
  switch (type) {
    case ViewType::Table: return "table view";
    case ViewType::Matrix: return "matrix view";
    case ViewType::EditableMatrix: return "editable matrix view";
    case ViewType::HierarchicalTable: return "hierarchical table view";
    case ViewType::General: break;
  }
  return "general view";
}

EngineResult<ViewType> classify_view_kind(api::Borrowed<api::tags::Type> type, const ViewLibrary* library) {
  if (library == nullptr) return ViewType::General;
  const std::pair<const api::Element*, ViewType> kinds[] = {
      {&library->EditableMatrixView, ViewType::EditableMatrix},
      {&library->HierarchicalTableView, ViewType::HierarchicalTable},
      {&library->MatrixView, ViewType::Matrix},
      {&library->TableView, ViewType::Table},
  };
  for (const auto& [target, kind] : kinds) {
    auto holds = specializes(type, *target);
    if (!holds) return passed(holds);
    if (*holds) return kind;
  }
  return ViewType::General;
}

EngineResult<std::optional<ViewType>> classify_view(const api::ViewUsage& view, const ViewLibrary* library) {
  const std::optional<ViewType> not_listed;
  auto node = api::get_cst_node(view.get());
  if (!node) return passed(node);
  if (!*node) return not_listed;

  auto document = api::get_document(view.get());
  if (!document) return passed(document);
  auto tier = tier_of_document(*document);
  if (!tier) return passed(tier);
  if (*tier == DocumentTier::StandardLibrary) return not_listed;

  if (library != nullptr) {
    auto url = document_url_text(*document);
    if (!url) return passed(url);
    if (*url == library->url) return not_listed;
  }

  auto owner = api::get_owning_type(view.get());
  if (!owner) return passed(owner);
  if (*owner) {
    auto as_view = api::try_cast_view_usage((*owner)->get());
    if (!as_view) return passed(as_view);
    if (*as_view) return not_listed;
    auto as_definition = api::try_cast_view_definition((*owner)->get());
    if (!as_definition) return passed(as_definition);
    if (*as_definition) return not_listed;
  }

  auto kind = classify_view_kind(api::as_type(view), library);
  if (!kind) return passed(kind);
  return std::optional<ViewType>(*kind);
}

EngineResult<std::vector<ListedView>> list_user_views(const api::Model& model) {
  auto library = resolve_view_library(model);
  if (!library) return passed(library);
  const ViewLibrary* in_use = *library ? &**library : nullptr;
  auto views = api::list_view_usages(model.get());
  if (!views) return passed(views);
  std::vector<ListedView> listed;
  for (auto& view : *views) {
    auto kind = classify_view(view, in_use);
    if (!kind) return passed(kind);
    if (*kind) listed.push_back({std::move(view), **kind});
  }
  return listed;
}

EngineResult<std::optional<api::Element>> find_column_views_member(const ViewLibrary& library) {
  auto ns = api::try_cast_namespace(library.TableView.get());
  if (!ns) return passed(ns);
  if (!*ns) return std::optional<api::Element>();
  return api::get_member_element((*ns)->get(), "columnViews");
}

}  // namespace plovik::tables
