#include "plovik/tables/cell_eval.hpp"

namespace plovik::tables {

TablesResult<TableCell> evaluate_cell(const ChainRow*, const ColumnPlan& column, const api::Stdlib&,
                                      const api::Compiler&) {
  return make_not_applicable_cell(column);
}

std::vector<DocSegment> parse_doc_segments(std::string_view) { return {}; }

api::EngineResult<std::optional<NameRange>> name_source_range(const api::ObjectRef&, bool) {
  return std::optional<NameRange>();
}

std::vector<SourceLocation> name_range_locations(const std::optional<NameRange>&) { return {}; }

Editability decide_editability(const ColumnPlan&, const EditabilityInputs&) { return {}; }

api::EngineResult<bool> owner_differs(const std::vector<ResolvedStep>&, const api::ObjectRef&,
                                      const std::optional<api::Element>&) {
  return false;
}

std::string inherited_non_default_message() { return "Inherited non-default values cannot be edited"; }
std::string inherited_without_name_message() {
  return "Cannot edit an inherited constraint with no declared name (redefinition requires a name)";
}

api::EngineResult<ElementValue> evaluate_feature_value(const api::ObjectRef&, const api::Stdlib&,
                                                       const api::Compiler&) {
  return ElementValue{};
}

api::EngineResult<MultiplicityBounds> multiplicity_bounds(PyObject*) { return MultiplicityBounds{}; }

CellIssue invalid_multiplicity_message(std::int32_t lower, std::int32_t upper) {
  return CellIssue{CellIssue::Kind::InvalidMultiplicity, {}, lower, upper, {}};
}

api::EngineResult<InheritedMultiplicity> inherited_multiplicity(PyObject*, TypeWalk&) {
  return InheritedMultiplicity::Undeclared;
}

ValuesText values_text(PyObject*) { return {}; }

}  // namespace plovik::tables
