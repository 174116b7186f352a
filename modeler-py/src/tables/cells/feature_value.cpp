// The value of an attribute shown in a `featureValue` cell: its text through
// the render's compiler (three ways, the first that gives a value decides),
// with the multiplicity, choices, input kind, conformance and quantity facts
// that editing the value needs.
#include <limits>
#include <string>
#include <utility>

#include "plovik/api/engine_calls.hpp"
#include "plovik/api/engine_readers.hpp"
#include "plovik/api/python_objects.hpp"
#include "plovik/tables/cells/cell_eval.hpp"
#include "plovik/tables/cells/labels.hpp"
#include "plovik/tables/model/attribute_reads.hpp"
#include "plovik/tables/model/engine_access.hpp"

namespace plovik::tables {

namespace {

// Narrows a bound to the 32-bit fields of a CellIssue. An upper bound of 5000000000 would not fit,
// so the issue shows 2147483647 instead of a wrapped number.
std::int32_t clamp_bound(std::int64_t value) {
  if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max()) {
    return std::numeric_limits<std::int32_t>::max();
  }
  return static_cast<std::int32_t>(value);
}

// The upper bound is inclusive and may be absent, which means unbounded. So 0..* and 1..2 allow
// several values, while 0..1 and 1..1 do not.
bool allows_several(const MultiplicityBounds& bounds) { return !bounds.upper || *bounds.upper >= 2; }

// The declared multiplicity of a feature when it has cached bounds.
api::EngineResult<std::optional<MultiplicityBounds>> declared_bounds(api::BorrowedRef feature) {
  // An empty optional means that nothing usable is declared, either because there is no range or
  // because its bounds are not cached. Callers then turn to the general features, so this case
  // must stay distinct from an error, which ends the evaluation.
  auto range = api::get_declared_multiplicity(feature.get());
  if (!range) return passed(range);
  if (!*range) return std::optional<MultiplicityBounds>();
  auto cached = api::get_bool_attribute((*range)->get(), "has_cached_bounds");
  if (!cached) return passed(cached);
  if (!*cached) return std::optional<MultiplicityBounds>();
  auto bounds = multiplicity_bounds((*range)->get());
  if (!bounds) return passed(bounds);
  return std::optional<MultiplicityBounds>(std::move(*bounds));
}

// Parallel lists: labels[i] is the short name shown for the choice and values[i] the text that
// identifies it. Both must grow together.
struct Choices {
  std::vector<std::string> labels;
  std::vector<std::string> values;
};

// The named literals of the feature's enumerations outside the standard
// library, in order.
api::EngineResult<Choices> enumeration_choices(api::BorrowedRef feature) {
  Choices choices;
  TypeWalk walk;
  std::vector<api::EnumerationDefinition> enumerations;
  auto collected = collect_enumeration_types(feature, walk, enumerations);
  if (!collected) return passed(collected);
  for (const auto& enumeration : enumerations) {
    auto values = api::get_attribute(enumeration.get(), "enumerated_values");
    if (!values) return passed(values);
    auto iterator = api::downcast_lazy_iterator(values->get());
    // The downcast reports its own error type, so it is wrapped here rather than handed on with
    // passed().
    if (!iterator) return std::unexpected(api::EngineError{std::move(iterator.error())});
    auto literals = api::collect_objects(iterator->get(), &api::enumeration_usage_cell());
    if (!literals) return passed(literals);
    for (const auto& literal : *literals) {
      auto name = api::get_name(literal.get());
      if (!name) return passed(name);
      // A literal without a name is skipped before either list is touched, which keeps the two
      // lists aligned.
      if (!*name) continue;
      auto qualified = api::get_qualified_name(literal.get());
      if (!qualified) return passed(qualified);
      // This has to be a copy, because the name itself is moved into the labels below. It stays as
      // the value when the literal has no qualified name.
      std::string value = **name;
      if (*qualified) {
        auto text = api::py_str((*qualified)->get());
        if (!text) return passed(text);
        value = std::move(*text);
      }
      choices.labels.push_back(std::move(**name));
      choices.values.push_back(std::move(value));
    }
  }
  return choices;
}

// Outcome of the evaluation attempts. An unset text with a count of 0 means that no attempt gave a
// value to show. The count is later compared with the multiplicity, so it must be the number of
// values, not of characters or attempts.
struct EvaluatedText {
  std::optional<std::string> text;
  std::size_t count = 0;
  bool quantity = false;
  MultiValueConformance conformance = MultiValueConformance::Conforming;
};

void take_values(EvaluatedText& into, api::BorrowedRef value) {
  ValuesText shown = values_text(value);
  into.count = shown.count;
  // An empty list leaves the text unset, so the cell reports no value rather than an empty one.
  if (shown.count > 0) into.text = std::move(shown.text);
}

// The value expression evaluated as text, untyped, and with the quantities
// evaluation, in this order; a failing attempt is passed over.
api::EngineResult<EvaluatedText> evaluate_value(api::BorrowedRef feature, const api::Expression& expression,
                                                const api::Stdlib& stdlib, const api::Compiler& compiler) {
  EvaluatedText result;
  auto as_text = api::evaluate_expression(compiler.get(), expression.get(), api::ValueShape::Text);
  // Both an error and a missing value lead on to the next attempt. A text result counts as one
  // value and keeps the default Conforming, since there is no list to check.
  if (as_text && as_text->value) {
    result.text = std::get<std::string>(std::move(*as_text->value));
    result.count = 1;
    return result;
  }
  auto untyped = api::evaluate_expression(compiler.get(), expression.get(), api::ValueShape::Object);
  if (untyped && untyped->value) {
    const auto& value = std::get<api::ObjectRef>(*untyped->value);
    take_values(result, value.get());
    // Once the untyped attempt has given a value, it decides the result, even if that value is an
    // empty list. An engine error in the conformance check is returned to the caller, unlike an
    // error in the attempt itself.
    auto conformance = multi_value_conformance(feature, value.get());
    if (!conformance) return passed(conformance);
    result.conformance = *conformance;
    return result;
  }
  auto quantity = api::compiler_evaluate(compiler.get(), expression.get(), stdlib.get());
  if (quantity && quantity->value) {
    take_values(result, quantity->value->get());
    // Set for the third attempt alone, so the flag tells that the shown text came from the
    // quantities evaluation. If this attempt fails too, the result is returned with no text and a
    // count of 0.
    result.quantity = true;
  }
  return result;
}

bool holds_invalid_multiplicity(const std::vector<CellIssue>& issues) {
  for (const auto& issue : issues) {
    if (issue.kind == CellIssue::Kind::InvalidMultiplicity) return true;
  }
  return false;
}

}  // namespace

