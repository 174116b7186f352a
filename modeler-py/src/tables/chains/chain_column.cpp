/*
 * Turns the expression bound to a table column into a flat list of navigation steps, and loads the
 * library elements needed for that. load_step_vocabulary maps element ids to step kinds and
 * enumeration values. parse_navigation_chain then works from the outermost expression inwards,
 * using classify_chain_expression to tell calls, named refs and the start apart. It and parse_call
 * recurse into each other and share `steps` and `visited`; `steps` ends up in execution order,
 * innermost call first. Problems in the user's model come back as an invalid ChainParse, while
 * engine failures travel as the error of EngineResult.
 */
#include "plovik/tables/chains/chain_column.hpp"

#include <fmt/format.h>
#include <string_view>
#include <utility>

#include "plovik/api/engine_calls.hpp"
#include "plovik/tables/model/engine_access.hpp"
#include "plovik/tables/model/model_services.hpp"
#include "plovik/tables/views/view_library.hpp"

namespace plovik::tables {

namespace {

using api::EngineError;
using api::EngineResult;

constexpr std::string_view views_package_name = "PlovikViews";
constexpr std::string_view steps_package_name = "PlovikViews::NavigationSteps";
constexpr std::string_view table_package_name = "PlovikViews::TableViewDefinitions";

// The order matters: usage_kind_name indexes this array with the numeric value of a UsageKind, so
// the entries must follow the enumerators.
constexpr const char* usage_kind_names[] = {
    "usage", "occurrenceUsage", "attributeUsage", "itemUsage", "partUsage", "portUsage", "connectionUsage",
    "actionUsage", "constraintUsage", "assertedConstraintUsage", "requirementUsage",
};
constexpr const char* constraint_kind_names[] = {"required", "assumed", "either"};
constexpr const char* name_type_names[] = {"name", "shortName"};

// Enters the literals of the enumeration `enumeration` (a member of `ns`).
template <typename E>
EngineResult<void> enter_member_literals(api::BorrowedRef ns, const char* enumeration,
                                         std::span<const char* const> names, UuidMap<E>& into) {
  auto member = member_as_namespace(ns, enumeration);
  if (!member) return passed(member);
  // A missing enumeration is no error and leaves `into` as it was. References to its literals then
  // find no entry when the step parameters are read, and are rejected there.
  if (!*member) return {};
  return enter_literals((*member)->get(), names, into);
}

// Wraps a message for the user in a successful result that holds no chain. Callers must therefore
// test both the EngineResult and valid().
ChainParse invalid(std::string message) { return ChainParse{ChainParse::Invalid{std::move(message)}}; }

// Parses one step call by splitting its arguments into the navigation input and the parameters,
// following the input first and appending this call afterwards. For
// `UsageFirst(Owner(baseViewElement), UsageKind::partUsage)` the recursion appends Owner, then
// UsageFirst is added with one parameter. The result is the start found at the innermost level.
EngineResult<ChainParse> parse_call(const api::ObjectRef& invocation, const std::optional<api::Feature>& enclosing_ref,
                                    const StepVocabulary& vocabulary, std::uint32_t depth,
                                    std::vector<ChainStep>& steps, UuidSet& visited) {
  auto accessor = api::get_arguments(invocation.get());
  if (!accessor) return passed(accessor);
  auto arguments = api::collect_expressions(accessor->get());
  if (!arguments) return passed(arguments);

  std::vector<api::Expression> parameters;
  std::optional<api::Expression> input;
  for (auto& argument : *arguments) {
    auto kind = classify_chain_expression(argument.get(), vocabulary.base_view_element);
    if (!kind) return passed(kind);
    if (std::holds_alternative<ChainExpression::Other>(kind->kind)) {
      // Parameters keep their relative order but not the input's slot: `f(input, a, b)` and `f(a,
      // input, b)` both give [a, b]. validate_step_parameters reads them by these positions.
      parameters.push_back(std::move(argument));
      continue;
    }
    // `steps` is a flat list with a single start, so a second input would have no place in it.
    if (input) {
      auto label = step_call_label(invocation.get());
      if (!label) return passed(label);
      return invalid(fmt::format("`{}` is given more than one navigation input; a step takes exactly one, and its "
                                 "remaining arguments must be literals or enumeration references",
                                 *label));
    }
    input = std::move(argument);
  }
  if (!input) {
    auto label = step_call_label(invocation.get());
    if (!label) return passed(label);
    return invalid(fmt::format("`{}` is given no navigation input; a step's input is either `baseViewElement`, a "
                               "named view-level ref, or another step's call",
                               *label));
  }

  // No enclosing ref is passed on, because the input is not the outermost call of one. A Fan step
  // written directly inside another call is therefore refused below, while an input that is a
  // named ref supplies its own feature when it is followed.
  auto start = parse_navigation_chain(input->get(), std::nullopt, vocabulary, depth + 1, steps, visited);
  if (!start || !start->valid()) return start;

  auto type = api::get_instantiated_type(invocation.get());
  if (!type) return passed(type);
  if (!*type) return invalid("a column's navigation chain contains a call that does not resolve to a PlovikViews calculation");
  auto label = name_by_name_type(**type);
  if (!label) return passed(label);
  auto id = api::get_element_id((*type)->get());
  if (!id) return passed(id);
  // The lookup goes by element id, so a calculation elsewhere that merely shares a step's name
  // does not match.
  auto found = vocabulary.steps.find(*id);
  // This copy is for messages; `label` itself is moved into the step and stays empty for an
  // unnamed calculation.
  const std::string shown = label->value_or("<anonymous>");
  if (found == vocabulary.steps.end()) {
    return invalid(fmt::format("`{}` is not a PlovikViews chain calculation supported by this version of Plovik; a "
                               "column's navigation chain may only call the concrete navigation calculations defined "
                               "in PlovikViews",
                               shown));
  }
  // `myRef = UsageFan(baseViewElement)` passes, since the call is parsed with `myRef` as its
  // enclosing ref. `Owner(UsageFan(baseViewElement))` fails, since the inner call is parsed
  // without one.
  if (found->second.mode == StepMode::Fan && !enclosing_ref) {
    return invalid(fmt::format("`{}` fans rows out, so it must be the outermost call of a named view-level ref: "
                               "declare one (e.g. `myRef = {}(…);`), then bind the column with `:>> columnFeature = "
                               "myRef` (or chain further steps from `myRef`).",
                               shown, label->value_or("step")));
  }
  // Appending after the recursion is what puts the input's steps ahead of this one; execute_chain
  // consumes the list from the front.
  steps.push_back(ChainStep{std::move(parameters), std::move(*label), enclosing_ref, found->second.mode,
                            found->second.family});
  return start;
}

}  // namespace

// Ties each calculation name to how it navigates (family) and how it delivers its results (mode).
// load_step_vocabulary looks these names up in the steps package, so a spelling that differs from
// the library makes that step unsupported.
const StepCalculation step_calculations[20] = {
    {"Owner", StepMode::First, StepFamily::Owner},
    {"Subject", StepMode::First, StepFamily::Subject},
    {"HeritageList", StepMode::List, StepFamily::Heritage},
    {"HeritageFan", StepMode::Fan, StepFamily::Heritage},
    {"HeritageFirst", StepMode::First, StepFamily::Heritage},
    {"DefinitionsList", StepMode::List, StepFamily::Definitions},
    {"DefinitionsFan", StepMode::Fan, StepFamily::Definitions},
    {"DefinitionsFirst", StepMode::First, StepFamily::Definitions},
    {"SpecializationsList", StepMode::List, StepFamily::Specializations},
    {"SpecializationsFan", StepMode::Fan, StepFamily::Specializations},
    {"SpecializationsFirst", StepMode::First, StepFamily::Specializations},
    {"UsageList", StepMode::List, StepFamily::Usage},
    {"UsageFan", StepMode::Fan, StepFamily::Usage},
    {"UsageFirst", StepMode::First, StepFamily::Usage},
    {"NamedUsage", StepMode::First, StepFamily::NamedUsage},
    {"RequirementConstraintsList", StepMode::List, StepFamily::RequirementConstraints},
    {"RequirementConstraintsFan", StepMode::Fan, StepFamily::RequirementConstraints},
    {"RequirementConstraintsFirst", StepMode::First, StepFamily::RequirementConstraints},
    {"UsageHTV", StepMode::First, StepFamily::UsageHTV},
    {"MetadataUsageTag", StepMode::First, StepFamily::MetadataUsageTag},
};

// Linear search by exact name. The pointer refers to the static table and needs no freeing; it is
// null when the name is unknown.
const StepCalculation* find_step_calculation(std::string_view name) {
  for (const auto& calculation : step_calculations) {
    if (name == calculation.name) return &calculation;
  }
  return nullptr;
}

// There is no range check, so `kind` must be one of the listed values; value 5, for example, gives
// "portUsage".
const char* usage_kind_name(UsageKind kind) { return usage_kind_names[static_cast<std::size_t>(kind)]; }

// Returns an empty optional when the views package, ContentView or a `baseViewElement` feature is
// missing, since no chain could start without them. Missing steps or table packages just leave
// their maps empty.
EngineResult<std::optional<StepVocabulary>> load_step_vocabulary(const api::Model& model) {
  const std::optional<StepVocabulary> absent;
  auto packages = find_packages(model, {views_package_name, steps_package_name, table_package_name});
  if (!packages) return passed(packages);
  // The results are read in the order in which the package names were requested.
  auto& views = (*packages)[0];
  auto& steps_package = (*packages)[1];
  auto& table_package = (*packages)[2];
  if (!views) return absent;

  auto content_view = member_as_namespace(views->get(), "ContentView");
  if (!content_view) return passed(content_view);
  if (!*content_view) return absent;
  auto base = api::get_member_element((*content_view)->get(), "baseViewElement");
  if (!base) return passed(base);
  if (!*base) return absent;
  auto base_feature = api::try_cast_feature((*base)->get());
  if (!base_feature) return passed(base_feature);
  if (!*base_feature) return absent;

  StepVocabulary vocabulary{std::move(**base_feature), {}, {}, {}, {}, {}};
  if (steps_package) {
    // A borrowed pointer, valid as long as `packages` holds its reference.
    PyObject* ns = steps_package->get();
    for (const auto& calculation : step_calculations) {
      auto member = api::get_member_element(ns, calculation.name);
      if (!member) return passed(member);
      // A library without this calculation still loads; just this step stays out of the map.
      if (!*member) continue;
      auto id = api::get_element_id((*member)->get());
      if (!id) return passed(id);
      vocabulary.steps.insert_or_assign(*id, StepKind{calculation.mode, calculation.family});
    }
    if (auto entered = enter_member_literals(ns, "UsageKind", usage_kind_names, vocabulary.usage_kinds); !entered) {
      return passed(entered);
    }
    if (auto entered = enter_member_literals(ns, "RequirementConstraintKindPV", constraint_kind_names,
                                      vocabulary.constraint_kinds);
        !entered) {
      return passed(entered);
    }
    if (auto entered = enter_member_literals(ns, "NameType", name_type_names, vocabulary.name_types); !entered) {
      return passed(entered);
    }
  }
  if (table_package) {
    if (auto entered = enter_member_literals(table_package->get(), "Representation", col_rep_names,
                                      vocabulary.representations);
        !entered) {
      return passed(entered);
    }
  }
  return std::optional<StepVocabulary>(std::move(vocabulary));
}

// Sorts an expression into step call, named ref, start or Other. The order of the tests decides
// the overlapping cases, so keep it when adding a kind. Other is no failure here: parse_call takes
// it as a parameter, while parse_navigation_chain reports it.
EngineResult<ChainExpression> classify_chain_expression(api::BorrowedRef expression, const api::Feature& base_view_element) {
  const ChainExpression other{ChainExpression::Other{}};
  auto op = api::try_cast_operator_expression(expression.get());
  if (!op) return passed(op);
  // Operator expressions are set aside before the call test so that an argument such as `-1`
  // becomes a parameter; read_integer_literal evaluates it later.
  if (*op) return other;
  auto call = try_cast_invocation_expression(expression);
  if (!call) return passed(call);
  if (*call) return ChainExpression{ChainExpression::StepCall{std::move(**call)}};
  auto referent = referent_of(expression);
  if (!referent) return passed(referent);
  if (!*referent) return other;
  // A reference may name a definition or another element that is no feature:
  // neither a start nor a ref, so the column reports it as its problem.
  if (!api::is_feature((*referent)->get())) return other;
  api::Feature feature = api::into_feature(std::move(**referent));
  auto value = api::get_feature_value_expression(feature.get());
  if (!value) return passed(value);
  // A bound value wins over the start test: even a feature that specializes the base view element
  // is followed through its value if it has one.
  if (*value) return ChainExpression{ChainExpression::NamedRef{std::move(feature), std::move(**value)}};
  // Identity settles the base element itself without a specialization query; another feature
  // without a value counts as a start if it specializes that element.
  if (feature.get() != base_view_element.get()) {
    auto holds = specializes(api::as_type(feature), base_view_element);
    if (!holds) return passed(holds);
    if (!*holds) return other;
  }
  return ChainExpression{ChainExpression::StartRef{std::move(feature)}};
}

// Follows an expression down to its start and appends the steps met on the way. `enclosing_ref` is
// set just when `expression` is the value of that ref. Callers need a fresh `visited` and `steps`
// for each column, and must discard `steps` on an invalid result, as inner steps may already have
// been appended.
EngineResult<ChainParse> parse_navigation_chain(api::BorrowedRef expression, const std::optional<api::Feature>& enclosing_ref,
                                                const StepVocabulary& vocabulary, std::uint32_t depth,
                                                std::vector<ChainStep>& steps, UuidSet& visited) {
  // Calls and named refs each add one level, so `myRef = Owner(baseViewElement)` reaches the start
  // two levels below the ref. A depth equal to the limit is still accepted.
  if (depth > max_chain_depth) {
    return invalid(fmt::format("this column's navigation chain nests more than {} steps deep; real chains are a "
                               "handful of steps, so look for a generated or accidentally repeated expression",
                               max_chain_depth));
  }
  auto classified = classify_chain_expression(expression, vocabulary.base_view_element);
  if (!classified) return passed(classified);

  if (std::holds_alternative<ChainExpression::Other>(classified->kind)) {
    // The referent is fetched again just to choose the message: a named model element gets the
    // specific one, a literal or operator the general one.
    auto referent = referent_of(expression);
    if (!referent) return passed(referent);
    if (*referent) {
      auto name = element_display_name((*referent)->get());
      if (!name) return passed(name);
      return invalid(fmt::format("`{}` cannot appear in a column's navigation chain: a chain is a function applied "
                                 "to each row, so it starts from `baseViewElement` — the element that survived "
                                 "expose + filter — or from a named view-level ref, never from an element of the "
                                 "model",
                                 *name));
    }
    return invalid("a column's navigation chain may only contain calls to the PlovikViews calculations and "
                   "references to named view-level refs, starting from `baseViewElement`");
  }
  if (auto* call = std::get_if<ChainExpression::StepCall>(&classified->kind)) {
    return parse_call(call->invocation, enclosing_ref, vocabulary, depth, steps, visited);
  }

  const api::Feature& referenced = std::holds_alternative<ChainExpression::StartRef>(classified->kind)
                                       ? std::get<ChainExpression::StartRef>(classified->kind).feature
                                       : std::get<ChainExpression::NamedRef>(classified->kind).feature;
  // A ref whose value is a bare reference adds no step. This test precedes the cycle check, so `a
  // = a` is reported as a rename, not as a cycle.
  if (enclosing_ref) {
    auto outer = element_display_name(enclosing_ref->get());
    if (!outer) return passed(outer);
    auto inner = element_display_name(referenced.get());
    if (!inner) return passed(inner);
    return invalid(fmt::format("`{}` only renames `{}`. Reference `{}` directly instead.", *outer, *inner, *inner));
  }
  if (auto* start = std::get_if<ChainExpression::StartRef>(&classified->kind)) {
    return ChainParse{ChainParse::Start{start->feature}};
  }
  auto& named = std::get<ChainExpression::NamedRef>(classified->kind);
  auto id = api::get_element_id(named.feature.get());
  if (!id) return passed(id);
  // A call has a single input, so the walk is one line without branches and meeting a ref twice
  // means a cycle. With `a = Owner(a)`, the first visit inserts `a` and the input of Owner finds
  // it again.
  if (!visited.insert(*id).second) {
    auto name = element_display_name(named.feature.get());
    if (!name) return passed(name);
    return invalid(fmt::format("`{}` refers to itself through its navigation chain", *name));
  }
  // Passing the ref as `enclosing_ref` is what permits a Fan step as the outermost call of its
  // value.
  return parse_navigation_chain(named.value.get(), named.feature, vocabulary, depth + 1, steps, visited);
}

EngineResult<std::string> element_display_name(api::BorrowedRef element) {
  auto name = name_by_name_type(api::ObjectRef::borrow(element.get()));
  if (!name) return passed(name);
  return name->value_or("<anonymous>");
}

// Names a call for messages even when its type does not resolve, so that an argument problem can
// be reported before parse_call looks at the type.
EngineResult<std::string> step_call_label(api::BorrowedRef invocation) {
  auto type = api::get_instantiated_type(invocation.get());
  if (!type) return passed(type);
  if (!*type) return std::string("<unresolved step>");
  auto name = name_by_name_type(**type);
  if (!name) return passed(name);
  return name->value_or("<anonymous>");
}

}  // namespace plovik::tables
