/*
 * Determines how a feature's value is entered and whether several values fit its type. The answers
 * come from explicit typings, literal value expressions and the general or redefined features
 * reached through the heritage. Recursive searches share a TypeWalk that stops them from entering
 * a feature twice, and visitors answer true to stop or false to go on. Engine errors are passed up
 * through every level.
 */
#include "plovik/tables/cells/value_kinds.hpp"

#include <algorithm>
#include <array>
#include <functional>
#include <string_view>
#include <utility>

#include "plovik/api/engine_readers.hpp"
#include "plovik/api/python_objects.hpp"
#include "plovik/tables/model/engine_access.hpp"
#include "plovik/tables/model/model_services.hpp"

namespace plovik::tables {

namespace {

// Pairs a full qualified name with its broad kind and, for numbers, its numeric kind.
struct ScalarTypeEntry {
  std::string_view name;
  ScalarTypeName kind;
};

// Several types share one kind: Natural and Positive count as Integer, Rational and Complex as
// Real. String and Boolean carry no numeric kind, which lets the numeric search pass over them.
constexpr std::array<ScalarTypeEntry, 8> kScalarTypes{{
    {"ScalarValues::String", {ScalarKind::String, std::nullopt}},
    {"ScalarValues::Boolean", {ScalarKind::Boolean, std::nullopt}},
    {"ScalarValues::Integer", {ScalarKind::Integer, NumericKind::Integer}},
    {"ScalarValues::Natural", {ScalarKind::Integer, NumericKind::Integer}},
    {"ScalarValues::Positive", {ScalarKind::Integer, NumericKind::Integer}},
    {"ScalarValues::Real", {ScalarKind::Real, NumericKind::Real}},
    {"ScalarValues::Rational", {ScalarKind::Real, NumericKind::Real}},
    {"ScalarValues::Complex", {ScalarKind::Real, NumericKind::Real}},
}};

// A feature's heritage: the i-th element is the general type reached through
// the i-th relationship.
struct HeritageLists {
  std::vector<api::ObjectRef> relationships;
  std::vector<api::ObjectRef> elements;
};

api::EngineResult<HeritageLists> read_heritage_lists(api::BorrowedRef feature) {
  auto heritage = api::get_heritage(feature.get());
  if (!heritage) return passed(heritage);
  auto relationships = api::get_relationships(heritage->get());
  if (!relationships) return passed(relationships);
  auto elements = api::get_heritage_elements(heritage->get());
  if (!elements) return passed(elements);
  auto relationship_list = api::list_objects(relationships->get());
  if (!relationship_list) return passed(relationship_list);
  auto element_list = api::list_objects(elements->get());
  if (!element_list) return passed(element_list);
  // Both lists are kept in the engine's order and at full length, because visit_redefined matches
  // them by index.
  return HeritageLists{std::move(*relationship_list), std::move(*element_list)};
}

// An explicit typing target with a qualified name, and that name's text.
struct TypingTarget {
  api::ObjectRef target;
  std::string name;
};

// Visits the targets of the non-implied feature typings in order until
// `visit` answers true; answers whether it did.
api::EngineResult<bool> visit_typing_targets(const HeritageLists& lists,
                                            const std::function<api::EngineResult<bool>(const TypingTarget&)>& visit) {
  for (const auto& relationship : lists.relationships) {
    if (!api::is_feature_typing(relationship)) continue;
    auto implied = api::get_is_implied(relationship.get());
    if (!implied) return passed(implied);
    // An implied typing was not stated explicitly in the model, so it must not decide the kind.
    if (*implied) continue;
    auto targets = api::get_targets(relationship.get());
    if (!targets) return passed(targets);
    auto target_list = api::list_objects(targets->get());
    if (!target_list) return passed(target_list);
    for (auto& target : *target_list) {
      auto qualified = api::get_qualified_name(target.get());
      if (!qualified) return passed(qualified);
      // The visitors work with the name, so a target without one is skipped.
      if (!*qualified) continue;
      auto name = api::py_str((*qualified)->get());
      if (!name) return passed(name);
      TypingTarget typed{std::move(target), std::move(*name)};
      auto stop = visit(typed);
      // Hands back an error as well as a true answer. Testing `!stop` first matters, since an
      // error holds no value to dereference.
      if (!stop || *stop) return stop;
    }
  }
  return false;
}

// Visits the features the feature redefines, in heritage order, until
// `visit` answers true; answers whether it did.
api::EngineResult<bool> visit_redefined(const HeritageLists& lists,
                                       const std::function<api::EngineResult<bool>(const api::Feature&)>& visit) {
  // Limits the index to the shorter list, so a relationship without a matching element is ignored
  // rather than read out of range.
  std::size_t count = std::min(lists.relationships.size(), lists.elements.size());
  for (std::size_t i = 0; i < count; ++i) {
    if (!api::is_redefinition(lists.relationships[i])) continue;
    auto feature = api::try_cast_feature(lists.elements[i].get());
    if (!feature) return passed(feature);
    if (!*feature) continue;
    auto stop = visit(**feature);
    if (!stop || *stop) return stop;
  }
  return false;
}

// Looks for an explicit Boolean typing, then a boolean literal as the value, then the same in
// redefined features. The literal is checked even when the feature is typed as something else.
api::EngineResult<bool> is_boolean_in(api::BorrowedRef feature, TypeWalk& walk) {
  auto entered = walk.enter(feature.get());
  // Returns either the error or false, so a feature already visited adds nothing to the answer.
  if (!entered || !*entered) return entered;
  auto lists = read_heritage_lists(feature);
  if (!lists) return passed(lists);
  auto typed = visit_typing_targets(*lists, [](const TypingTarget& target) -> api::EngineResult<bool> {
    bool boolean = std::string_view(target.name) == std::string_view("ScalarValues::Boolean");
    return api::EngineResult<bool>(boolean);
  });
  if (!typed || *typed) return typed;
  auto expression = api::get_feature_value_expression(feature.get());
  if (!expression) return passed(expression);
  if (*expression) {
    auto literal = api::try_cast_literal_boolean((*expression)->get());
    if (!literal) return passed(literal);
    if (*literal) return true;
  }
  return visit_redefined(*lists, [&](const api::Feature& redefined) { return is_boolean_in(redefined.get(), walk); });
}

}  // namespace

// The whole qualified name has to match: "ScalarValues::Natural" gives Integer for both kinds,
// while "Natural" gives nothing.
std::optional<ScalarTypeName> scalar_type_name(std::string_view qualified_name) {
  for (const auto& entry : kScalarTypes) {
    if (entry.name == qualified_name) return entry.kind;
  }
  return std::nullopt;
}

// Answers true the first time an element is entered, as long as the walk holds at most kLimit
// elements. False therefore means either a repeat or an exhausted walk, and callers treat both as
// the end of that branch. Entered ids are never removed here, so each separate question needs its
// own walk.
api::EngineResult<bool> TypeWalk::enter(api::BorrowedRef element) {
  auto id = read_element_id_text(api::ObjectRef::borrow(element.get()));
  if (!id) return passed(id);
  bool fresh = entered_.insert(std::move(*id)).second;
  return fresh && entered_.size() <= kLimit;
}

api::EngineResult<bool> visit_non_library_generals(
    api::BorrowedRef feature, const std::function<api::EngineResult<bool>(const api::ObjectRef&)>& visit) {
  auto heritage = api::get_heritage(feature.get());
  if (!heritage) return passed(heritage);
  auto elements = api::get_heritage_elements(heritage->get());
  if (!elements) return passed(elements);
  auto generals = api::list_objects(elements->get());
  if (!generals) return passed(generals);
  for (const auto& general : *generals) {
    auto tier = document_tier_of(general);
    if (!tier) return passed(tier);
    // Skipping standard library generals keeps the searches from climbing into the library's own
    // hierarchy.
    if (*tier == api::mirrors::DocumentTier::StandardLibrary) continue;
    auto stop = visit(general);
    if (!stop || *stop) return stop;
  }
  return false;
}

api::EngineResult<bool> is_boolean_feature(api::BorrowedRef feature) {
  TypeWalk walk;
  return is_boolean_in(feature, walk);
}

// Asks whether the feature, or one it redefines, has a typing that is not implied. Unlike
// visit_typing_targets it does not read the targets, so a typing counts even if its target has no
// name.
api::EngineResult<bool> has_explicit_typing(api::BorrowedRef feature, TypeWalk& walk) {
  auto entered = walk.enter(feature.get());
  if (!entered || !*entered) return entered;
  auto lists = read_heritage_lists(feature);
  if (!lists) return passed(lists);
  for (const auto& relationship : lists->relationships) {
    if (!api::is_feature_typing(relationship)) continue;
    auto implied = api::get_is_implied(relationship.get());
    if (!implied) return passed(implied);
    if (!*implied) return true;
  }
  return visit_redefined(*lists,
                         [&](const api::Feature& redefined) { return has_explicit_typing(redefined.get(), walk); });
}

// The feature's own typings are tried before those of redefined features, so the nearest numeric
// typing wins. A feature typed Integer that redefines one typed Real gives Integer.
api::EngineResult<std::optional<NumericKind>> numeric_kind_from_typing(api::BorrowedRef feature, TypeWalk& walk) {
  std::optional<NumericKind> found;
  auto entered = walk.enter(feature.get());
  if (!entered) return passed(entered);
  if (!*entered) return found;
  auto lists = read_heritage_lists(feature);
  if (!lists) return passed(lists);
  auto typed = visit_typing_targets(*lists, [&](const TypingTarget& target) -> api::EngineResult<bool> {
    auto scalar = scalar_type_name(target.name);
    // A typing to String or to an unlisted type leaves `found` empty, and the search goes on.
    if (scalar && scalar->numeric) found = scalar->numeric;
    return found.has_value();
  });
  if (!typed) return passed(typed);
  if (found) return found;
  auto redefined = visit_redefined(*lists, [&](const api::Feature& general) -> api::EngineResult<bool> {
    auto kind = numeric_kind_from_typing(general.get(), walk);
    if (!kind) return passed(kind);
    // An empty answer from one redefined feature lets the visit continue with the next.
    found = *kind;
    return found.has_value();
  });
  if (!redefined) return passed(redefined);
  return found;
}

// An explicit numeric typing decides first. Failing that, the literal in the value expression is
// used, and the result depends on whether the feature has any explicit typing at all.
api::EngineResult<ValueInputKind> numeric_value_kind(api::BorrowedRef feature) {
  TypeWalk typing_walk;
  auto explicit_typing = has_explicit_typing(feature, typing_walk);
  if (!explicit_typing) return passed(explicit_typing);
  if (*explicit_typing) {
    // A second walk is required: the first one already contains this feature, so entering it again
    // would end the numeric search at once.
    TypeWalk numeric_walk;
    auto numeric = numeric_kind_from_typing(feature, numeric_walk);
    if (!numeric) return passed(numeric);
    if (*numeric) return **numeric == NumericKind::Integer ? ValueInputKind::Integer : ValueInputKind::Real;
  }
  auto expression = api::get_feature_value_expression(feature.get());
  if (!expression) return passed(expression);
  // With no value to judge by, a typed feature takes text and an untyped one is marked Untyped.
  if (!*expression) return *explicit_typing ? ValueInputKind::Text : ValueInputKind::Untyped;
  auto integer = api::try_cast_literal_integer((*expression)->get());
  if (!integer) return passed(integer);
  auto rational = engine_try_cast<api::LiteralRational>(api::literal_rational_cell(), (*expression)->get());
  if (!rational) return passed(rational);
  // The same literal 5 gives Integer on a feature with an explicit but non-numeric typing, and
  // Real on an untyped feature. A value that is neither literal gives Text in both cases.
  if (*explicit_typing) {
    if (*integer) return ValueInputKind::Integer;
    return *rational ? ValueInputKind::Real : ValueInputKind::Text;
  }
  return (*integer || *rational) ? ValueInputKind::Real : ValueInputKind::Text;
}

// Appends the enumerations among the generals, depth first and in heritage order, to what `found`
// already holds. The feature itself goes through the walk, so cyclic generals end.
api::EngineResult<void> collect_enumeration_types(api::BorrowedRef feature, TypeWalk& walk,
                                                  std::vector<api::EnumerationDefinition>& found) {
  auto entered = walk.enter(feature.get());
  if (!entered) return passed(entered);
  if (!*entered) return {};
  auto visited = visit_non_library_generals(feature, [&](const api::ObjectRef& general) -> api::EngineResult<bool> {
    auto enumeration = api::try_cast_enumeration_definition(general.get());
    if (!enumeration) return passed(enumeration);
    if (*enumeration) {
      found.push_back(std::move(**enumeration));
      // False means "go on", so that further enumerations are collected. An enumeration is
      // recorded and not searched any deeper.
      return false;
    }
    auto general_feature = api::try_cast_feature(general.get());
    if (!general_feature) return passed(general_feature);
    if (!*general_feature) return false;
    auto nested = collect_enumeration_types((*general_feature)->get(), walk, found);
    if (!nested) return passed(nested);
    return false;
  });
  if (!visited) return passed(visited);
  return {};
}

// Gathers the scalar kinds from the explicit typings of the feature and of all it redefines,
// without stopping at the first. Because it is a set, Natural and Integer together still make one
// kind, while Integer and Real make two.
api::EngineResult<void> collect_scalar_kinds(api::BorrowedRef feature, TypeWalk& walk, std::set<ScalarKind>& kinds) {
  auto entered = walk.enter(feature.get());
  if (!entered) return passed(entered);
  if (!*entered) return {};
  auto lists = read_heritage_lists(feature);
  if (!lists) return passed(lists);
  auto typed = visit_typing_targets(*lists, [&](const TypingTarget& target) -> api::EngineResult<bool> {
    auto enumeration = api::try_cast_enumeration_definition(target.target.get());
    if (!enumeration) return passed(enumeration);
    // Tested before the name lookup, so an enumeration is recognised by what it is and not by its
    // name.
    if (*enumeration) {
      kinds.insert(ScalarKind::Enumeration);
    } else if (auto scalar = scalar_type_name(target.name)) {
      kinds.insert(scalar->kind);
    }
    return false;
  });
  if (!typed) return passed(typed);
  auto redefined = visit_redefined(*lists, [&](const api::Feature& general) -> api::EngineResult<bool> {
    auto nested = collect_scalar_kinds(general.get(), walk, kinds);
    if (!nested) return passed(nested);
    return false;
  });
  if (!redefined) return passed(redefined);
  return {};
}

// Each value must be an enumeration usage owned directly by one of the feature's collected
// enumerations. An empty span gives true, and with no enumerations collected any value gives
// false.
api::EngineResult<bool> values_are_enumeration_literals(api::BorrowedRef feature, std::span<const api::ObjectRef> values) {
  TypeWalk walk;
  std::vector<api::EnumerationDefinition> enumerations;
  auto collected = collect_enumeration_types(feature, walk, enumerations);
  if (!collected) return passed(collected);
  std::unordered_set<std::string> ids;
  for (const auto& enumeration : enumerations) {
    auto id = read_element_id_text(enumeration);
    if (!id) return passed(id);
    ids.insert(std::move(*id));
  }
  for (const auto& value : values) {
    if (!api::is_enumeration_usage(value)) return false;
    auto owner = api::get_owner(value.get());
    if (!owner) return passed(owner);
    if (!*owner) return false;
    auto definition = api::try_cast_enumeration_definition((*owner)->get());
    if (!definition) return passed(definition);
    if (!*definition) return false;
    auto id = read_element_id_text(**definition);
    if (!id) return passed(id);
    // Definitions are compared by element id, so two separate references to the same enumeration
    // match.
    if (!ids.contains(*id)) return false;
  }
  return true;
}

api::EngineResult<MultiValueConformance> multi_value_conformance(api::BorrowedRef feature, api::BorrowedRef value) {
  auto list = api::list_items(value.get());
  // A value that cannot be read as a list has no multiple items to check, and neither has a list
  // with fewer than two. Both count as conforming.
  if (!list) return MultiValueConformance::Conforming;
  std::vector<api::ObjectRef> items;
  items.reserve(list->size());
  for (PyObject* item : *list) items.push_back(api::ObjectRef::borrow(item));
  if (items.size() < 2) return MultiValueConformance::Conforming;
  TypeWalk walk;
  std::set<ScalarKind> kinds;
  auto collected = collect_scalar_kinds(feature, walk, kinds);
  if (!collected) return passed(collected);
  // Conformance is judged against exactly one kind. No recognised kind, or a mix such as Integer
  // and Real, is reported as unsupported rather than non-conforming.
  if (kinds.size() != 1) return MultiValueConformance::UnsupportedType;
  auto verdict = [](bool conforming) {
    return conforming ? MultiValueConformance::Conforming : MultiValueConformance::NonConforming;
  };
  switch (*kinds.begin()) {
    case ScalarKind::Enumeration: {
      auto literals = values_are_enumeration_literals(feature, items);
      if (!literals) return passed(literals);
      return verdict(*literals);
    }
    case ScalarKind::Integer:
      return verdict(all_integer_values(items));
    case ScalarKind::Real:
      return verdict(all_numeric_values(items));
    // Lists of strings or booleans have no check here, so they end up as UnsupportedType whatever
    // their items are.
    case ScalarKind::String:
    case ScalarKind::Boolean:
      break;
  }
  return MultiValueConformance::UnsupportedType;
}

bool all_integer_values(std::span<const api::ObjectRef> values) {
  return std::ranges::all_of(values, [](const api::ObjectRef& value) { return api::is_plain_integer(value.get()); });
}

// Integers are accepted beside floats, so [1, 2.5] conforms to a Real feature, whereas
// all_integer_values rejects it for an Integer one.
bool all_numeric_values(std::span<const api::ObjectRef> values) {
  return std::ranges::all_of(values, [](const api::ObjectRef& value) {
    return api::is_plain_integer(value.get()) || api::is_float(value.get());
  });
}

}  // namespace plovik::tables