api::EngineResult<ElementValue> evaluate_feature_value(const api::ObjectRef& element, const api::Stdlib& stdlib,
                                                       const api::Compiler& compiler) {
  ElementValue result;
  auto feature = api::try_cast_feature(element.get());
  if (!feature) return passed(feature);
  // An element that is not a feature gives a default ElementValue, not an error.
  if (!*feature) return result;
  PyObject* target = (*feature)->get();
  auto attribute = api::try_cast_attribute_usage(element.get());
  if (!attribute) return passed(attribute);
  result.editable_kind = attribute->has_value();

  auto feature_value = api::get_feature_value(target);
  if (!feature_value) return passed(feature_value);
  if (*feature_value) {
    auto is_default = api::get_is_default((*feature_value)->get());
    if (!is_default) return passed(is_default);
    // True when a feature value exists and is not marked as default. Without a feature value the
    // field keeps its initial state.
    result.non_default = !*is_default;
  }

  auto bounds = declared_bounds(target);
  if (!bounds) return passed(bounds);
  if (*bounds) {
    result.multiple_allowed = allows_several(**bounds);
    // Takes over an invalid multiplicity found while the bounds were read. The check for multiple
    // values further down depends on these issues being in place.
    result.issues = std::move((*bounds)->issues);
  } else {
    TypeWalk walk;
    auto inherited = inherited_multiplicity(target, walk);
    if (!inherited) return passed(inherited);
    // A declaration on the feature itself takes precedence, so the generals are asked just when it
    // has none. Both Single and Undeclared disallow several values here.
    result.multiple_allowed = *inherited == InheritedMultiplicity::Multiple;
  }

  auto choices = enumeration_choices(target);
  if (!choices) return passed(choices);
  // The editing facts are settled in a fixed order: enumeration literals, then boolean, then
  // numeric kind. A feature with enumeration choices is therefore never tested for the other two.
  if (!choices->labels.empty()) {
    result.choice_labels = std::move(choices->labels);
    result.choice_values = std::move(choices->values);
  } else {
    auto boolean = is_boolean_feature(target);
    if (!boolean) return passed(boolean);
    if (*boolean) {
      result.choice_labels = std::vector<std::string>{"true", "false"};
      result.input_kind = ValueInputKind::Boolean;
    } else {
      auto kind = numeric_value_kind(target);
      if (!kind) return passed(kind);
      result.input_kind = *kind;
    }
  }

  auto expression = api::get_feature_value_expression(target);
  if (!expression) return passed(expression);
  // A feature without a value expression still returns its multiplicity, choices and input kind,
  // which are needed to enter a first value.
  if (!*expression) return result;
  auto evaluated = evaluate_value(target, **expression, stdlib, compiler);
  if (!evaluated) return passed(evaluated);
  result.conformance = evaluated->conformance;
  result.quantity = evaluated->quantity;

  // Compares the evaluated count with the multiplicity. Three values on a feature with bounds 0..1
  // add a MultipleValues issue. With bounds such as 3..2 the declaration is already reported as
  // invalid, so no second multiplicity issue is added.
  if (!holds_invalid_multiplicity(result.issues) && evaluated->count >= 2 && !result.multiple_allowed) {
    auto name = api::get_name(element.get());
    if (!name) return passed(name);
    NamedCellMessage message = multiple_values_message(name->value_or(""));
    result.issues.push_back(
        CellIssue{CellIssue::Kind::MultipleValues, std::move(message.message), 0, 0, std::move(message.name)});
  }
  result.has_value = evaluated->text.has_value();
  result.text = std::move(evaluated->text).value_or("");
  result.sources.push_back(element);
  return result;
}

