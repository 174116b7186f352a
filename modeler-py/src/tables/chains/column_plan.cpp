/*
 * Turns a view's columns into ColumnPlans that hold the steps to navigate, the representation,
 * width and fallback texts. resolve_columns makes several passes over shared ColumnWork records:
 * it reads the declarations, legacy notation before chain notation, resolves the steps, compares
 * the fan-outs across columns and only then builds the plans. A mistake in one column is stored as
 * its problem and empties its steps while the other columns go on, but engine failures and
 * clashing fan-outs fail the whole call. check_column_applicability works on finished plans and
 * notes columns whose first step applies to none of the rows.
 */
#include "plovik/tables/chains/column_plan.hpp"

#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <utility>

#include "kestro/utils/log.hpp"
#include "kestro/utils/log_targets.hpp"
#include "plovik/api/engine_calls.hpp"
#include "plovik/api/engine_readers.hpp"
#include "plovik/tables/chains/col_rep.hpp"
#include "plovik/tables/model/engine_access.hpp"
#include "plovik/tables/model/model_services.hpp"

namespace plovik::tables {

namespace log = kestro::log;

namespace {

using api::EngineResult;

// One site serves both the enabled test and the emit call, and constinit makes the compiler insist
// that it needs no initialization at run time.
constinit log::Site g_no_representation_site(log::Level::Debug, log::targets::kTablesChainColumn,
                                             log::targets::kTablesChainColumn, __FILE__, __LINE__);

// What the passes learn of one column.
struct ColumnWork {
  std::string title;
  api::ViewUsage column;
  // The parsed chain, while the column keeps it.
  std::optional<std::vector<ChainStep>> parse;
  // The first problem found stays: the later checks in resolve_steps look at this field before
  // they write to it.
  std::optional<std::string> problem;
  // When this is set the chain declaration is not read, so parse stays empty and the steps come
  // from the migration.
  std::optional<LegacyMigration> legacy;
  std::vector<ResolvedStep> steps;
  // Counted from resolved chain steps only, so it stays 0 for a legacy column.
  std::size_t fan_out_count = 0;
  bool is_tree_column = false;
};

std::string label_of(const std::optional<std::string>& label) { return label.value_or("<anonymous>"); }

// The first of `members` that casts to an attribute usage named `name`.
template <typename H>
EngineResult<std::optional<api::AttributeUsage>> first_attribute_named(const std::vector<H>& members,
                                                                      const std::string& name) {
  for (const auto& member : members) {
    auto attribute = api::try_cast_attribute_usage(member.get());
    if (!attribute) return passed(attribute);
    // A member with the right name but of another kind does not end the search; a later attribute
    // usage of that name can still be found.
    if (!*attribute) continue;
    auto member_name = api::get_name(member.get());
    if (!member_name) return passed(member_name);
    if (*member_name && **member_name == name) return attribute;
  }
  return std::optional<api::AttributeUsage>();
}

// The first member named `name` that casts to an attribute usage: among the
// element's own members, else among `fallback` (its features or inherited
// features). `inherited` tells which.
EngineResult<std::optional<api::AttributeUsage>> find_attribute_member(const api::ObjectRef& element,
                                                                      const std::string& name,
                                                                      const std::vector<api::Feature>& fallback,
                                                                      bool* inherited = nullptr) {
  auto owned = owned_members(element.get());
  if (!owned) return passed(owned);
  auto found = first_attribute_named(*owned, name);
  // An engine failure returns here as well, so a failed read of the element's own members does not
  // quietly turn into a fallback lookup.
  if (!found || *found) {
    if (inherited != nullptr) *inherited = false;
    return found;
  }
  // The flag is set before the fallback is searched, so it is true even when nothing is found.
  // Read it only after checking that the result holds an attribute.
  if (inherited != nullptr) *inherited = true;
  return first_attribute_named(fallback, name);
}

EngineResult<std::vector<api::Feature>> inherited_features_of(const api::ObjectRef& element) {
  auto type = api::try_cast_type(element.get());
  if (!type) return passed(type);
  // An element that is no type inherits nothing, which is an empty list and not an error.
  if (!*type) return std::vector<api::Feature>();
  auto features = api::get_inherited_features((*type)->get());
  if (!features) return passed(features);
  return api::collect_features(features->get());
}

// The element id of the referent of a reference expression, when it has one.
EngineResult<std::optional<api::Uuid>> referent_id(const api::ObjectRef& expression) {
  // A missing referent gives an absent id; only a failed engine read is an error.
  auto referent = referent_of(expression.get());
  if (!referent) return passed(referent);
  if (!*referent) return std::optional<api::Uuid>();
  auto id = api::get_element_id((*referent)->get());
  if (!id) return passed(id);
  return std::optional<api::Uuid>(*id);
}

// The legacy declaration of a column: its migration, or absent when the
// column is not declared in the legacy notation.
EngineResult<std::optional<LegacyMigration>> legacy_declaration(const api::ViewUsage& column,
                                                                const LegacyVocabulary& legacy) {
  // A column counts as legacy only if its `featureToRender` has a value expression whose referent
  // is a known legacy column type. Each check that falls short returns this absent value, and
  // resolve_columns then tries the chain notation.
  const std::optional<LegacyMigration> not_legacy;
  auto inherited_features = inherited_features_of(column);
  if (!inherited_features) return passed(inherited_features);
  bool inherited = false;
  auto binding = find_attribute_member(column, "featureToRender", *inherited_features, &inherited);
  if (!binding) return passed(binding);
  if (!*binding) return not_legacy;
  auto expression = api::get_feature_value_expression((*binding)->get());
  if (!expression) return passed(expression);
  if (!*expression) return not_legacy;
  // A binding found among the column's own members counts as it stands. An inherited one counts
  // only if its value is not a default, so a column that merely inherits a default
  // `featureToRender` is not taken for a legacy one.
  if (inherited) {
    auto value = api::get_feature_value((*binding)->get());
    if (!value) return passed(value);
    if (!*value) return not_legacy;
    auto is_default = api::get_is_default((*value)->get());
    if (!is_default) return passed(is_default);
    if (*is_default) return not_legacy;
  }
  auto id = referent_id(**expression);
  if (!id) return passed(id);
  if (!*id) return not_legacy;
  // The referent is matched by element id, so another element with the same name as a legacy
  // column type does not qualify.
  auto kind = legacy.column_types.find(**id);
  if (kind == legacy.column_types.end()) return not_legacy;

  LegacyColumnSpec spec;
  // The pointers and the names below are paired by index, so a new entry must go into both arrays
  // at the same position. The loop takes its length from the names.
  std::optional<std::string>* texts[] = {&spec.attribute_name, &spec.feature_name, &spec.documentation_name,
                                         &spec.constraint_name};
  const char* names[] = {"attributeName", "featureName", "documentationName", "constraintName"};
  for (std::size_t i = 0; i < std::size(names); ++i) {
    auto text = read_text_member(**binding, names[i]);
    if (!text) return passed(text);
    *texts[i] = std::move(*text);
  }
  auto constraint_type = read_legacy_constraint_type(**binding, legacy);
  if (!constraint_type) return passed(constraint_type);
  spec.constraint_type = *constraint_type;
  auto language = read_text_member(**binding, "constraintLanguage");
  if (!language) return passed(language);
  spec.constraint_language = std::move(*language);
  return std::optional<LegacyMigration>(convert_legacy_column(kind->second, spec));
}

// The representation a chain column's `featureRepresentation` reaches by
// subsetting: depth first through non-implied specializations, targets in
// the library's document not expanded.
EngineResult<std::optional<ColRep>> representation_by_subsetting(const api::AttributeUsage& start,
                                                                 const StepVocabulary& vocabulary,
                                                                 const std::string& library_url) {
  // An explicit stack replaces recursion, so a long chain of subsettings does not deepen the call
  // stack.
  std::vector<api::ObjectRef> stack{start.ref()};
  UuidSet expanded;
  while (!stack.empty()) {
    api::ObjectRef current = std::move(stack.back());
    stack.pop_back();
    auto id = api::get_element_id(current.get());
    if (!id) return passed(id);
    // Each id is expanded once, which ends the walk on cyclic specializations and avoids reading
    // shared generals again.
    if (!expanded.insert(*id).second) continue;
    auto heritage = api::get_heritage(current.get());
    if (!heritage) return passed(heritage);
    auto relationships = api::get_relationships(heritage->get());
    if (!relationships) return passed(relationships);
    auto listed = api::list_objects(relationships->get());
    if (!listed) return passed(listed);
    for (const auto& relationship : *listed) {
      if (!api::is_specialization(relationship.get())) continue;
      auto implied = api::get_is_implied(relationship.get());
      if (!implied) return passed(implied);
      if (*implied) continue;
      auto targets = api::get_targets(relationship.get());
      if (!targets) return passed(targets);
      auto elements = api::list_elements(targets->get());
      if (!elements) return passed(elements);
      for (auto& target : *elements) {
        auto target_id = api::get_element_id(target.get());
        if (!target_id) return passed(target_id);
        // Targets are matched as they are listed, before any of them is expanded. A representation
        // named directly therefore wins over one that could only be reached through a sibling.
        if (auto found = vocabulary.representations.find(*target_id); found != vocabulary.representations.end()) {
          return std::optional<ColRep>(found->second);
        }
        auto url = url_text_of(target.get());
        if (!url) return passed(url);
        // This check has to follow the lookup above: a representation located in the library's
        // document must still match, and only the expansion of other elements there is cut off.
        if (*url == library_url) continue;
        if (api::is_type(target.get())) stack.push_back(std::move(target).into_ref());
      }
    }
  }
  return std::optional<ColRep>();
}

// The member initializers are the fallback: a column that names no representation gets
// qualifiedName with no detail and no hint.
struct Representation {
  ColRep rep = ColRep::qualifiedName;
  std::optional<std::string> detail;
  std::optional<std::string> hint;
};

// The value of `featureRepresentation` is tried first and its subsettings second. A value that
// refers to something other than a known representation does not end the search; it falls through
// to the subsettings.
EngineResult<Representation> resolve_representation(const api::ViewUsage& column, const StepVocabulary& vocabulary,
                                                    const std::string& library_url) {
  Representation result;
  auto features = api::features_of(column);
  if (!features) return passed(features);
  auto attribute = find_attribute_member(column, "featureRepresentation", *features);
  if (!attribute) return passed(attribute);
  std::optional<ColRep> found;
  if (*attribute) {
    auto value = api::get_feature_value((*attribute)->get());
    if (!value) return passed(value);
    auto expression = api::get_feature_value_expression((*attribute)->get());
    if (!expression) return passed(expression);
    if (*value && *expression) {
      auto id = referent_id(**expression);
      if (!id) return passed(id);
      if (*id) {
        if (auto rep = vocabulary.representations.find(**id); rep != vocabulary.representations.end()) {
          found = rep->second;
          auto is_default = api::get_is_default((*value)->get());
          if (!is_default) return passed(is_default);
          // The deprecation hint is for a value the column's attribute states outright, so a
          // default value selects the representation without a hint.
          if (!*is_default) {
            auto member = referenced_member_name(**expression);
            if (!member) return passed(member);
            result.hint = representation_deprecation_hint(*member);
          }
        }
      }
    }
    // Reached when the attribute has no value, no expression, or a referent that is not in the
    // vocabulary.
    if (!found) {
      auto walked = representation_by_subsetting(**attribute, vocabulary, library_url);
      if (!walked) return passed(walked);
      found = *walked;
    }
  }
  if (!found) {
    if (log::enabled(g_no_representation_site)) {
      log::emit(g_no_representation_site, "`featureRepresentation` names no `ColRep` member; using the default", {});
    }
    // Only defaults are returned here, since the hint is set solely where a representation was
    // also found.
    return result;
  }
  result.rep = *found;
  const char* detail_member = col_rep_facts(result.rep).detail_member;
  // A null member name means this representation takes no detail. The attribute can be
  // dereferenced below because a representation is found only when the attribute exists.
  if (detail_member != nullptr) {
    auto detail = read_text_member(**attribute, detail_member);
    if (!detail) return passed(detail);
    result.detail = std::move(*detail);
  }
  return result;
}

// The width an evaluated integer gives; absent to try the value as a real.
std::optional<std::uint32_t> integer_width(std::int64_t value) {
  // Zero and negative integers give an absent result, which sends column_width on to evaluate the
  // expression as a real.
  if (value <= 0) return std::nullopt;
  // Too large a value settles on the default width at once, without a second try as a real:
  // 2147483647 is accepted and 2147483648 gives the default.
  if (value > std::numeric_limits<std::int32_t>::max()) return kDefaultColumnWidth;
  return static_cast<std::uint32_t>(value);
}

std::uint32_t real_width(double value) {
  // Infinities and NaN must be ruled out before the cast below, because converting them to an
  // integer type is undefined. An accepted value loses its fraction, so 120.9 becomes 120.
  if (!std::isfinite(value) || value <= 0) return kDefaultColumnWidth;
  double truncated = std::trunc(value);
  if (truncated > static_cast<double>(std::numeric_limits<std::int32_t>::max())) return kDefaultColumnWidth;
  return static_cast<std::uint32_t>(truncated);
}

// The chain declaration of a column: its steps, or its problem.
EngineResult<void> chain_declaration(ColumnWork& work, const StepVocabulary& vocabulary) {
  auto feature = find_column_feature(work.column);
  if (!feature) return passed(feature);
  if (!*feature) {
    // The missing declaration is the column's own problem, so the function still returns success
    // and the remaining columns are read.
    work.problem = "this column declares no `columnFeature`; it cannot be resolved to a navigation chain";
    return {};
  }
  // The parser fills a local list that is moved into the work record only when the chain is valid,
  // so an invalid chain leaves parse empty.
  std::vector<ChainStep> steps;
  auto parse = parse_column_chain(**feature, vocabulary, steps);
  if (!parse) return passed(parse);
  if (auto* invalid = std::get_if<ChainParse::Invalid>(&parse->outcome)) {
    work.problem = std::move(invalid->message);
  } else {
    work.parse = std::move(steps);
  }
  return {};
}

// The steps of a column, its tree-column flag and the problems of both.
EngineResult<void> resolve_steps(ColumnWork& work, const StepVocabulary* vocabulary, const ViewLibrary& library,
                                 bool hierarchical) {
  // A legacy column takes its steps ready made from the migration. A column with neither a
  // migration nor a parsed chain keeps an empty step list.
  if (work.legacy) {
    work.steps = work.legacy->steps;
  } else if (vocabulary != nullptr && work.parse) {
    auto resolved = collect_resolved_steps(*work.parse, *vocabulary);
    if (!resolved) return passed(resolved);
    if (auto* rejected = std::get_if<StepRejected>(&*resolved)) {
      work.problem = std::move(rejected->message);
    } else {
      work.steps = std::move(std::get<std::vector<ResolvedStep>>(*resolved));
      // The count is taken from the resolved steps and serves the tree column check below as well
      // as the finished plan.
      for (const auto& step : work.steps) work.fan_out_count += step.mode == StepMode::Fan ? 1 : 0;
    }
  }
  // If the library has no such element, no column of the view is marked as the tree column.
  if (library.hierarchicalColumn) {
    auto id = api::get_element_id(work.column.get());
    if (!id) return passed(id);
    auto tree_id = api::get_element_id(library.hierarchicalColumn->get());
    if (!tree_id) return passed(tree_id);
    // The library element itself is recognised by id; any other column has to specialize it.
    if (*id == *tree_id) {
      work.is_tree_column = true;
    } else {
      auto holds = specializes(api::as_type(work.column), *library.hierarchicalColumn);
      if (!holds) return passed(holds);
      work.is_tree_column = *holds;
    }
  }
  // A tree column that already has a problem keeps the earlier message.
  if (work.is_tree_column && work.fan_out_count > 0 && !work.problem) {
    work.problem =
        "the tree column (`hierarchicalColumn`) cannot contain a `Fan` step. Fan-out is only supported in regular "
        "columns.";
  }
  // Looking at the first step is enough for a chain column, because parse_column_chain refuses
  // `UsageHTV` at any later position.
  if (!hierarchical && !work.problem && !work.steps.empty() && work.steps.front().family == StepFamily::UsageHTV) {
    work.problem =
        "`UsageHTV` is only available in a `HierarchicalTableView` — it names the usage the hierarchy reached the row "
        "through, and this view has no hierarchy.";
  }
  // Whichever check set the problem, nothing of the chain may remain: the cleared parse keeps
  // check_fan_outs from comparing this column with the others, and the zero count keeps the plan
  // consistent with its empty steps. The tree column flag is kept, so the column still takes the
  // first place.
  if (work.problem) {
    work.steps.clear();
    work.parse.reset();
    work.fan_out_count = 0;
  }
  return {};
}

// Anchors are compared by id; the label is there for the error message.
struct FanAnchor {
  api::Uuid id;
  std::string label;
};

// Checks that the fan-out anchors of all columns form one chain.
TablesResult<void> check_fan_outs(const std::vector<ColumnWork>& columns) {
  // Holds the longest anchor sequence seen so far, and each column must agree with it from the
  // start. If one column fans through a then b, another may use a alone, or a, b, c, which extends
  // the sequence. One that uses a then c fails, as c meets b at depth 1.
  std::vector<FanAnchor> common;
  for (const auto& work : columns) {
    if (!work.parse) continue;
    std::size_t depth = 0;
    for (const auto& step : *work.parse) {
      // Steps that do not fan are passed over without raising the depth, so they may stand between
      // anchors without affecting the comparison.
      if (step.mode != StepMode::Fan) continue;
      if (!step.named_ref) {
        return std::unexpected(
            TablesError(TablesError::Message{"internal error: a fan-out step has no anchor; please contact support"}));
      }
      auto id = api::get_element_id(step.named_ref->get());
      if (!id) return engine_failed(id);
      auto label = element_display_name(step.named_ref->get());
      if (!label) return engine_failed(label);
      if (depth == common.size()) {
        common.push_back({*id, std::move(*label)});
      } else if (common[depth].id != *id) {
        return std::unexpected(TablesError(TablesError::Message{fmt::format(
            "`{0}` and `{1}` fan out in parallel, but a table's fan-outs must form a single chain. Reuse `{0}` for "
            "both columns, or chain `{1}` through it.",
            common[depth].label, *label)}));
      }
      ++depth;
    }
  }
  return {};
}

EngineResult<ColumnPlan> plan_of(ColumnWork& work, const StepVocabulary* vocabulary, const ViewLibrary& library,
                                 std::vector<TableNote>& banner) {
  // The values are given by position, so their order must follow the declaration of ColumnPlan;
  // several neighbours are plain nullopt, and a mix-up among them would still compile. The steps
  // are moved out of the work record, while title, problem and column are copied.
  ColumnPlan plan{work.title,  std::move(work.steps), std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                  std::nullopt, "",                   work.problem, work.fan_out_count, work.column,
                  kDefaultColumnWidth, work.is_tree_column, false, ColRep::qualifiedName};
  if (work.legacy) {
    plan.representation = work.legacy->representation;
    plan.representation_detail = work.legacy->representation_detail;
    plan.hint = work.legacy->hint;
    plan.is_legacy = true;
  } else if (vocabulary != nullptr) {
    auto representation = resolve_representation(work.column, *vocabulary, library.url);
    if (!representation) return passed(representation);
    plan.representation = representation->rep;
    plan.representation_detail = std::move(representation->detail);
    plan.hint = std::move(representation->hint);
  }
  auto default_value = evaluate_member_text(work.column, "defaultValue");
  if (!default_value) return passed(default_value);
  plan.default_value = std::move(*default_value);
  // The problem goes to the banner as well as into the plan. Notes arrive in listing order, since
  // the tree column is moved to the front only after all plans exist.
  if (plan.problem) banner.push_back(column_problem_note(plan.title, *plan.problem));
  if (plan.is_legacy) {
    // For a legacy column the default value also stands in where a step does not apply; its
    // `notApplicableValue` is not read.
    plan.not_applicable_value = plan.default_value;
  } else {
    auto not_applicable = evaluate_member_text(work.column, "notApplicableValue");
    if (!not_applicable) return passed(not_applicable);
    plan.not_applicable_value = std::move(*not_applicable);
  }
  auto width = column_width(work.column);
  if (!width) return passed(width);
  plan.width = *width;
  auto filter = evaluate_member_text(work.column, "columnFilter");
  if (!filter) return passed(filter);
  plan.column_filter = std::move(*filter);
  auto id = read_element_id_text(work.column);
  if (!id) return passed(id);
  // This text is the key by which column_names_by_element_id later matches an ordered element to
  // its column.
  plan.element_id = std::move(*id);
  return plan;
}

}  // namespace

// Looks among the column's own members first and then among its features, so a declaration made on
// the column itself takes precedence over one that is only found in the feature list.
EngineResult<std::optional<api::Feature>> find_column_feature(const api::ObjectRef& column) {
  auto owned = owned_members(column.get());
  if (!owned) return passed(owned);
  for (const auto& member : *owned) {
    auto name = api::get_name(member.get());
    if (!name) return passed(name);
    if (!*name || **name != "columnFeature") continue;
    auto feature = api::try_cast_feature(member.get());
    if (!feature) return passed(feature);
    // An own member with the right name that is not a feature is skipped, and the search carries
    // on.
    if (*feature) return feature;
  }
  auto features = api::features_of(column);
  if (!features) return passed(features);
  for (auto& feature : *features) {
    auto name = api::get_name(feature.get());
    if (!name) return passed(name);
    if (*name && **name == "columnFeature") return std::optional<api::Feature>(std::move(feature));
  }
  return std::optional<api::Feature>();
}

EngineResult<ChainParse> parse_column_chain(const api::Feature& column_feature, const StepVocabulary& vocabulary,
                                            std::vector<ChainStep>& steps) {
  auto expression = api::get_feature_value_expression(column_feature.get());
  if (!expression) return passed(expression);
  // A feature without a value expression is valid: the chain starts at the base view element and
  // no step is added.
  if (!*expression) return ChainParse{ChainParse::Start{vocabulary.base_view_element}};
  UuidSet visited;
  auto parse = parse_navigation_chain((*expression)->get(), std::nullopt, vocabulary, 0, steps, visited);
  if (!parse || !parse->valid()) return parse;
  // Checks all steps but the last. Writing i + 1 < size avoids the unsigned wraparound that size -
  // 1 would give for an empty list; with three steps, indexes 0 and 1 are checked.
  for (std::size_t i = 0; i + 1 < steps.size(); ++i) {
    if (steps[i].mode == StepMode::List) {
      return ChainParse{ChainParse::Invalid{fmt::format(
          "`{}` can only be the final step of a column's chain. To keep navigating per element, use the family's "
          "`Fan` variant through a named ref.",
          label_of(steps[i].label))}};
    }
  }
  // Starts at 1 because `UsageHTV` is allowed as the first step and nowhere after it.
  for (std::size_t i = 1; i < steps.size(); ++i) {
    if (steps[i].family == StepFamily::UsageHTV) {
      return ChainParse{ChainParse::Invalid{fmt::format(
          "`{}` reads which usage the hierarchy reached the row through, so it must be applied directly to "
          "`baseViewElement` — it cannot navigate from another step's result.",
          label_of(steps[i].label))}};
    }
  }
  return parse;
}

EngineResult<std::optional<std::string>> referenced_member_name(const api::ObjectRef& expression) {
  auto referent = referent_of(expression.get());
  if (!referent) return passed(referent);
  // No referent and a referent without a name both come out as an absent name, for which
  // representation_deprecation_hint writes a placeholder.
  if (!*referent) return std::optional<std::string>();
  return api::get_name((*referent)->get());
}

std::string representation_deprecation_hint(const std::optional<std::string>& member) {
  const std::string name = member.value_or("<member>");
  return fmt::format(
      "`featureRepresentation = ColRep::{0}` will be deprecated — use subsetting instead: `featureRepresentation :> "
      "ColRep::{0}`.",
      name);
}

// Failures while finding the attribute or its expression are passed up, but an expression that
// cannot be evaluated only costs the column its own width and gives the default.
EngineResult<std::uint32_t> column_width(const api::ObjectRef& column) {
  auto features = api::features_of(column);
  if (!features) return passed(features);
  auto attribute = first_attribute_named(*features, "columnWidth");
  if (!attribute) return passed(attribute);
  if (!*attribute) return kDefaultColumnWidth;
  auto expression = api::get_feature_value_expression((*attribute)->get());
  if (!expression) return passed(expression);
  if (!*expression) return kDefaultColumnWidth;
  auto compiler = api::new_compiler();
  if (!compiler) return passed(compiler);
  auto integer = api::evaluate_expression(compiler->get(), (*expression)->get(), api::ValueShape::Integer);
  // An integer is tried first. A failed evaluation, a missing value or a width of zero or less
  // falls through to the real evaluation, so 200 is used directly and 120.5 can still give 120.
  if (integer && integer->value) {
    if (auto width = integer_width(std::get<std::int64_t>(*integer->value))) return *width;
  }
  auto real = api::evaluate_expression(compiler->get(), (*expression)->get(), api::ValueShape::Real);
  if (!real || !real->value) return kDefaultColumnWidth;
  return real_width(std::get<double>(*real->value));
}

TablesResult<std::vector<ColumnPlan>> resolve_columns(const api::ViewUsage& view, const ViewLibrary& library,
                                                      const StepVocabulary* vocabulary,
                                                      const LegacyVocabulary* legacy, std::vector<TableNote>& banner) {
  auto listed = collect_column_views(view, library);
  if (!listed) return engine_failed(listed);
  std::vector<ColumnWork> columns;
  columns.reserve(listed->size());
  // The titles and views are moved into the work records, so the listing must not be used after
  // this loop. The initializers follow the field order of ColumnWork.
  for (auto& [title, column] : *listed) columns.push_back(ColumnWork{std::move(title), std::move(column), {}, {}, {}, {}, 0, false});

  for (auto& work : columns) {
    if (legacy != nullptr) {
      auto migration = legacy_declaration(work.column, *legacy);
      if (!migration) return engine_failed(migration);
      if (*migration) {
        // The problem is copied before the migration is moved on the next line; in the reverse
        // order it would be read from a moved-from object.
        work.problem = (*migration)->problem;
        work.legacy = std::move(*migration);
        // A legacy column is finished at this stage, so it is not also reported for lacking a
        // `columnFeature`.
        continue;
      }
    }
    if (vocabulary != nullptr) {
      auto declared = chain_declaration(work, *vocabulary);
      if (!declared) return engine_failed(declared);
    }
  }

  // Whether the view has a hierarchy is the same for all its columns, so it is found once ahead of
  // the loop.
  auto hierarchical = specializes(api::as_type(view), library.HierarchicalTableView);
  if (!hierarchical) return engine_failed(hierarchical);
  for (auto& work : columns) {
    auto resolved = resolve_steps(work, vocabulary, library, *hierarchical);
    if (!resolved) return engine_failed(resolved);
  }
  // This has to wait until resolve_steps has run for all columns, because that pass drops the
  // chains of columns with problems. Run earlier, a rejected column could fail the whole table
  // over a clash.
  if (auto fanned = check_fan_outs(columns); !fanned) return std::unexpected(std::move(fanned.error()));

  std::vector<ColumnPlan> plans;
  plans.reserve(columns.size());
  for (auto& work : columns) {
    auto plan = plan_of(work, vocabulary, library, banner);
    if (!plan) return engine_failed(plan);
    plans.push_back(std::move(*plan));
  }
  // Moves the first tree column to the front and keeps the order of the rest: A, B, T becomes T,
  // A, B. The loop stops there, so a further tree column stays where it is.
  for (std::size_t i = 0; i < plans.size(); ++i) {
    if (!plans[i].is_tree_column) continue;
    if (i > 0) {
      // The plan is taken out before the erase, which shifts the later plans down over its place.
      ColumnPlan tree = std::move(plans[i]);
      plans.erase(plans.begin() + static_cast<std::ptrdiff_t>(i));
      plans.insert(plans.begin(), std::move(tree));
    }
    break;
  }
  return plans;
}

EngineResult<std::vector<TableNote>> check_column_applicability(const std::vector<ColumnPlan>& plans,
                                                                const std::vector<api::Element>& rows) {
  std::vector<TableNote> notes;
  // With no rows there is no evidence either way, so no column is reported.
  if (rows.empty()) return notes;
  for (const auto& plan : plans) {
    // These columns are left out: those with no steps have nothing to run, those with a problem
    // are already in the banner, and a leading `UsageHTV` depends on the hierarchy and not on the
    // row element alone.
    if (plan.steps.empty() || plan.problem || plan.is_legacy || plan.steps.front().family == StepFamily::UsageHTV) {
      continue;
    }
    bool applies = false;
    for (const auto& row : rows) {
      UsageCache cache;
      auto outcome = execute_step(row, plan.steps.front(), cache);
      if (!outcome) return passed(outcome);
      // One row for which the first step yields values settles the matter, and the remaining rows
      // are not tried. Only the first step is run, so later steps that do not apply are not noted
      // here.
      if (std::holds_alternative<StepOutcome::Values>(outcome->value)) {
        applies = true;
        break;
      }
    }
    if (!applies) notes.push_back(column_not_applicable_note(plan.title, plan.steps.front().name));
  }
  return notes;
}

}  // namespace plovik::tables
