/*
 * Checks the parameters of parsed navigation steps and runs the steps on an element to produce
 * table rows. collect_resolved_steps must come first: it turns each ChainStep into a ResolvedStep
 * with typed parameters, or stops at the first rejection. execute_chain then applies the steps
 * recursively, feeding the elements chosen by one step into the next and appending to a shared
 * `rows` vector. Separately, collect_column_views finds the column views among a view's features.
 * User mistakes come back as rejected values, engine failures as errors.
 */
#include "plovik/tables/chains/chain_exec.hpp"

#include <fmt/format.h>
#include <utility>

#include "plovik/api/engine_enums.hpp"
#include "plovik/api/engine_readers.hpp"
#include "plovik/api/python_objects.hpp"
#include "plovik/tables/model/engine_access.hpp"
#include "plovik/tables/model/model_services.hpp"

namespace plovik::tables {

namespace {

using api::EngineResult;

// An argument read as the value a parameter needs: absent when it is not of
// the expected form.
template <typename T>
using Read = EngineResult<std::optional<T>>;

Read<std::string> read_string_literal(api::BorrowedRef argument) {
  auto literal = engine_try_cast<api::LiteralString>(api::literal_string_cell(), argument.get());
  if (!literal) return passed(literal);
  if (!*literal) return std::optional<std::string>();
  auto value = api::get_attribute((*literal)->get(), "value");
  if (!value) return passed(value);
  auto text = api::text_value(*value);
  if (!text) return passed(text);
  return std::optional<std::string>(std::move(*text));
}

Read<bool> read_boolean_literal(api::BorrowedRef argument) {
  auto literal = api::try_cast_literal_boolean(argument.get());
  if (!literal) return passed(literal);
  if (!*literal) return std::optional<bool>();
  auto value = api::get_attribute((*literal)->get(), "value");
  if (!value) return passed(value);
  auto truth = api::truth_of(value->get());
  if (!truth) return passed(truth);
  return std::optional<bool>(*truth);
}

// Reads a bare literal without a sign; read_integer_literal builds on it for negative numbers.
Read<std::int64_t> read_literal_integer(api::BorrowedRef argument) {
  auto literal = api::try_cast_literal_integer(argument.get());
  if (!literal) return passed(literal);
  if (!*literal) return std::optional<std::int64_t>();
  auto value = api::get_value((*literal)->get());
  if (!value) return passed(value);
  return std::optional<std::int64_t>(*value);
}

// An integer literal, or unary minus on one.
Read<std::int64_t> read_integer_literal(api::BorrowedRef argument) {
  auto plain = read_literal_integer(argument);
  // Returns on an engine error as well as on a value; only an absent result goes on to the
  // operator form.
  if (!plain || *plain) return plain;
  auto op = api::try_cast_operator_expression(argument.get());
  if (!op) return passed(op);
  if (!*op) return std::optional<std::int64_t>();
  auto which = api::get_attribute((*op)->get(), "operator");
  if (!which) return passed(which);
  auto read = api::mirrors::read_operator(which->get());
  if (!read) return std::unexpected(api::EngineError{std::move(read.error())});
  if (*read != api::mirrors::Operator::Minus) return std::optional<std::int64_t>();
  auto accessor = api::get_arguments((*op)->get());
  if (!accessor) return passed(accessor);
  auto operands = api::collect_expressions(accessor->get());
  if (!operands) return passed(operands);
  // The operand count separates `-3` from a subtraction such as `5 - 2`, which is not a literal
  // and so reads as absent.
  if (operands->size() != 1) return std::optional<std::int64_t>();
  auto operand = read_literal_integer((*operands)[0].get());
  if (!operand || !*operand) return operand;
  // For `-1` the operand reads as 1 and is negated here. A nested `-(-1)` has an operator as its
  // operand and was already returned as absent.
  return std::optional<std::int64_t>(-**operand);
}

// A reference to a literal of the enumeration whose literals `map` holds.
template <typename E>
Read<E> read_enum_reference(api::BorrowedRef argument, const UuidMap<E>& map) {
  auto referent = referent_of(argument);
  if (!referent) return passed(referent);
  if (!*referent) return std::optional<E>();
  auto id = api::get_element_id((*referent)->get());
  if (!id) return passed(id);
  // Matching by id means that a literal of a different enumeration is absent too, so
  // `NameType::name` given as a `kind` is rejected by the caller.
  auto found = map.find(*id);
  if (found == map.end()) return std::optional<E>();
  return std::optional<E>(found->second);
}

// The largest number of parameters a step accepts, with the text that completes "`X` takes ..." in
// the rejection. It sets no minimum; required parameters are checked by the family's own branch.
struct Shape {
  std::size_t max;
  const char* text;
};

// Heritage is the one family whose limit depends on the mode, because its First form fixes the
// depth at one level.
Shape shape_of(StepFamily family, StepMode mode) {
  switch (family) {
    case StepFamily::Heritage:
      if (mode == StepMode::First) return {0, "no parameters (`depth` is bound to `1`)"};
      return {1, "at most one parameter (`depth`)"};
    case StepFamily::Usage:
      return {2, "at most a `kind` and an `includeSubtypes` parameter"};
    case StepFamily::NamedUsage:
      return {4, "a `name`, a `nameType`, at most a `kind` and at most an `includeSubtypes` parameter"};
    case StepFamily::RequirementConstraints:
      return {1, "at most one parameter (`kind`)"};
    case StepFamily::MetadataUsageTag:
      return {2, "a `name` and a `nameType` parameter"};
    default:
      return {0, "no parameters"};
  }
}

// Reads the optional `kind` and `includeSubtypes` parameters starting at
// `first`, into `kind` and `include_subtypes`.
EngineResult<std::optional<std::string>> read_usage_options(const ChainStep& step, std::size_t first,
                                                            const std::string& label, const StepVocabulary& vocabulary,
                                                            UsageKind& kind, bool& include_subtypes) {
  // The parameters are positional. With `first` = 2 and four arguments, `kind` is args[2] and
  // `includeSubtypes` is args[3]; a lone `true` at `first` is read as a `kind` and rejected.
  // Omitted parameters leave the caller's defaults in place, and an empty result means no problem
  // was found.
  const auto& args = step.arguments;
  if (args.size() > first) {
    auto read = read_enum_reference(args[first].get(), vocabulary.usage_kinds);
    if (!read) return passed(read);
    if (!*read) {
      return std::optional<std::string>(fmt::format(
          "`{}`'s `kind` must be a `UsageKind` member reference (e.g. `UsageKind::portUsage`)", label));
    }
    kind = **read;
  }
  if (args.size() > first + 1) {
    auto read = read_boolean_literal(args[first + 1].get());
    if (!read) return passed(read);
    if (!*read) {
      return std::optional<std::string>(
          fmt::format("`{}`'s `includeSubtypes` must be a boolean literal (`true` or `false`)", label));
    }
    include_subtypes = **read;
  }
  return std::optional<std::string>();
}

// Reads the leading `name` and `nameType` parameters; `named` says what no
// element is named in the empty-name message.
EngineResult<std::optional<std::string>> read_name_and_type(const ChainStep& step, const std::string& label,
                                                            const char* named, const StepVocabulary& vocabulary,
                                                            std::string& name, NameType& name_type) {
  const auto& args = step.arguments;
  // Requires at least one argument; validate_step_parameters rejects an empty list before calling.
  auto text = read_string_literal(args[0].get());
  if (!text) return passed(text);
  if (!*text) return std::optional<std::string>(fmt::format("`{}`'s `name` must be a string literal", label));
  // An empty string is a valid literal but can match no element, so it is refused here instead of
  // producing an empty column.
  if ((*text)->empty()) {
    return std::optional<std::string>(fmt::format("`{}`'s `name` must not be empty — no {} is named \"\"", label, named));
  }
  name = std::move(**text);
  if (args.size() < 2) {
    return std::optional<std::string>(fmt::format(
        "`{}` requires a `nameType` parameter after `name` (`NameType::name` or `NameType::shortName`)", label));
  }
  auto type = read_enum_reference(args[1].get(), vocabulary.name_types);
  if (!type) return passed(type);
  if (!*type) {
    return std::optional<std::string>(fmt::format(
        "`{}`'s `nameType` must be a `NameType` member reference (e.g. `NameType::shortName`)", label));
  }
  name_type = **type;
  return std::optional<std::string>();
}

// Folds the three possible outcomes of a parameter reader into one: an engine error, a rejection,
// or the finished step. `step` is passed in complete and simply dropped in the first two cases.
EngineResult<StepValidation> rejected_or(EngineResult<std::optional<std::string>> problem, ResolvedStep step) {
  if (!problem) return passed(problem);
  if (*problem) return StepValidation(StepRejected{std::move(**problem)});
  return StepValidation(std::move(step));
}

}  // namespace

// Converts one parsed step into its typed form, filling in the defaults for omitted parameters. It
// reads just the step and the vocabulary, with no row element involved, so one result can serve
// many rows.
EngineResult<StepValidation> validate_step_parameters(const ChainStep& step, const StepVocabulary& vocabulary) {
  const std::string label = step.label.value_or("<anonymous>");
  const std::size_t n = step.arguments.size();
  const Shape shape = shape_of(step.family, step.mode);
  ResolvedStep resolved{label, StepParams{StepParams::None{}}, step.mode, step.family};
  // This comes before the family branches, which look only at the positions they know and would
  // otherwise ignore surplus arguments.
  if (n > shape.max) {
    return StepValidation(
        StepRejected{fmt::format("`{}` takes {}, but is given {} parameters", label, shape.text, n)});
  }
  const auto& args = step.arguments;
  switch (step.family) {
    case StepFamily::Heritage: {
      // The default is one level for First and -1, meaning unbounded, for List and Fan. First
      // cannot reach the override below, because its limit of zero parameters has already been
      // enforced.
      std::int64_t depth = step.mode == StepMode::First ? 1 : -1;
      if (n == 1) {
        auto read = read_integer_literal(args[0].get());
        if (!read) return passed(read);
        if (!*read) return StepValidation(StepRejected{fmt::format("`{}`'s `depth` must be an integer literal", label)});
        depth = **read;
        // Accepts -1, 1, 2 and upwards; 0 and -2 are rejected.
        if (depth != -1 && depth < 1) {
          return StepValidation(StepRejected{fmt::format(
              "`{}`'s `depth` must be -1 (unbounded) or a positive number of levels, not {}", label, depth)});
        }
      }
      resolved.params.value = StepParams::Depth{depth};
      return StepValidation(std::move(resolved));
    }
    case StepFamily::Usage: {
      StepParams::Usage params{UsageKind::usage, false};
      auto problem = read_usage_options(step, 0, label, vocabulary, params.kind, params.include_subtypes);
      // The copy must follow the call above, which writes into `params` by reference.
      resolved.params.value = params;
      return rejected_or(std::move(problem), std::move(resolved));
    }
    case StepFamily::NamedUsage:
    case StepFamily::MetadataUsageTag: {
      if (n == 0) return StepValidation(StepRejected{fmt::format("`{}` requires a `name` parameter", label)});
      const bool usage = step.family == StepFamily::NamedUsage;
      std::string name;
      NameType name_type = NameType::name;
      auto problem = read_name_and_type(step, label, usage ? "feature" : "metadata definition", vocabulary, name,
                                        name_type);
      // Three cases leave here: an engine error, a rejection, and a fully read MetadataUsageTag.
      // For a NamedUsage with a problem, the parameters stored next are of the wrong kind, but
      // rejected_or discards the step, so they do not escape.
      if (!problem || *problem || !usage) {
        resolved.params.value = StepParams::MetadataUsageTag{name_type, name};
        return rejected_or(std::move(problem), std::move(resolved));
      }
      StepParams::NamedUsage params{UsageKind::usage, name_type, false, std::move(name)};
      // The options start at index 2, after `name` and `nameType`.
      problem = read_usage_options(step, 2, label, vocabulary, params.kind, params.include_subtypes);
      resolved.params.value = std::move(params);
      return rejected_or(std::move(problem), std::move(resolved));
    }
    case StepFamily::RequirementConstraints: {
      // Without a parameter, both required and assumed constraints are selected.
      auto kind = RequirementConstraintKindPV::either;
      if (n == 1) {
        auto read = read_enum_reference(args[0].get(), vocabulary.constraint_kinds);
        if (!read) return passed(read);
        if (!*read) {
          return StepValidation(StepRejected{fmt::format(
              "`{}`'s `kind` must be a `RequirementConstraintKindPV` member reference (e.g. "
              "`RequirementConstraintKindPV::assumed`)",
              label)});
        }
        kind = **read;
      }
      resolved.params.value = StepParams::RequirementConstraints{kind};
      return StepValidation(std::move(resolved));
    }
    // The remaining families take no parameters. The limit check has already refused any, so the
    // initial None stays.
    default:
      return StepValidation(std::move(resolved));
  }
}

// All or nothing: the first rejected step ends the loop and the steps resolved before it are
// dropped. The order is kept, as execute_chain depends on it.
EngineResult<ResolvedSteps> collect_resolved_steps(const std::vector<ChainStep>& steps,
                                                   const StepVocabulary& vocabulary) {
  std::vector<ResolvedStep> resolved;
  resolved.reserve(steps.size());
  for (const auto& step : steps) {
    auto validated = validate_step_parameters(step, vocabulary);
    if (!validated) return passed(validated);
    if (auto* rejected = std::get_if<StepRejected>(&*validated)) return ResolvedSteps(std::move(*rejected));
    resolved.push_back(std::move(std::get<ResolvedStep>(*validated)));
  }
  return ResolvedSteps(std::move(resolved));
}

// Runs one step on one element and keeps two outcomes apart: a step that does not apply to this
// kind of element, and one that applies but finds nothing, which gives empty Values.
EngineResult<StepOutcome> execute_step(const api::ObjectRef& element, const ResolvedStep& step, UsageCache& cache) {
  auto navigation = navigate_step(element, step.family, step.params, cache);
  if (!navigation) return passed(navigation);
  if (std::holds_alternative<NotApplicableHere>(*navigation)) {
    auto name = api::get_name(element.get());
    if (!name) return passed(name);
    auto text = api::class_name_of(element.get());
    if (!text) return passed(text);
    return StepOutcome{StepOutcome::NotApplicable{step.name, std::move(*text), std::move(*name)}};
  }
  auto elements = std::get<std::vector<api::Element>>(std::move(*navigation));
  bool ambiguous = false;
  // First keeps one element but records that there was a choice: three matches become the first
  // one with `ambiguous` set. List and Fan keep all matches.
  if (step.mode == StepMode::First && elements.size() > 1) {
    ambiguous = true;
    elements.erase(elements.begin() + 1, elements.end());
  }
  return StepOutcome{StepOutcome::Values{std::move(elements), ambiguous}};
}

// Applies the first step and recurses with the rest, one row per finished branch. `path` collects
// the elements chosen by Fan steps, and `applied_to` is the element the latest step ran on. With
// steps [UsageFan, Owner] and two usages a and b, the rows have the paths [a] and [b], each
// holding that usage's owner. Rows already appended stay in `rows` if a later branch fails.
TablesResult<void> execute_chain(const api::Element& element, std::span<const ResolvedStep> steps,
                                 std::vector<api::Element> path, bool ambiguous,
                                 const std::optional<api::Element>& applied_to, bool through_inherited,
                                 UsageCache& cache, std::vector<ChainRow>& rows) {
  // Reached after a final First or Fan step, and also for a chain without steps, where the row
  // holds the starting element itself.
  if (steps.empty()) {
    rows.push_back(ChainRow{std::move(path), StepOutcome{StepOutcome::Values{{element}, ambiguous}}, applied_to, true,
                            through_inherited});
    return {};
  }
  const ResolvedStep& step = steps.front();
  const auto rest = steps.subspan(1);
  const bool last = rest.empty();
  auto outcome = execute_step(element, step, cache);
  if (!outcome) return std::unexpected(TablesError::from_engine(outcome.error()));
  if (auto* not_applicable = std::get_if<StepOutcome::NotApplicable>(&outcome->value)) {
    // The branch ends here with one row; `last` records whether it was the final step that did not
    // apply.
    rows.push_back(ChainRow{std::move(path), StepOutcome{std::move(*not_applicable)}, element, last, through_inherited});
    return {};
  }
  auto& values = std::get<StepOutcome::Values>(outcome->value);
  // Ambiguity sticks: once a First step had several candidates, the rows reached through its
  // choice carry the mark.
  const bool now_ambiguous = ambiguous || values.ambiguous;
  // Only these families are tested for inheritance, and only when another step follows; the final
  // step's own result does not affect the flag.
  const bool check = !last && (step.family == StepFamily::Usage || step.family == StepFamily::NamedUsage ||
                               step.family == StepFamily::RequirementConstraints);
  auto inherited = [&](const api::Element& chosen) -> EngineResult<bool> {
    // Once the branch has passed through an inherited element the flag stays true, and no further
    // owner queries are made.
    if (through_inherited || !check) return through_inherited;
    return is_inherited_from(chosen, element);
  };

  if (step.mode == StepMode::List) {
    // A List result fills one cell with many elements, so there is no single element on which a
    // next step could run.
    if (!last) {
      return std::unexpected(TablesError(
          TablesError::Internal{"a List step was executed mid-chain; please contact support"}));
    }
    rows.push_back(ChainRow{std::move(path), StepOutcome{StepOutcome::Values{std::move(values.elements), now_ambiguous}},
                            element, true, through_inherited});
    return {};
  }
  // Without a match there is still one row, so the starting element keeps its place in the table
  // instead of vanishing.
  if (values.elements.empty()) {
    rows.push_back(ChainRow{std::move(path), StepOutcome{StepOutcome::Values{{}, now_ambiguous}}, element, last,
                            through_inherited});
    return {};
  }
  if (step.mode == StepMode::First) {
    // `chosen` refers into `outcome`, which stays alive in this frame until the recursive call
    // returns.
    const api::Element& chosen = values.elements.front();
    auto flag = inherited(chosen);
    if (!flag) return std::unexpected(TablesError::from_engine(flag.error()));
    return execute_chain(chosen, rest, std::move(path), now_ambiguous, element, *flag, cache, rows);
  }
  for (const auto& chosen : values.elements) {
    auto flag = inherited(chosen);
    if (!flag) return std::unexpected(TablesError::from_engine(flag.error()));
    // Each branch gets its own copy of the path, since siblings share the prefix but differ in the
    // last entry. Branches finish one after another, so a fan of 2 followed by a fan of 3 for each
    // gives 6 rows, grouped by the first choice.
    std::vector<api::Element> branch = path;
    branch.push_back(chosen);
    auto done = execute_chain(chosen, rest, std::move(branch), now_ambiguous, element, *flag, cache, rows);
    if (!done) return done;
  }
  return {};
}

// Compares just the direct owner. A port owned by a part's definition counts as inherited when
// reached from the part, while one owned by the part itself does not. An element without an owner
// counts as not inherited.
EngineResult<bool> is_inherited_from(const api::ObjectRef& reached, const api::ObjectRef& from) {
  auto owner = api::get_owner(reached.get());
  if (!owner) return passed(owner);
  if (!*owner) return false;
  auto owner_id = api::get_element_id((*owner)->get());
  if (!owner_id) return passed(owner_id);
  auto from_id = api::get_element_id(from.get());
  if (!from_id) return passed(from_id);
  return *owner_id != *from_id;
}

// Returns the named view usages among the view's features that count as columns, in feature order.
// If the library has no column views member, the type test is skipped and each named view usage is
// accepted.
EngineResult<std::vector<ColumnView>> collect_column_views(const api::ViewUsage& view, const ViewLibrary& library) {
  auto target = find_column_views_member(library);
  if (!target) return passed(target);
  auto features = api::get_features(view.get());
  if (!features) return passed(features);
  auto collected = api::collect_features(features->get());
  if (!collected) return passed(collected);
  std::vector<ColumnView> columns;
  for (const auto& feature : *collected) {
    auto column = api::try_cast_view_usage(feature.get());
    if (!column) return passed(column);
    if (!*column) continue;
    auto name = api::get_name((*column)->get());
    if (!name) return passed(name);
    if (!*name || (*name)->empty()) continue;
    if (*target) {
      auto type = api::try_cast_type((*column)->get());
      if (!type) return passed(type);
      if (!*type) continue;
      auto holds = specializes(**type, **target);
      if (!holds) return passed(holds);
      if (!*holds) continue;
    }
    columns.emplace_back(std::move(**name), std::move(**column));
  }
  // The rest only decides whether the library's own hierarchical column gives way to a more
  // specific one.
  if (!library.hierarchicalColumn || columns.empty()) return columns;

  const api::Element& tree = *library.hierarchicalColumn;
  auto tree_id = api::get_element_id(tree.get());
  if (!tree_id) return passed(tree_id);
  // Runs parallel to `columns`, marking the entries that are the library's column itself. It is
  // filled in advance because the removal below needs the marks of all entries.
  std::vector<bool> is_tree;
  for (const auto& [name, column] : columns) {
    auto id = api::get_element_id(column.get());
    if (!id) return passed(id);
    is_tree.push_back(*id == *tree_id);
  }
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (is_tree[i]) continue;
    auto type = api::try_cast_type(columns[i].second.get());
    if (!type) return passed(type);
    if (!*type) continue;
    auto holds = specializes(**type, tree);
    if (!holds) return passed(holds);
    if (!*holds) continue;
    // One specializing column is enough to drop the library's own: [tree, myTree, name] becomes
    // [myTree, name] if myTree specializes tree. Moving entries out of `columns` inside the outer
    // loop works because the function returns right after.
    std::vector<ColumnView> kept;
    for (std::size_t j = 0; j < columns.size(); ++j) {
      if (!is_tree[j]) kept.push_back(std::move(columns[j]));
    }
    return kept;
  }
  return columns;
}

}  // namespace plovik::tables
