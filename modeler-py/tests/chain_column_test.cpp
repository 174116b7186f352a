/*
 * Checks how a column's `columnFeature` expression becomes a list of steps, and how the arguments
 * of those steps become checked parameters. A test loads a model together with the library, reads
 * the vocabulary out of it and passes a qualified feature name and that vocabulary to
 * `parse_shown`, which answers with text beginning with `start` or with a rejection.
 * `resolved_shown` goes one stage further and hands the parsed steps to `collect_resolved_steps`.
 * Messages are compared in full, so rewording one, or renaming a column in the .sysml files, means
 * changing the tables here as well.
 */
#include "plovik/tables/chains/chain_column.hpp"

#include <Python.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "plovik/tables/chains/chain_exec.hpp"
#include "support/chain_fixture.hpp"

namespace plovik::tables::chain_column_test {
namespace {

using plovik::testing::load_model;
using plovik::testing::load_with_library;
using plovik::testing::parse_shown;
using plovik::testing::run_python;
using plovik::testing::shown;
using plovik::testing::vocabulary_of;

// Exact sizes make a library entry that the reader stops finding show up as a changed count, even
// where no other test uses that entry.
TEST(StepVocabulary, ReadsTheBundledLibrary) {
  auto model = load_with_library({"chains/parse.sysml"});
  auto vocabulary = vocabulary_of(model);
  EXPECT_EQ(vocabulary.steps.size(), 20u);
  EXPECT_EQ(vocabulary.usage_kinds.size(), 11u);
  EXPECT_EQ(vocabulary.constraint_kinds.size(), 3u);
  EXPECT_EQ(vocabulary.name_types.size(), 2u);
  EXPECT_EQ(vocabulary.representations.size(), 10u);
  // An element without a display name becomes `?`, so it fails as a readable mismatch and no empty
  // optional is dereferenced.
  EXPECT_EQ(element_display_name(vocabulary.base_view_element.get()).value_or("?"), "baseViewElement");
}

// Every kind of the table has its literal in the library, found by its name.
TEST(StepVocabulary, EntersEveryRepresentationKind) {
  auto model = load_with_library({"chains/parse.sysml"});
  auto vocabulary = vocabulary_of(model);
  // The set collapses entries that share a kind. If two names led to the same `ColRep`, the
  // vocabulary could still have `col_rep_count` entries, but the set would be smaller; both
  // equalities together prove one name per kind.
  std::set<ColRep> kinds;
  for (const auto& entry : vocabulary.representations) kinds.insert(entry.second);
  EXPECT_EQ(kinds.size(), col_rep_count);
  EXPECT_EQ(vocabulary.representations.size(), col_rep_count);
}

TEST(StepVocabulary, AbsentWithoutTheLibrary) {
  auto model = load_model("load_model(['views/heritage.sysml'])");
  auto vocabulary = load_step_vocabulary(model);
  // The result has two layers: the outer one tells whether loading worked, the inner one whether
  // there is a vocabulary. A model without the library is no error, so the outer layer must hold a
  // value and the inner one must be empty. The ASSERT comes first because the next line
  // dereferences the outer layer.
  ASSERT_TRUE(vocabulary) << shown(vocabulary.error());
  EXPECT_FALSE(*vocabulary);
}

TEST(NavigationChain, ParsesEachColumnToItsStepsOrItsMessage) {
  auto model = load_with_library({"chains/parse.sysml"});
  auto vocabulary = vocabulary_of(model);
  const std::string only_calls =
      "invalid: a column's navigation chain may only contain calls to the PlovikViews calculations and references "
      "to named view-level refs, starting from `baseViewElement`";
  // Pairs of a view name below `Parse::Columns` and the text expected for it. The start is part of
  // the result: `special` begins at `plain`, not at `baseViewElement`. `fanned` and `directFan`
  // both call `UsageFan`, but it is accepted just where a named view-level ref stands in between.
  const std::pair<const char*, std::string> cases[] = {
      {"bare", "start baseViewElement:"},
      {"special", "start plain:"},
      {"owner", "start baseViewElement: Owner First (0)"},
      // Innermost first: the execution order.
      {"nested", "start baseViewElement: HeritageFirst First (0) Owner First (0)"},
      {"fanned", "start baseViewElement: UsageFan Fan @parts (1)"},
      {"modelElement",
       "invalid: `vehicle` cannot appear in a column's navigation chain: a chain is a function applied to each row, "
       "so it starts from `baseViewElement` — the element that survived expose + filter — or from a named view-level "
       "ref, never from an element of the model"},
      // A definition is no feature: the same message, never a class error.
      {"definition",
       "invalid: `Frame` cannot appear in a column's navigation chain: a chain is a function applied to each row, "
       "so it starts from `baseViewElement` — the element that survived expose + filter — or from a named view-level "
       "ref, never from an element of the model"},
      {"definitionInput",
       "invalid: `Owner` is given no navigation input; a step's input is either `baseViewElement`, a named "
       "view-level ref, or another step's call"},
      {"arithmetic", only_calls},
      {"renaming", "invalid: `renamed` only renames `baseViewElement`. Reference `baseViewElement` directly instead."},
      {"looping", "invalid: `loopA` refers to itself through its navigation chain"},
      {"twoInputs",
       "invalid: `Owner` is given more than one navigation input; a step takes exactly one, and its remaining "
       "arguments must be literals or enumeration references"},
      {"noInput",
       "invalid: `UsageFirst` is given no navigation input; a step's input is either `baseViewElement`, a named "
       "view-level ref, or another step's call"},
      {"unresolved",
       "invalid: a column's navigation chain contains a call that does not resolve to a PlovikViews calculation"},
      {"foreign",
       "invalid: `MyCalc` is not a PlovikViews chain calculation supported by this version of Plovik; a column's "
       "navigation chain may only call the concrete navigation calculations defined in PlovikViews"},
      // The error inside the input comes before the call's own.
      {"foreignDeep",
       "invalid: `Owner` is given more than one navigation input; a step takes exactly one, and its remaining "
       "arguments must be literals or enumeration references"},
      {"directFan",
       "invalid: `UsageFan` fans rows out, so it must be the outermost call of a named view-level ref: declare one "
       "(e.g. `myRef = UsageFan(…);`), then bind the column with `:>> columnFeature = myRef` (or chain further steps "
       "from `myRef`)."},
  };
  for (const auto& [column, expected] : cases) {
    // For `bare` the looked-up feature is `Parse::Columns::bare::columnFeature`. EXPECT lets the
    // loop go on after a mismatch, and the streamed column name tells which row of the table
    // failed.
    EXPECT_EQ(parse_shown(std::string("Parse::Columns::") + column + "::columnFeature", vocabulary), expected)
        << column;
  }
}

// Pins both sides of the depth limit: 64 nested calls must still parse, and one more must give the
// message instead of a list of steps.
TEST(NavigationChain, AcceptsSixtyFourNestedCallsAndRefusesSixtyFive) {
  // The model is generated because the nesting is too deep to write by hand: `nested(2)` gives
  // `PV::Owner(PV::Owner(baseViewElement))`. The doubled braces in the f-strings stand for single
  // ones in the written file, while the first line is a plain string and needs no doubling.
  // `DEPTH_DIR` stays a Python global so that the later snippets can use it.
  run_python(
      "import tempfile, pathlib\n"
      "DEPTH_DIR = pathlib.Path(tempfile.mkdtemp())\n"
      "def nested(n):\n"
      "    text = 'baseViewElement'\n"
      "    for _ in range(n): text = f'PV::Owner({text})'\n"
      "    return text\n"
      "(DEPTH_DIR / 'depth.sysml').write_text(\n"
      "    'package Depth { private import PlovikViews::*; private import PlovikViews::TableViewDefinitions::*;\\n'\n"
      "    f'view V : TableView {{ view d64 :> columnViews {{ :>> columnFeature = {nested(64)}; }}\\n'\n"
      "    f'view d65 :> columnViews {{ :>> columnFeature = {nested(65)}; }} }} }}\\n')\n");
  auto model = load_model("load_model([DEPTH_DIR / 'depth.sysml'], stdlib=[STDLIB])");
  auto vocabulary = vocabulary_of(model);
  std::vector<ChainStep> steps;
  // Only the beginning is compared, since the full text would list all the steps; the number of
  // steps is checked through the vector that the third argument fills.
  EXPECT_TRUE(parse_shown("Depth::V::d64::columnFeature", vocabulary, &steps).starts_with("start baseViewElement:"));
  EXPECT_EQ(steps.size(), 64u);
  EXPECT_EQ(parse_shown("Depth::V::d65::columnFeature", vocabulary),
            "invalid: this column's navigation chain nests more than 64 steps deep; real chains are a handful of "
            "steps, so look for a generated or accidentally repeated expression");
  // `mkdtemp` leaves its directory to the caller, so it is removed here, after both columns have
  // been parsed from the loaded model.
  run_python("import shutil; shutil.rmtree(DEPTH_DIR)");
}

// The resolved steps of a column as text: "<name> <params>" per step, or the
// rejection's message.
std::string resolved_shown(const std::string& column, const StepVocabulary& vocabulary) {
  std::vector<ChainStep> steps;
  std::string parsed = parse_shown("Params::Columns::" + column + "::columnFeature", vocabulary, &steps);
  // A chain that already fails to parse has no steps to resolve. Its text is returned as it is,
  // with the `invalid:` prefix, which tells it apart from the parameter messages below that have
  // none.
  if (!parsed.starts_with("start")) return parsed;
  auto resolved = collect_resolved_steps(steps, vocabulary);
  // Three outcomes are kept apart: an error of the call itself, a `StepRejected` that carries a
  // message for the user, and the resolved steps. The later `std::get` relies on the rejection
  // having been returned before it.
  if (!resolved) return shown(resolved.error());
  if (auto* rejected = std::get_if<StepRejected>(&*resolved)) return rejected->message;
  std::string text;
  for (const auto& step : std::get<std::vector<ResolvedStep>>(*resolved)) {
    if (!text.empty()) text += ", ";
    text += step.name;
    // The branch is chosen at compile time by the type of the parameters. An alternative without a
    // branch, such as `StepParams::None`, adds nothing, so the step appears as its bare name.
    std::visit(
        [&](const auto& p) {
          using P = std::decay_t<decltype(p)>;
          if constexpr (std::is_same_v<P, StepParams::Depth>) {
            text += " depth " + std::to_string(p.depth);
          } else if constexpr (std::is_same_v<P, StepParams::Usage>) {
            // The suffix ` +sub` appears just when subtypes are included: `usagePorts` gives
            // `UsageFirst kind portUsage +sub`, while `usageFirst` gives `UsageFirst kind usage`.
            text += std::string(" kind ") + usage_kind_name(p.kind) + (p.include_subtypes ? " +sub" : "");
          } else if constexpr (std::is_same_v<P, StepParams::NamedUsage>) {
            text += " name " + p.name + (p.name_type == NameType::shortName ? " short" : " plain") + " kind " +
                    usage_kind_name(p.kind) + (p.include_subtypes ? " +sub" : "");
          } else if constexpr (std::is_same_v<P, StepParams::RequirementConstraints>) {
            // Prints the numeric value of the enumerator, so the expected texts depend on the
            // numbering of the enumeration: 1 for `constraintsAssumed` and 2 for
            // `constraintsDefault`. Reordering its members changes these texts.
            text += " constraints " + std::to_string(static_cast<int>(p.kind));
          } else if constexpr (std::is_same_v<P, StepParams::MetadataUsageTag>) {
            text += " tag " + p.name;
          }
        },
        step.params.value);
  }
  return text;
}

// Covers the parameter checks of the step families, with accepted shapes and their messages side
// by side.
TEST(StepParameters, ValidatesEachFamilysShape) {
  auto model = load_with_library({"chains/params.sysml"});
  auto vocabulary = vocabulary_of(model);
  // Accepted rows show the parameters after defaults are filled in, not as written.
  // `heritageFirst` may take no argument, yet resolves to depth 1, and `heritageNone` resolves to
  // the same -1 as `heritageMinus1`. For the integer depths the accepted values are -1 and the
  // positive ones; 0 and -2 are the neighbours that must be refused.
  const std::pair<const char*, std::string> cases[] = {
      {"heritageNone", "HeritageList depth -1"},
      {"heritage3", "HeritageList depth 3"},
      {"heritageMinus1", "HeritageList depth -1"},
      {"heritage0", "`HeritageList`'s `depth` must be -1 (unbounded) or a positive number of levels, not 0"},
      {"heritageMinus2", "`HeritageList`'s `depth` must be -1 (unbounded) or a positive number of levels, not -2"},
      {"heritageText", "`HeritageList`'s `depth` must be an integer literal"},
      {"heritageSum", "`HeritageList`'s `depth` must be an integer literal"},
      {"heritageFan2", "HeritageFan depth 2"},
      {"heritageFirst", "HeritageFirst depth 1"},
      {"heritageFirstDepth", "`HeritageFirst` takes no parameters (`depth` is bound to `1`), but is given 1 parameters"},
      {"ownerWithParameter", "`Owner` takes no parameters, but is given 1 parameters"},
      {"usageFirst", "UsageFirst kind usage"},
      {"usagePorts", "UsageFirst kind portUsage +sub"},
      {"usageThree", "`UsageFirst` takes at most a `kind` and an `includeSubtypes` parameter, but is given 3 parameters"},
      {"usageBadKind", "`UsageList`'s `kind` must be a `UsageKind` member reference (e.g. `UsageKind::portUsage`)"},
      {"usageBadFlag", "`UsageList`'s `includeSubtypes` must be a boolean literal (`true` or `false`)"},
      {"namedNoName", "`NamedUsage` requires a `name` parameter"},
      {"namedOnlyName",
       "`NamedUsage` requires a `nameType` parameter after `name` (`NameType::name` or `NameType::shortName`)"},
      {"namedEmpty", "`NamedUsage`'s `name` must not be empty — no feature is named \"\""},
      {"namedNotText", "`NamedUsage`'s `name` must be a string literal"},
      {"namedBadType",
       "`NamedUsage`'s `nameType` must be a `NameType` member reference (e.g. `NameType::shortName`)"},
      {"namedAll", "NamedUsage name mass short kind partUsage"},
      {"constraintsDefault", "RequirementConstraintsFan constraints 2"},
      {"constraintsWrongKind",
       "`RequirementConstraintsFan`'s `kind` must be a `RequirementConstraintKindPV` member reference (e.g. "
       "`RequirementConstraintKindPV::assumed`)"},
      {"constraintsAssumed", "RequirementConstraintsList constraints 1"},
      {"tagEmpty", "`MetadataUsageTag`'s `name` must not be empty — no metadata definition is named \"\""},
      {"tagOnlyName",
       "`MetadataUsageTag` requires a `nameType` parameter after `name` (`NameType::name` or `NameType::shortName`)"},
      {"tag", "MetadataUsageTag tag Safety"},
      // The first step is valid; the second one's message is the chain's.
      {"secondBad", "`HeritageFirst` takes no parameters (`depth` is bound to `1`), but is given 1 parameters"},
  };
  // The rows are independent of each other: `resolved_shown` starts with an empty step vector on
  // each call, and the model and vocabulary are shared by reference.
  for (const auto& [column, expected] : cases) EXPECT_EQ(resolved_shown(column, vocabulary), expected) << column;
}

}  // namespace
}  // namespace plovik::tables::chain_column_test
