/*
 * Recognises the older column notation, in which a column names a `ColumnType` literal, and turns
 * such a column into calculation steps plus a column representation. `load_legacy_vocabulary`
 * first walks the model and maps element ids to enum values. `read_legacy_constraint_type` then
 * uses that map to identify the literal a binding refers to. `convert_legacy_column` makes no
 * model queries: it works from the kind and the texts in the spec, and also words the deprecation
 * hint. Lookups tell a failed engine call, returned as an error, from a missing element, returned
 * as an empty optional.
 */
#include "plovik/tables/chains/legacy_column.hpp"

#include <fmt/format.h>

#include <utility>

#include "kestro/utils/log.hpp"
#include "kestro/utils/log_targets.hpp"
#include "plovik/api/engine_calls.hpp"
#include "plovik/api/engine_readers.hpp"
#include "plovik/tables/model/engine_access.hpp"

namespace plovik::tables {

namespace log = kestro::log;

namespace {

using api::EngineResult;

// Indexed by the numeric value of `ColumnType`, so the entries must stand in the order of the
// enumerators. The same strings serve as the member names looked up in the model and as the text
// shown in hints, so changing one changes both.
constexpr const char* column_type_names[] = {
    "declaredName", "name", "declaredShortName", "shortName", "qualifiedName", "reqId", "documentation", "owner",
    "heritage", "specificDocumentation", "attributeValue", "namedFeatureValue", "constraintLanguage",
};
// The order in which the literals are looked up.
constexpr ColumnType lookup_order[] = {
    ColumnType::declaredShortName, ColumnType::declaredName, ColumnType::reqId, ColumnType::shortName,
    ColumnType::name, ColumnType::qualifiedName, ColumnType::owner, ColumnType::attributeValue,
    ColumnType::namedFeatureValue, ColumnType::documentation, ColumnType::specificDocumentation,
    ColumnType::heritage, ColumnType::constraintLanguage,
};
constexpr const char* constraint_type_names[] = {"plain", "assumed", "asserted", "required"};

constinit log::Site g_foreign_column_type_site(log::Level::Debug, log::targets::kTablesLegacyColumnDefs,
                                               log::targets::kTablesLegacyColumnDefs, __FILE__, __LINE__);

// Mode and family come from the calculation registered under `name`, so callers must pass a name
// that `find_step_calculation` knows.
ResolvedStep library_step(const char* name, StepParams params) {
  const StepCalculation* calculation = find_step_calculation(name);
  return ResolvedStep{name, std::move(params), calculation->mode, calculation->family};
}

ResolvedStep named_usage_step(UsageKind kind, std::string name) {
  return library_step("NamedUsage", {StepParams::NamedUsage{kind, NameType::name, true, std::move(name)}});
}

std::string representation_replacement(ColRep rep) {
  return fmt::format("`featureRepresentation = ColRep::{}`", col_rep_name(rep));
}

// Enters the four `ConstraintType` literals; leaves the map empty when the
// road to them is broken.
EngineResult<void> enter_constraint_types(api::BorrowedRef column_type, UuidMap<ConstraintType>& into) {
  auto language = member_as_namespace(column_type, "constraintLanguage");
  if (!language) return passed(language);
  // A missing member counts as success with nothing entered; only a failed engine call is passed
  // on as an error. A library without these literals can therefore still yield a vocabulary of
  // column types.
  if (!*language) return {};
  auto kinds = member_as_namespace((*language)->get(), "ConstraintType");
  if (!kinds) return passed(kinds);
  if (!*kinds) return {};
  return enter_literals((*kinds)->get(), std::span<const char* const>(constraint_type_names), into);
}

}  // namespace

const char* column_type_name(ColumnType type) { return column_type_names[static_cast<std::size_t>(type)]; }

// Has three outcomes: an error when an engine call fails, an empty optional when the model lacks a
// needed part of the library, and a vocabulary otherwise. Each step needs the element found by the
// one before, so the checks cannot be reordered freely.
EngineResult<std::optional<LegacyVocabulary>> load_legacy_vocabulary(const api::Model& model,
                                                                    const std::string& library_url) {
  const std::optional<LegacyVocabulary> absent;
  auto packages = find_packages(model, {"PlovikViews", "PlovikViews::TableViewDefinitions"});
  if (!packages) return passed(packages);
  // The results are read by position, so these indexes must follow the order of the names passed
  // to `find_packages`.
  auto& views = (*packages)[0];
  auto& tables = (*packages)[1];
  if (!views || !tables) return absent;

  auto column_type = api::get_member_element(views->get(), "ColumnType");
  if (!column_type) return passed(column_type);
  if (!*column_type) return absent;
  auto url = url_text_of((*column_type)->get());
  if (!url) return passed(url);
  // A matching name is not enough: the element must come from the library document itself. A
  // `ColumnType` that a model declares in a package of the same name is ignored, with a debug
  // message, so its literals are never taken for legacy columns.
  if (*url != library_url) {
    if (log::enabled(g_foreign_column_type_site)) {
      log::emit(g_foreign_column_type_site,
                fmt::format("ignoring a `PlovikViews::ColumnType` from {}, which is not the PlovikViews document ({})",
                            *url, library_url),
                {});
    }
    return absent;
  }

  auto column_ns = api::try_cast_namespace((*column_type)->get());
  if (!column_ns) return passed(column_ns);
  if (!*column_ns) return absent;
  // `featureToRender` is the feature the old notation binds. Its element is not kept; it only has
  // to exist, and without it there is no vocabulary.
  auto table_view = member_as_namespace(tables->get(), "TableView");
  if (!table_view) return passed(table_view);
  if (!*table_view) return absent;
  auto column_views = member_as_namespace((*table_view)->get(), "columnViews");
  if (!column_views) return passed(column_views);
  if (!*column_views) return absent;
  auto feature_to_render = api::get_member_element((*column_views)->get(), "featureToRender");
  if (!feature_to_render) return passed(feature_to_render);
  if (!*feature_to_render) return absent;

  LegacyVocabulary vocabulary;
  // Literals are keyed by element id, so later lookups do not depend on how a model spells the
  // reference. A missing literal is skipped. Should two names lead to the same element, the later
  // one in `lookup_order` wins because of `insert_or_assign`: if `declaredName` and `name` shared
  // an id, it would map to `name`.
  for (ColumnType type : lookup_order) {
    auto literal = api::get_member_element((*column_ns)->get(), column_type_name(type));
    if (!literal) return passed(literal);
    if (!*literal) continue;
    auto id = api::get_element_id((*literal)->get());
    if (!id) return passed(id);
    vocabulary.column_types.insert_or_assign(*id, type);
  }
  if (vocabulary.column_types.empty()) return absent;
  if (auto entered = enter_constraint_types((*column_ns)->get(), vocabulary.constraint_types); !entered) {
    return passed(entered);
  }
  return std::optional<LegacyVocabulary>(std::move(vocabulary));
}

// The first attribute usage named `constraintType` among the owned members settles the answer, and
// later ones are not looked at. With no value, a value that refers to nothing, or a referent
// outside the vocabulary, the result is empty rather than an error.
EngineResult<std::optional<ConstraintType>> read_legacy_constraint_type(const api::ObjectRef& binding,
                                                                        const LegacyVocabulary& vocabulary) {
  const std::optional<ConstraintType> absent;
  auto members = owned_members(binding.get());
  if (!members) return passed(members);
  for (const auto& member : *members) {
    if (!api::is_attribute_usage(member.get())) continue;
    auto name = api::get_name(member.get());
    if (!name) return passed(name);
    if (!*name || **name != "constraintType") continue;
    auto value = api::get_feature_value_expression(member.get());
    if (!value) return passed(value);
    if (!*value) return absent;
    auto referent = referent_of((*value)->get());
    if (!referent) return passed(referent);
    if (!*referent) return absent;
    auto id = api::get_element_id((*referent)->get());
    if (!id) return passed(id);
    auto found = vocabulary.constraint_types.find(*id);
    if (found == vocabulary.constraint_types.end()) return absent;
    return std::optional<ConstraintType>(found->second);
  }
  return absent;
}

// Each case sets the representation, adds any steps needed to reach the rendered element, and
// leaves in `replacement` the notation the hint recommends. Kinds that only change the
// representation produce no steps.
LegacyMigration convert_legacy_column(ColumnType kind, const LegacyColumnSpec& spec) {
  LegacyMigration migration{{}, "", std::nullopt, std::nullopt, ColRep::qualifiedName};
  std::string replacement;
  auto representation_only = [&](ColRep rep) {
    migration.representation = rep;
    replacement = representation_replacement(rep);
  };
  // Without a usable name no step is added and `problem` says which attribute is missing:
  // `attributeValue` without `attributeName` gives "the `attributeValue` column type requires
  // `attributeName` to be set to a non-empty string." The replacement is set either way, with an
  // ellipsis in place of the name, so the hint is complete in both cases.
  auto named_value = [&](UsageKind usage_kind, const std::optional<std::string>& name, const char* attribute) {
    migration.representation = ColRep::featureValue;
    if (name && !name->empty()) {
      migration.steps.push_back(named_usage_step(usage_kind, *name));
    } else {
      migration.problem = fmt::format("the `{}` column type requires `{}` to be set to a non-empty string.",
                                      column_type_name(kind), attribute);
    }
    replacement = fmt::format(
        "`columnFeature = PV::NamedUsage(baseViewElement, \"…\", PV::NameType::name, PV::UsageKind::{})`",
        usage_kind_name(usage_kind));
  };
  switch (kind) {
    case ColumnType::declaredName: representation_only(ColRep::declaredName); break;
    case ColumnType::name: representation_only(ColRep::name); break;
    case ColumnType::declaredShortName:
    // Both kinds become the declared short name, so after conversion only the hint still tells
    // them apart.
    case ColumnType::reqId: representation_only(ColRep::declaredShortName); break;
    case ColumnType::shortName: representation_only(ColRep::shortName); break;
    case ColumnType::qualifiedName: representation_only(ColRep::qualifiedName); break;
    case ColumnType::documentation: representation_only(ColRep::documentation); break;
    case ColumnType::specificDocumentation:
      representation_only(ColRep::specificDocumentation);
      migration.representation_detail = spec.documentation_name.value_or("");
      break;
    case ColumnType::owner:
      migration.steps.push_back(library_step("Owner", {StepParams::None{}}));
      migration.representation = ColRep::qualifiedName;
      replacement = "`columnFeature = PV::Owner(baseViewElement)`";
      break;
    case ColumnType::heritage:
      migration.steps.push_back(library_step("HeritageList", {StepParams::Depth{-1}}));
      migration.representation = ColRep::name;
      replacement = "`columnFeature = PV::HeritageList(baseViewElement, -1)`";
      break;
    case ColumnType::attributeValue:
      named_value(UsageKind::attributeUsage, spec.attribute_name, "attributeName");
      break;
    case ColumnType::namedFeatureValue:
      named_value(UsageKind::usage, spec.feature_name, "featureName");
      break;
    case ColumnType::constraintLanguage:
      migration.representation = ColRep::language;
      // The detail carries the language to show, and English is used when the column names none.
      migration.representation_detail = spec.constraint_language.value_or("English");
      // An empty constraint name counts as no name. The column then takes the `UsageFirst` step
      // instead of looking a constraint up by name, and unlike an empty attribute name this is not
      // reported as a problem.
      if (spec.constraint_name && !spec.constraint_name->empty()) {
        migration.steps.push_back(named_usage_step(UsageKind::constraintUsage, *spec.constraint_name));
        // The constraint type affects only this text: `asserted` adds a final `, true` argument to
        // the suggested call, while the other types and an unset one add nothing.
        replacement = fmt::format(
            "`columnFeature = PV::NamedUsage(baseViewElement, \"{}\", PV::NameType::name, "
            "PV::UsageKind::constraintUsage{})`",
            *spec.constraint_name, spec.constraint_type == ConstraintType::asserted ? ", true" : "");
      } else {
        migration.steps.push_back(
            library_step("UsageFirst", {StepParams::Usage{UsageKind::constraintUsage, true}}));
        replacement = "`columnFeature = PV::UsageFirst(baseViewElement, PV::UsageKind::constraintUsage)`";
      }
      break;
  }
  // Built after the switch because it quotes the replacement chosen there. For `owner` it names
  // `CT::owner` and recommends `columnFeature = PV::Owner(baseViewElement)`.
  migration.hint = fmt::format(
      "`featureToRender = CT::{}` is the pre-0.11 column notation. It still works, is deprecated, and will not be "
      "supported in a future release — write {} instead. \"Migrate grid views\" rewrites this for you.",
      column_type_name(kind), replacement);
  return migration;
}

}  // namespace plovik::tables
