// Whether a cell may be edited: the read-only reasons in the order they are
// tested, and the owner check that tells an inherited element.
#include <string_view>

#include "plovik/api/engine_readers.hpp"
#include "plovik/tables/cells/cell_eval.hpp"
#include "plovik/tables/model/engine_access.hpp"
#include "plovik/tables/model/model_services.hpp"

namespace plovik::tables {

namespace {

constexpr std::string_view kSeveralMatches =
    "The model has more than one match here; only the first is shown, so this cell is read-only";
constexpr std::string_view kSeveralElements = "This cell shows several elements at once and cannot be edited";
constexpr std::string_view kOnlyAttributeValues = "Only attribute values can be edited";
constexpr std::string_view kThroughInherited =
    "This cell is reached through an inherited feature and editing it would change the base element — navigate "
    "from the owning element instead";
constexpr std::string_view kInheritedNonDefault = "Inherited non-default values cannot be edited";
constexpr std::string_view kInheritedWithoutName =
    "Cannot edit an inherited constraint with no declared name (redefinition requires a name)";
constexpr std::string_view kUnsupportedType =
    "Editing multiple values requires the attribute to be explicitly typed by a single enumeration, Integer, or "
    "Rational type.";
constexpr std::string_view kQuantity = "This is a quantity value and does not support editing.";
constexpr std::string_view kNonConforming =
    "Some values do not conform to the attribute's type. Resolve in model to enable editing.";

Editability read_only(std::string_view reason, bool flagged) { return {false, flagged, std::string(reason)}; }

// The last steps whose elements can be inherited by the row's element.
bool reaches_owned_features(const ResolvedStep& step) {
  switch (step.family) {
    case StepFamily::Usage:
      return step.mode != StepMode::Fan;
    case StepFamily::NamedUsage:
    case StepFamily::RequirementConstraints:
      return true;
    default:
      return false;
  }
}

}  // namespace

Editability decide_editability(const ColumnPlan& column, const EditabilityInputs& inputs) {
  if (inputs.several_matches) return read_only(kSeveralMatches, true);
  if (!is_editable_column(column)) return read_only(kNotEditableInView, false);
  if (!inputs.single) return read_only(kSeveralElements, true);
  if (!inputs.editable_kind) {
    return read_only(column.representation == ColRep::featureValue ? kOnlyAttributeValues : kNotEditableInView, false);
  }
  if (inputs.through_inherited) return read_only(kThroughInherited, true);
  if (inputs.inherited_non_default) return read_only(kInheritedNonDefault, true);
  if (inputs.inherited_without_name) return read_only(kInheritedWithoutName, true);
  switch (inputs.conformance) {
    case MultiValueConformance::UnsupportedType:
      return read_only(kUnsupportedType, true);
    case MultiValueConformance::NonConforming:
      return read_only(kNonConforming, true);
    case MultiValueConformance::Conforming:
      break;
  }
  if (inputs.quantity) return read_only(kQuantity, false);
  return Editability{true, false, std::nullopt};
}

api::EngineResult<bool> owner_differs(const std::vector<ResolvedStep>& steps, const api::ObjectRef& element,
                                      const std::optional<api::Element>& context) {
  if (steps.empty() || !reaches_owned_features(steps.back()) || !context) return false;
  return is_inherited_from(element, *context);
}

std::string inherited_non_default_message() { return std::string(kInheritedNonDefault); }
std::string inherited_without_name_message() { return std::string(kInheritedWithoutName); }

}  // namespace plovik::tables
