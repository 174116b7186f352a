#include "plovik/tables/tree_helpers.hpp"

#include <unordered_set>
#include <utility>

#include "plovik/api/engine_calls.hpp"
#include "plovik/api/engine_readers.hpp"
#include "plovik/tables/attribute_reads.hpp"
#include "plovik/tables/engine_access.hpp"
#include "plovik/tables/model_services.hpp"
#include "plovik/tables/session_state.hpp"
#include "plovik/tables/view_library.hpp"

namespace plovik::tables {

api::EngineResult<bool> is_project_element(const api::ObjectRef& element) {
  auto tier = document_tier_of(element);
  if (!tier) return passed(tier);
  return *tier == api::mirrors::DocumentTier::Project;
}

api::EngineResult<MatrixCellKind> matrix_cell_kind(const api::ObjectRef& element) {
  auto allocation = engine_isinstance(api::allocation_usage_cell(), element.get());
  if (!allocation) return passed(allocation);
  if (*allocation) return MatrixCellKind::Allocation;
  auto connection = engine_isinstance(api::connection_usage_cell(), element.get());
  if (!connection) return passed(connection);
  return *connection ? MatrixCellKind::Connection : MatrixCellKind::Other;
}

namespace {

// The UTF-8 of a new text reference, `fallback` when there is none (its
// error is cleared).
std::string text_or(api::ObjectRef text, const char* fallback) {
  if (text) {
    Py_ssize_t size = 0;
    if (const char* utf8 = PyUnicode_AsUTF8AndSize(text.get(), &size); utf8 != nullptr) {
      return std::string(utf8, static_cast<std::size_t>(size));
    }
  }
  PyErr_Clear();
  return fallback;
}

}  // namespace

std::string python_class_name(PyObject* object) {
  return text_or(api::ObjectRef::steal(PyType_GetName(Py_TYPE(object))), "Element");
}

std::string python_type_text(PyObject* object) {
  return text_or(api::ObjectRef::steal(PyObject_Str(reinterpret_cast<PyObject*>(Py_TYPE(object)))), "<unknown>");
}

api::EngineResult<ElementMention> element_mention(const api::ObjectRef& element) {
  ElementMention mention;
  auto qualified = api::get_qualified_name(element.get());
  if (!qualified) return passed(qualified);
  if (*qualified) {
    auto text = api::py_str((*qualified)->get());
    if (!text) return passed(text);
    mention.qualified_name = std::move(*text);
  }
  auto name = api::get_name(element.get());
  if (!name) return passed(name);
  if (*name) {
    mention.label = std::move(**name);
  } else {
    std::size_t last = mention.qualified_name.rfind("::");
    mention.label = last == std::string::npos ? mention.qualified_name : mention.qualified_name.substr(last + 2);
  }
  mention.class_name = python_class_name(element.get());
  return mention;
}

api::EngineResult<std::vector<std::string>> weak_end_ids(const api::ObjectRef& object) {
  std::vector<std::string> ids;
  auto feature = api::try_cast_feature(object.get());
  if (!feature) return passed(feature);
  if (!*feature) return ids;
  auto owner = api::get_owning_type((*feature)->get());
  if (!owner) return passed(owner);
  std::optional<api::Type> current = std::move(*owner);
  std::unordered_set<std::string> seen;
  while (current) {
    auto id = read_element_id_text(*current);
    if (!id) return passed(id);
    if (!seen.insert(*id).second) break;
    ids.push_back(std::move(*id));
    auto as_feature = api::try_cast_feature(current->get());
    if (!as_feature) return passed(as_feature);
    if (!*as_feature) break;
    auto next = api::get_owning_type((*as_feature)->get());
    if (!next) return passed(next);
    current = std::move(*next);
  }
  return ids;
}

TablesResult<std::optional<api::Namespace>> find_virtual_test_namespace(const api::Model& model) {
  auto packages = api::list_packages(model.get());
  if (!packages) return std::unexpected(TablesError::from_engine(packages.error()));
  for (const auto& package : *packages) {
    auto name = api::get_declared_name(package.get());
    if (!name || !*name || **name != kVirtualTestNamespaceName) continue;
    auto ns = api::extract_namespace(package);
    if (!ns) return std::unexpected(TablesError::from_engine(ns.error()));
    return std::optional<api::Namespace>(std::move(*ns));
  }
  return std::optional<api::Namespace>();
}

}  // namespace plovik::tables
