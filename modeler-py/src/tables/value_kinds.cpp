#include "plovik/tables/value_kinds.hpp"

#include "plovik/tables/model_services.hpp"

namespace plovik::tables {

std::optional<ScalarTypeName> scalar_type_name(std::string_view) { return std::nullopt; }

api::EngineResult<bool> TypeWalk::enter(PyObject* element) {
  auto id = read_element_id_text(api::ObjectRef::borrow(element));
  if (!id) return passed(id);
  bool fresh = entered_.insert(std::move(*id)).second;
  return fresh && entered_.size() <= kLimit;
}

api::EngineResult<bool> is_boolean_feature(PyObject*) { return false; }
api::EngineResult<bool> has_explicit_typing(PyObject*, TypeWalk&) { return false; }
api::EngineResult<std::optional<NumericKind>> numeric_kind_from_typing(PyObject*, TypeWalk&) { return std::nullopt; }
api::EngineResult<ValueInputKind> numeric_value_kind(PyObject*) { return ValueInputKind::Untyped; }
api::EngineResult<void> collect_enumeration_types(PyObject*, TypeWalk&, std::vector<api::EnumerationDefinition>&) {
  return {};
}
api::EngineResult<void> collect_scalar_kinds(PyObject*, TypeWalk&, std::set<ScalarKind>&) { return {}; }
api::EngineResult<bool> values_are_enumeration_literals(PyObject*, std::span<const api::ObjectRef>) { return false; }
api::EngineResult<MultiValueConformance> multi_value_conformance(PyObject*, PyObject*) {
  return MultiValueConformance::Conforming;
}
bool all_integer_values(std::span<const api::ObjectRef>) { return false; }
bool all_numeric_values(std::span<const api::ObjectRef>) { return false; }

}  // namespace plovik::tables
