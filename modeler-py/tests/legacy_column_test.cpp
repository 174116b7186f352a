/*
 * Checks how the older column notation is translated into the newer one. A table of column kinds
 * and settings goes through convert_legacy_column, and each row compares the resulting steps,
 * representation, detail, problem text and user-facing hint with hand-written values. Steps are
 * flattened to a short string first, and hints are assembled from a shared sentence, so a table
 * row states just what differs. A second test loads a model with the view library and checks that
 * the vocabulary is taken from that library's document and refused, with one log record, when
 * another address is given.
 */
#include "plovik/tables/chains/legacy_column.hpp"

#include <gtest/gtest.h>

#include <string>

#include "kestro/utils/log.hpp"
#include "kestro/utils/log_targets.hpp"
#include "plovik/tables/views/view_library.hpp"
#include "support/chain_fixture.hpp"

namespace plovik::tables::legacy_column_test {
namespace {

namespace log = kestro::log;
using plovik::testing::load_with_library;
using plovik::testing::shown;

// Begins with a space because it is glued straight onto the replacement text in hint_for, and
// closes the expected sentence there.
const std::string kMigrate = " instead. \"Migrate grid views\" rewrites this for you.";

// Builds the complete expected hint around the two parts that vary: the literal the user wrote and
// the notation to write in its place. The comparison is exact, so a change of wording in the
// converter has to be repeated here.
std::string hint_for(const char* literal, const std::string& replacement) {
  return std::string("`featureToRender = CT::") + literal +
         "` is the pre-0.11 column notation. It still works, is deprecated, and will not be supported in a future "
         "release — write " + replacement + kMigrate;
}

// Flattens steps into one line so that a table row can hold them as a plain string. A named usage
// reads "NamedUsage mass attributeUsage name +sub", a depth step reads "HeritageList -1", and a
// step with other parameters contributes its name alone, as "Owner" does. No separator is put
// between steps, so two steps would run together; no row here expects more than one.
std::string steps_shown(const std::vector<ResolvedStep>& steps) {
  std::string text;
  for (const auto& step : steps) {
    text += step.name;
    if (const auto* named = std::get_if<StepParams::NamedUsage>(&step.params.value)) {
      text += std::string(" ") + named->name + " " + usage_kind_name(named->kind) +
              (named->name_type == NameType::name ? " name" : " shortName") + (named->include_subtypes ? " +sub" : "");
    } else if (const auto* usage = std::get_if<StepParams::Usage>(&step.params.value)) {
      text += std::string(" ") + usage_kind_name(usage->kind) + (usage->include_subtypes ? " +sub" : "");
    } else if (const auto* depth = std::get_if<StepParams::Depth>(&step.params.value)) {
      text += " " + std::to_string(depth->depth);
    }
  }
  return text;
}

// Runs each row through the converter and compares every part of the migration. A row whose
// required setting is absent still expects a representation and a hint, but no steps and a problem
// text.
TEST(LegacyColumn, ConvertsEachLiteral) {
  struct Case {
    ColumnType kind;
    LegacyColumnSpec spec;
    const char* steps;
    ColRep representation;
    // Unset and empty are different results: specificDocumentation without a name expects an empty
    // detail, while most other kinds expect no detail at all.
    std::optional<std::string> detail;
    std::optional<std::string> problem;
    std::string replacement;
  };
  // The opening backtick is closed by each row, after the representation name it appends.
  const std::string rep = "`featureRepresentation = ColRep::";
  const LegacyColumnSpec none;
  LegacyColumnSpec mass;
  mass.attribute_name = "mass";
  LegacyColumnSpec empty_attribute;
  // Set but empty has to be reported just like unset, so both rows for attributeValue expect the
  // same problem text.
  empty_attribute.attribute_name = "";
  LegacyColumnSpec feature;
  feature.feature_name = "speed";
  LegacyColumnSpec documented;
  documented.documentation_name = "Rationale";
  LegacyColumnSpec asserted;
  asserted.constraint_name = "limit";
  asserted.constraint_type = ConstraintType::asserted;
  asserted.constraint_language = "OCL";
  // Copied from the asserted spec so that the two differ in constraint type alone. Their steps are
  // equal; the difference shows in the hint, where the asserted form ends in ", true)" and the
  // plain one does not.
  LegacyColumnSpec plain = asserted;
  plain.constraint_type = ConstraintType::plain;
  // The hint carries an ellipsis in place of the name even when one was given: the row with "mass"
  // expects the same text as the row without it. The constraintLanguage rows, in contrast, quote
  // their name "limit".
  const std::string named_value = "`columnFeature = PV::NamedUsage(baseViewElement, \"…\", PV::NameType::name, PV::UsageKind::";
  const Case cases[] = {
      {ColumnType::declaredName, none, "", ColRep::declaredName, {}, {}, rep + "declaredName`"},
      {ColumnType::name, none, "", ColRep::name, {}, {}, rep + "name`"},
      {ColumnType::declaredShortName, none, "", ColRep::declaredShortName, {}, {}, rep + "declaredShortName`"},
      {ColumnType::shortName, none, "", ColRep::shortName, {}, {}, rep + "shortName`"},
      {ColumnType::qualifiedName, none, "", ColRep::qualifiedName, {}, {}, rep + "qualifiedName`"},
      {ColumnType::reqId, none, "", ColRep::declaredShortName, {}, {}, rep + "declaredShortName`"},
      {ColumnType::documentation, none, "", ColRep::documentation, {}, {}, rep + "documentation`"},
      {ColumnType::owner, none, "Owner", ColRep::qualifiedName, {}, {}, "`columnFeature = PV::Owner(baseViewElement)`"},
      {ColumnType::heritage, none, "HeritageList -1", ColRep::name, {}, {},
       "`columnFeature = PV::HeritageList(baseViewElement, -1)`"},
      {ColumnType::specificDocumentation, none, "", ColRep::specificDocumentation, "", {},
       rep + "specificDocumentation`"},
      {ColumnType::specificDocumentation, documented, "", ColRep::specificDocumentation, "Rationale", {},
       rep + "specificDocumentation`"},
      {ColumnType::attributeValue, mass, "NamedUsage mass attributeUsage name +sub", ColRep::featureValue, {}, {},
       named_value + "attributeUsage)`"},
      {ColumnType::attributeValue, none, "", ColRep::featureValue, {},
       "the `attributeValue` column type requires `attributeName` to be set to a non-empty string.",
       named_value + "attributeUsage)`"},
      {ColumnType::attributeValue, empty_attribute, "", ColRep::featureValue, {},
       "the `attributeValue` column type requires `attributeName` to be set to a non-empty string.",
       named_value + "attributeUsage)`"},
      {ColumnType::namedFeatureValue, feature, "NamedUsage speed usage name +sub", ColRep::featureValue, {}, {},
       named_value + "usage)`"},
      {ColumnType::namedFeatureValue, none, "", ColRep::featureValue, {},
       "the `namedFeatureValue` column type requires `featureName` to be set to a non-empty string.",
       named_value + "usage)`"},
      {ColumnType::constraintLanguage, none, "UsageFirst constraintUsage +sub", ColRep::language, "English", {},
       "`columnFeature = PV::UsageFirst(baseViewElement, PV::UsageKind::constraintUsage)`"},
      {ColumnType::constraintLanguage, asserted, "NamedUsage limit constraintUsage name +sub", ColRep::language, "OCL",
       {},
       "`columnFeature = PV::NamedUsage(baseViewElement, \"limit\", PV::NameType::name, "
       "PV::UsageKind::constraintUsage, true)`"},
      {ColumnType::constraintLanguage, plain, "NamedUsage limit constraintUsage name +sub", ColRep::language, "OCL", {},
       "`columnFeature = PV::NamedUsage(baseViewElement, \"limit\", PV::NameType::name, "
       "PV::UsageKind::constraintUsage)`"},
  };
  for (const auto& c : cases) {
    // Serves twice: as the label of a failed comparison and as the literal quoted in the expected
    // hint.
    const std::string literal = column_type_name(c.kind);
    LegacyMigration migration = convert_legacy_column(c.kind, c.spec);
    EXPECT_EQ(steps_shown(migration.steps), c.steps) << literal;
    EXPECT_EQ(migration.representation, c.representation) << literal;
    EXPECT_EQ(migration.representation_detail, c.detail) << literal;
    EXPECT_EQ(migration.problem, c.problem) << literal;
    EXPECT_EQ(migration.hint, hint_for(literal.c_str(), c.replacement)) << literal;
  }
}

// Loads the vocabulary once with the library's own address and once with a foreign one, against
// the same model, so the address is the sole difference between the two calls.
TEST(LegacyColumn, ReadsTheVocabularyOfTheLibraryDocumentOnly) {
  auto model = load_with_library({"chains/parse.sysml"});
  auto library = resolve_view_library(model);
  ASSERT_TRUE(library && *library);
  auto vocabulary = load_legacy_vocabulary(model, (*library)->url);
  ASSERT_TRUE(vocabulary) << shown(vocabulary.error());
  ASSERT_TRUE(*vocabulary);
  // Thirteen is also the number of distinct column types in the conversion table above, so a new
  // literal in the library should come with a new row there.
  EXPECT_EQ((*vocabulary)->column_types.size(), 13u);
  EXPECT_EQ((*vocabulary)->constraint_types.size(), 4u);

  // Both guards must be in place before the second load, or its trace record would be filtered out
  // or go uncaptured.
  log::ScopedMaxLevel level(log::LevelFilter::Trace);
  log::ScopedCapture capture;
  auto foreign = load_legacy_vocabulary(model, "file:///elsewhere/PlovikViews.sysml");
  ASSERT_TRUE(foreign) << shown(foreign.error());
  // A foreign document is not an error: the outer result succeeds and the optional inside it is
  // empty.
  EXPECT_FALSE(*foreign);
  // One record stands for the whole refusal; it names ColumnType, and nothing is logged separately
  // for the constraint types.
  ASSERT_EQ(capture.records().size(), 1u);
  EXPECT_EQ(capture.records()[0].target, log::targets::kTablesLegacyColumnDefs);
  EXPECT_EQ(capture.records()[0].message,
            "ignoring a `PlovikViews::ColumnType` from " + (*library)->url +
                ", which is not the PlovikViews document (file:///elsewhere/PlovikViews.sysml)");
}

}  // namespace
}  // namespace plovik::tables::legacy_column_test
