/*
 * Takes one navigation step from a model element and answers with the elements reached, or with a
 * not-applicable mark when the element cannot start that step. navigate_step picks the handler by
 * step family; ownership, subject, heritage, typing and metadata steps read the engine directly,
 * while the usage and requirement constraint steps draw on cached_usages, which fills the caller's
 * UsageCache by element id. An engine failure at any handler's read ends the step and is passed up
 * as the EngineResult error, so partly built lists are dropped.
 */
#include "plovik/tables/chains/chain_nav.hpp"

#include <utility>

#include "plovik/api/engine_readers.hpp"
#include "plovik/api/python_objects.hpp"
#include "plovik/tables/model/engine_access.hpp"
#include "plovik/tables/model/model_services.hpp"

namespace plovik::tables {

namespace {

using api::EngineResult;

// Kept apart from an empty result: this mark means the element is the wrong kind of start, whereas
// reached({}) means the step applied and found nothing.
const Navigation kNotApplicable{NotApplicableHere{}};

Navigation reached(std::vector<api::Element> elements) { return Navigation(std::move(elements)); }

// The non-implied relationships of a type's heritage that pass `test`.
template <typename Test>
EngineResult<std::vector<api::ObjectRef>> explicit_heritage(api::BorrowedRef type, Test test) {
  // Heritage is read in three stages, heritage object, relationships, then a list, and a failure
  // at any stage is handed on instead of being taken for an empty heritage.
  auto heritage = api::get_heritage(type.get());
  if (!heritage) return passed(heritage);
  auto relationships = api::get_relationships(heritage->get());
  if (!relationships) return passed(relationships);
  auto listed = api::list_objects(relationships->get());
  if (!listed) return passed(listed);
  std::vector<api::ObjectRef> kept;
  for (auto& relationship : *listed) {
    // The test runs first, so the implied flag is read only for relationships of the wanted kind.
    if (!test(relationship.get())) continue;
    auto implied = api::get_is_implied(relationship.get());
    if (!implied) return passed(implied);
    if (!*implied) kept.push_back(std::move(relationship));
  }
  return kept;
}

EngineResult<std::vector<api::Element>> targets_of(api::BorrowedRef relationship) {
  auto targets = api::get_targets(relationship.get());
  if (!targets) return passed(targets);
  return api::list_elements(targets->get());
}

// The targets of a start's non-implied relationships of one kind, in order,
// duplicates kept.
template <typename Test>
EngineResult<Navigation> relationship_targets(api::BorrowedRef start, Test test) {
  auto relationships = explicit_heritage(start, test);
  if (!relationships) return passed(relationships);
  std::vector<api::Element> result;
  for (auto& relationship : *relationships) {
    auto targets = targets_of(relationship.get());
    if (!targets) return passed(targets);
    for (auto& target : *targets) result.push_back(std::move(target));
  }
  return reached(std::move(result));
}

// Whether the engine's `try_cast` of `object` to the class of `cell` gives
// an instance.
EngineResult<bool> casts_to(api::EngineClassCell& cell, api::BorrowedRef object) {
  // A failed cast attempt is an error and a cast that yields no instance is false; callers rely on
  // that difference to tell a broken read from a mismatch.
  auto cast = api::detail::try_cast(cell, object.get());
  if (!cast) return passed(cast);
  return cast->has_value();
}

api::EngineClassCell& usage_kind_cell(UsageKind kind) {
  switch (kind) {
    case UsageKind::occurrenceUsage: return api::occurrence_usage_cell();
    case UsageKind::attributeUsage: return api::attribute_usage_cell();
    case UsageKind::itemUsage: return api::item_usage_cell();
    case UsageKind::partUsage: return api::part_usage_cell();
    case UsageKind::portUsage: return api::port_usage_cell();
    case UsageKind::connectionUsage: return api::connection_usage_cell();
    case UsageKind::actionUsage: return api::action_usage_cell();
    case UsageKind::constraintUsage: return api::constraint_usage_cell();
    case UsageKind::assertedConstraintUsage: return api::assert_constraint_usage_cell();
    case UsageKind::requirementUsage: return api::requirement_usage_cell();
    // The general kind leaves the switch and shares the final return, which also gives a result
    // for a value outside the listed enumerators.
    case UsageKind::usage: break;
  }
  return api::usage_cell();
}

EngineResult<bool> kind_passes(const api::Usage& usage, UsageKind kind, bool include_subtypes) {
  // The general kind accepts every usage, with or without include_subtypes, and needs no engine
  // call.
  if (kind == UsageKind::usage) return true;
  api::EngineClassCell& cell = usage_kind_cell(kind);
  // With subtypes a cast decides, so an instance of a class derived from the wanted one passes;
  // without them the class must be exactly the wanted one, and the same instance is refused.
  if (include_subtypes) return casts_to(cell, usage.get());
  return api::has_exact_class(usage.get(), cell.get());
}

bool name_passes(const NamedUsageEntry& entry, const NameFilter* filter) {
  // No filter means no restriction on names.
  if (filter == nullptr) return true;
  const auto& name = filter->name_type == NameType::name ? entry.name : entry.short_name;
  // An entry lacking the chosen name fails the filter, even when the filter's text is empty,
  // because an absent name is not the same as an empty one.
  return name && *name == filter->name;
}

// A requirement usage, else a requirement definition; absent for anything
// else.
EngineResult<std::optional<api::ObjectRef>> as_requirement(api::BorrowedRef element) {
  // Both casts end in a plain object reference, so callers need not know which of the two kinds
  // matched. The definition cast is tried only after the usage cast gives nothing.
  auto usage = api::try_cast_requirement_usage(element.get());
  if (!usage) return passed(usage);
  if (*usage) return std::optional<api::ObjectRef>(std::move(**usage).into_ref());
  auto definition = api::try_cast_requirement_definition(element.get());
  if (!definition) return passed(definition);
  if (*definition) return std::optional<api::ObjectRef>(std::move(**definition).into_ref());
  return std::optional<api::ObjectRef>();
}

EngineResult<Navigation> subject_of(api::BorrowedRef element) {
  auto requirement = as_requirement(element);
  if (!requirement) return passed(requirement);
  // A non-requirement is not applicable, while a requirement without a subject parameter still
  // applies and gives an empty list.
  if (!*requirement) return kNotApplicable;
  auto subject = api::get_subject_parameter((*requirement)->get());
  if (!subject) return passed(subject);
  std::vector<api::Element> result;
  if (*subject) result.push_back(api::into_element(std::move(**subject)));
  return reached(std::move(result));
}

// The metadata usages among a namespace's owned elements whose definition
// has the name (or short name) `name`.
EngineResult<Navigation> metadata_tags(api::BorrowedRef element, NameType name_type, const std::string& name) {
  auto ns = api::try_cast_namespace(element.get());
  if (!ns) return passed(ns);
  // Only a namespace can start this step, so anything else is not applicable even though it
  // plainly has no tags.
  if (!*ns) return kNotApplicable;
  auto owned = api::get_owned_elements((*ns)->get());
  if (!owned) return passed(owned);
  auto objects = api::collect_objects(owned->get(), nullptr);
  if (!objects) return passed(objects);
  std::vector<api::Element> result;
  for (auto& object : *objects) {
    auto usage = api::try_cast_metadata_usage(object.get());
    if (!usage) return passed(usage);
    if (!*usage) continue;
    auto definition = api::get_metadata_definition((*usage)->get());
    if (!definition) return passed(definition);
    // A metadata usage without a definition has no tag name to compare, so it is passed over and
    // the search goes on.
    if (!*definition) continue;
    auto tag = name_type == NameType::name ? api::get_name((*definition)->get())
                                           : api::get_short_name((*definition)->get());
    if (!tag) return passed(tag);
    // The name compared belongs to the definition, but the element returned is the usage that
    // applies it. A definition with no name of the asked type matches nothing.
    if (*tag && **tag == name) result.push_back(api::into_element(std::move(**usage)));
  }
  return reached(std::move(result));
}

}  // namespace

// The parameters are a variant, and each family looks for its own alternative. When another
// alternative is held, the family falls back to a default of its own instead of failing, as the
// cases below show.
EngineResult<Navigation> navigate_step(const api::ObjectRef& element, StepFamily family, const StepParams& params,
                                       UsageCache& cache) {
  switch (family) {
    case StepFamily::Owner: {
      auto owner = api::get_owner(element.get());
      if (!owner) return passed(owner);
      std::vector<api::Element> result;
      // An element without an owner gives an empty list, so the step still counts as applicable.
      if (*owner) result.push_back(std::move(**owner));
      return reached(std::move(result));
    }
    case StepFamily::Subject:
      return subject_of(element.get());
    case StepFamily::Heritage: {
      const auto* depth = std::get_if<StepParams::Depth>(&params.value);
      // Without a depth the value -1 is used, which heritage_closure takes as no limit on the
      // levels.
      return heritage_closure(element, depth != nullptr ? depth->depth : -1);
    }
    case StepFamily::Definitions:
    case StepFamily::Specializations: {
      const bool typings = family == StepFamily::Definitions;
      // Each family has its own kind of start: typings are followed from a usage and
      // specializations from a definition. A usage asked for its specializations is therefore not
      // applicable unless it also casts to a definition.
      auto start = typings ? casts_to(api::usage_cell(), element.get()) : casts_to(api::definition_cell(), element.get());
      if (!start) return passed(start);
      if (!*start) return kNotApplicable;
      if (typings) return relationship_targets(element.get(), [](PyObject* r) { return api::is_feature_typing(r); });
      return relationship_targets(element.get(), [](PyObject* r) { return api::is_specialization(r); });
    }
    case StepFamily::Usage: {
      const auto* usage = std::get_if<StepParams::Usage>(&params.value);
      // Missing parameters mean the general usage kind with no name filter, which lets every
      // cached usage through.
      return usages_by_kind(element, usage != nullptr ? usage->kind : UsageKind::usage,
                            usage != nullptr && usage->include_subtypes, nullptr, cache);
    }
    case StepFamily::NamedUsage: {
      const auto* named = std::get_if<StepParams::NamedUsage>(&params.value);
      // Without a name there is nothing to match, so nothing is reached. Going on with a null
      // filter would let every name pass instead.
      if (named == nullptr) return reached({});
      // The filter lives on this stack frame and is handed over by pointer, so usages_by_kind may
      // use it during the call but must not keep it.
      NameFilter filter{named->name, named->name_type};
      return usages_by_kind(element, named->kind, named->include_subtypes, &filter, cache);
    }
    case StepFamily::RequirementConstraints: {
      const auto* constraints = std::get_if<StepParams::RequirementConstraints>(&params.value);
      return requirement_constraints_by_kind(
          element, constraints != nullptr ? constraints->kind : RequirementConstraintKindPV::either, cache);
    }
    // This family concerns the usage through which a hierarchy reached the row, which the element
    // alone does not tell, so no element can answer it here.
    case StepFamily::UsageHTV: return kNotApplicable;
    case StepFamily::MetadataUsageTag: {
      const auto* tag = std::get_if<StepParams::MetadataUsageTag>(&params.value);
      if (tag == nullptr) {
        // Even with no tag to look for, the namespace check is made, so the split between not
        // applicable and empty is the same as in metadata_tags.
        auto ns = api::try_cast_namespace(element.get());
        if (!ns) return passed(ns);
        return *ns ? reached({}) : kNotApplicable;
      }
      return metadata_tags(element.get(), tag->name_type, tag->name);
    }
  }
  return kNotApplicable;
}

// The pointer returned refers to the entry inside the cache, so use it before the cache is changed
// or destroyed. An absent optional there means the element is neither a definition nor a usage; an
// empty vector means it is one but has no usages to offer. Failures are not stored, so a later
// call reads the engine again.
EngineResult<const std::optional<std::vector<NamedUsageEntry>>*> cached_usages(const api::ObjectRef& element,
                                                                                UsageCache& cache) {
  auto id = api::get_element_id(element.get());
  if (!id) return passed(id);
  if (auto found = cache.find(*id); found != cache.end()) return &found->second;

  std::optional<api::ObjectRef> owner;
  auto definition = api::try_cast_definition(element.get());
  if (!definition) return passed(definition);
  // Definition and usage are tried in that order, and either one serves as the owner whose usages
  // are listed below.
  if (*definition) {
    owner = std::move(**definition).into_ref();
  } else {
    auto usage = api::try_cast_usage(element.get());
    if (!usage) return passed(usage);
    if (*usage) owner = std::move(**usage).into_ref();
  }
  // The negative answer is cached too, so repeated steps from the same unsuitable element need
  // only its id and a lookup.
  if (!owner) return &cache.insert_or_assign(*id, std::nullopt).first->second;

  auto iterator = api::get_usages(owner->get());
  if (!iterator) return passed(iterator);
  auto usages = api::collect_usages(iterator->get());
  if (!usages) return passed(usages);
  std::vector<NamedUsageEntry> entries;
  for (auto& usage : *usages) {
    // A usage whose document cannot be told apart from the standard library
    // is left out.
    auto outside = is_outside_stdlib(usage);
    if (!outside || !*outside) continue;
    // Both names are read while the entry is built, so name_passes can later compare strings
    // without going back to the engine.
    auto name = api::get_name(usage.get());
    if (!name) return passed(name);
    auto short_name = api::get_short_name(usage.get());
    if (!short_name) return passed(short_name);
    entries.push_back({std::move(*name), std::move(*short_name), std::move(usage)});
  }
  return &cache.insert_or_assign(*id, std::move(entries)).first->second;
}

EngineResult<Navigation> usages_by_kind(const api::ObjectRef& element, UsageKind kind, bool include_subtypes,
                                        const NameFilter* name_filter, UsageCache& cache) {
  auto entries = cached_usages(element, cache);
  if (!entries) return passed(entries);
  // The result holds a pointer to an optional: two dereferences give the optional tested here, and
  // three give the vector walked below.
  if (!**entries) return kNotApplicable;
  std::vector<api::Element> result;
  for (const auto& entry : ***entries) {
    // The name check comes first because it compares strings already held, while the kind check
    // may call the engine.
    if (!name_passes(entry, name_filter)) continue;
    auto passes = kind_passes(entry.usage, kind, include_subtypes);
    if (!passes) return passed(passes);
    if (*passes) result.push_back(api::into_element(entry.usage));
  }
  return reached(std::move(result));
}

// Walks the generals level by level, nearest first. If A specializes B and C, and both specialize
// D, depth 1 gives B, C and depth 2 gives B, C, D, with D listed once. Depth 0 gives an empty list
// and a negative depth goes on until no new types turn up.
EngineResult<Navigation> heritage_closure(const api::ObjectRef& element, std::int64_t depth) {
  auto start = api::try_cast_type(element.get());
  if (!start) return passed(start);
  if (!*start) return kNotApplicable;
  auto start_id = api::get_element_id(element.get());
  if (!start_id) return passed(start_id);
  // The start counts as visited from the outset, so a cycle of specializations leading back to it
  // neither lists nor expands it again.
  UuidSet visited{*start_id};
  std::vector<api::Type> frontier{std::move(**start)};
  std::vector<api::Element> result;
  for (std::int64_t level = 0; depth < 0 || level < depth;) {
    ++level;
    std::vector<api::Type> next;
    for (const auto& type : frontier) {
      auto relationships = explicit_heritage(type.get(), [](PyObject* r) { return api::is_specialization(r); });
      if (!relationships) return passed(relationships);
      for (auto& relationship : *relationships) {
        auto targets = targets_of(relationship.get());
        if (!targets) return passed(targets);
        for (auto& target : *targets) {
          auto id = api::get_element_id(target.get());
          if (!id) return passed(id);
          // The id is recorded on first sight, whatever the path, which removes duplicates from
          // diamonds and lets the unlimited walk end on cyclic models.
          if (!visited.insert(*id).second) continue;
          auto general = api::try_cast_type(target.get());
          if (!general) return passed(general);
          // A target that is no type is still listed but not expanded. The cast must come before
          // the next line, which moves the target away.
          if (*general) next.push_back(std::move(**general));
          result.push_back(std::move(target));
        }
      }
    }
    frontier = std::move(next);
    // With nothing left to expand, the walk stops here; for a negative depth this is the only
    // normal way out of the loop.
    if (frontier.empty()) break;
  }
  return reached(std::move(result));
}

EngineResult<Navigation> requirement_constraints_by_kind(const api::ObjectRef& element,
                                                         RequirementConstraintKindPV kind, UsageCache& cache) {
  auto requirement = as_requirement(element.get());
  if (!requirement) return passed(requirement);
  // The cast only decides whether the step applies; the usages are then looked up for the element
  // itself, through the same cache entry the usage steps use.
  if (!*requirement) return kNotApplicable;
  auto entries = cached_usages(element, cache);
  if (!entries) return passed(entries);
  if (!**entries) return kNotApplicable;
  std::vector<api::Element> result;
  for (const auto& entry : ***entries) {
    PyObject* usage = entry.usage.get();
    auto constraint = api::try_cast_constraint_usage(usage);
    if (!constraint) return passed(constraint);
    if (!*constraint) continue;
    auto nested = casts_to(api::requirement_usage_cell(), usage);
    if (!nested) return passed(nested);
    // Requirement usages and asserted constraints can pass the constraint cast above, so they are
    // taken out by casts of their own.
    if (*nested) continue;
    auto asserted = casts_to(api::assert_constraint_usage_cell(), usage);
    if (!asserted) return passed(asserted);
    if (*asserted) continue;
    auto membership = api::get_owning_feature_membership(usage);
    if (!membership) return passed(membership);
    // The membership carries the required or assumed kind, so a constraint owned through no
    // feature membership, or through one of another sort, is dropped even when either kind is
    // asked for.
    if (!*membership) continue;
    auto constraint_membership = api::try_cast_requirement_constraint_membership((*membership)->get());
    if (!constraint_membership) return passed(constraint_membership);
    if (!*constraint_membership) continue;
    auto membership_kind = api::get_kind((*constraint_membership)->get());
    if (!membership_kind) return passed(membership_kind);
    using api::mirrors::RequirementConstraintKind;
    // For example, with assumed asked for, a membership of kind Assumption is kept and one of kind
    // Requirement is dropped, while either keeps both.
    const bool keep = kind == RequirementConstraintKindPV::either ||
                      (kind == RequirementConstraintKindPV::required &&
                       *membership_kind == RequirementConstraintKind::Requirement) ||
                      (kind == RequirementConstraintKindPV::assumed &&
                       *membership_kind == RequirementConstraintKind::Assumption);
    if (keep) result.push_back(api::into_element(entry.usage));
  }
  return reached(std::move(result));
}

}  // namespace plovik::tables