// Reads the cached bounds as an inclusive pair and attaches an issue when they contradict each
// other. A missing upper bound leaves `upper` unset, which the other methods read as unbounded.
api::EngineResult<MultiplicityBounds> multiplicity_bounds(api::BorrowedRef range) {
  MultiplicityBounds bounds;
  auto lower = api::get_attribute(range.get(), "cached_lower_bound");
  if (!lower) return passed(lower);
  auto lower_value = api::int_value(*lower);
  if (!lower_value) return passed(lower_value);
  bounds.lower = *lower_value;
  auto upper = read_optional_attribute(range, "cached_upper_bound");
  if (!upper) return passed(upper);
  if (*upper) {
    auto upper_value = api::int_value(**upper);
    if (!upper_value) return passed(upper_value);
    // The cached upper bound is exclusive, so one is subtracted: a cached 2 becomes 1, a single
    // value. The smallest 64-bit number is kept as it is because subtracting from it would
    // overflow.
    bounds.upper = *upper_value == std::numeric_limits<std::int64_t>::min() ? *upper_value : *upper_value - 1;
  }
  // With a lower bound of 3 and a cached upper bound of 3, the inclusive upper bound is 2 and the
  // issue is recorded. The bounds are still returned, so the caller can go on.
  if (bounds.upper && bounds.lower > *bounds.upper) {
    bounds.issues.push_back(invalid_multiplicity_message(clamp_bound(bounds.lower), clamp_bound(*bounds.upper)));
  }
  return bounds;
}

CellIssue invalid_multiplicity_message(std::int32_t lower, std::int32_t upper) {
  return CellIssue{CellIssue::Kind::InvalidMultiplicity,
                   "Invalid multiplicity: lower bound (" + std::to_string(lower) +
                       ") must be less than or equal to upper bound (" + std::to_string(upper) + ")",
                   lower, upper, {}};
}

// Searches the generals depth first, without looking at the feature's own declaration. One Single
// anywhere decides the answer, Multiple comes next, and Undeclared remains if no bounds are found.
// The walk is shared by the whole recursion, so a feature reached twice is examined once and
// cycles end.
api::EngineResult<InheritedMultiplicity> inherited_multiplicity(api::BorrowedRef feature, TypeWalk& walk) {
  auto entered = walk.enter(feature.get());
  if (!entered) return passed(entered);
  if (!*entered) return InheritedMultiplicity::Undeclared;
  bool found = false;
  bool single = false;
  auto visited = visit_non_library_generals(feature, [&](const api::ObjectRef& general) -> api::EngineResult<bool> {
    auto general_feature = api::try_cast_feature(general.get());
    if (!general_feature) return passed(general_feature);
    if (!*general_feature) return false;
    auto bounds = declared_bounds((*general_feature)->get());
    if (!bounds) return passed(bounds);
    if (*bounds) {
      single = (*bounds)->upper && *(*bounds)->upper < 2;
      if (single) return true;
      // A declaration of several values does not end the search, since a later or deeper general
      // may still restrict it to one. Generals with 0..* and then 0..1 give Single.
      found = true;
    }
    auto nested = inherited_multiplicity((*general_feature)->get(), walk);
    if (!nested) return passed(nested);
    single = *nested == InheritedMultiplicity::Single;
    if (*nested == InheritedMultiplicity::Multiple) found = true;
    // Answering true stops the visit at this level, and each outer level stops in turn because it
    // receives Single.
    return single;
  });
  if (!visited) return passed(visited);
  if (single) return InheritedMultiplicity::Single;
  return found ? InheritedMultiplicity::Multiple : InheritedMultiplicity::Undeclared;
}

ValuesText values_text(api::BorrowedRef value) {
  // A list or tuple is joined with commas, and its count is the number of labels obtained: [1, 2,
  // 3] gives "1, 2, 3" and 3. Any other value counts as one, even when its label is empty.
  if (api::list_or_tuple_items(value.get())) {
    std::vector<std::string> labels = element_labels(api::ObjectRef::borrow(value.get()));
    ValuesText shown;
    shown.count = labels.size();
    for (std::size_t i = 0; i < labels.size(); ++i) {
      if (i > 0) shown.text += ", ";
      shown.text += labels[i];
    }
    return shown;
  }
  return ValuesText{element_label(api::ObjectRef::borrow(value.get())), 1};
}

}  // namespace plovik::tables
