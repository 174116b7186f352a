/*
 * Checks how the columns of a view are turned into plans with a title, steps, width,
 * representation and hints, and which notes are raised on the way. The fixture loads one model and
 * derives the view library, the step vocabulary and the legacy vocabulary from it, in that order,
 * since the last needs the library's url. Tests call `resolve` with a view name, which passes
 * these to `resolve_columns` and collects notes in `banner_`. Trouble in one column stays in that
 * column's plan and its note, while parallel fan-outs fail the whole view. The last test builds
 * the same inputs by hand from a smaller library.
 */
#include "plovik/tables/chains/column_plan.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestro/utils/log.hpp"
#include "kestro/utils/log_targets.hpp"
#include "plovik/tables/views/view_library.hpp"
#include "support/chain_fixture.hpp"

namespace plovik::tables::column_plan_test {
namespace {

namespace log = kestro::log;
using plovik::testing::element_named;
using plovik::testing::load_with_library;
using plovik::testing::shown;

// The model of chains/columns.sysml with its library and vocabularies.
class Columns : public ::testing::Test {
 protected:
  // Each loader returns a result around an optional, so `library && *library` asks first for no
  // error and then for a value, and `**library` reaches the value. A failing ASSERT leaves this
  // function at once, and the later pointers stay null.
  static void SetUpTestSuite() {
    model_ = new api::Model(load_with_library({"chains/columns.sysml"}));
    auto library = resolve_view_library(*model_);
    ASSERT_TRUE(library && *library);
    library_ = new ViewLibrary(std::move(**library));
    auto vocabulary = load_step_vocabulary(*model_);
    ASSERT_TRUE(vocabulary && *vocabulary);
    vocabulary_ = new StepVocabulary(std::move(**vocabulary));
    // Needs `library_->url`, so the library must have been resolved and stored before this line.
    auto legacy = load_legacy_vocabulary(*model_, library_->url);
    ASSERT_TRUE(legacy && *legacy);
    legacy_ = new LegacyVocabulary(std::move(**legacy));
  }
  // Deletes in the reverse order of creation, so the model goes last, after everything that was
  // read from it. If the set-up stopped early, the remaining pointers are null and deleting them
  // does nothing.
  static void TearDownTestSuite() {
    delete legacy_;
    delete vocabulary_;
    delete library_;
    delete model_;
  }

  // The plans of the view `Columns::<name>`.
  TablesResult<std::vector<ColumnPlan>> resolve(const std::string& name, bool with_vocabulary = true) {
    auto view = api::extract_view_usage(element_named("Columns::" + name));
    EXPECT_TRUE(view);
    // Without the vocabulary both pointers are null, so the step and the legacy vocabulary are
    // withheld together.
    return resolve_columns(*view, *library_, with_vocabulary ? vocabulary_ : nullptr,
                           with_vocabulary ? legacy_ : nullptr, banner_);
  }

  // googletest creates a new fixture object for each test, so the notes start empty every time,
  // unlike the static members below, which the suite shares.
  std::vector<TableNote> banner_;
  static api::Model* model_;
  static ViewLibrary* library_;
  static StepVocabulary* vocabulary_;
  static LegacyVocabulary* legacy_;
};
api::Model* Columns::model_ = nullptr;
ViewLibrary* Columns::library_ = nullptr;
StepVocabulary* Columns::vocabulary_ = nullptr;
LegacyVocabulary* Columns::legacy_ = nullptr;

// "title: steps [problem]" per plan.
std::string plans_shown(const TablesResult<std::vector<ColumnPlan>>& plans) {
  if (!plans) return "error: " + plans.error().message();
  std::string text;
  for (const auto& plan : *plans) {
    text += plan.title + ":";
    // Each step brings its own leading space, so a column without steps ends right after the
    // colon, as in `inheritsDefaultChild:`.
    for (const auto& step : plan.steps) text += " " + step.name;
    if (plan.fan_out_count > 0) text += " fans " + std::to_string(plan.fan_out_count);
    if (plan.is_tree_column) text += " tree";
    if (plan.is_legacy) text += " legacy";
    // In the expected texts a plan with a problem lists no steps, so the message follows the title
    // and its marks directly.
    if (plan.problem) text += " [" + *plan.problem + "]";
    text += "\n";
  }
  return text;
}

TEST_F(Columns, WidthsFromColumnWidth) {
  auto plans = resolve("Widths");
  ASSERT_TRUE(plans) << plans.error().message();
  // Five of the eight columns end at 150. `wHalf` ends at 0, so 0 is a possible width of a plan,
  // although `w0` ends at 150.
  const std::pair<const char*, std::uint32_t> expected[] = {
      {"w80", 80}, {"w0", 150}, {"wBig", 150}, {"wReal", 120}, {"wHalf", 0}, {"wNegative", 150}, {"wText", 150},
      {"wNone", 150},
  };
  // Must stop the test on a difference, because the loop uses one index for both sequences.
  ASSERT_EQ(plans->size(), std::size(expected));
  for (std::size_t i = 0; i < plans->size(); ++i) {
    EXPECT_EQ((*plans)[i].title, expected[i].first);
    EXPECT_EQ((*plans)[i].width, expected[i].second) << expected[i].first;
  }
}

TEST_F(Columns, RepresentationsByValueAndBySubsetting) {
  // The level and the capture must both be in place before `resolve` runs, or the record counted
  // at the end would not be collected. Both are scoped objects and stay active until the test
  // ends.
  log::ScopedMaxLevel level(log::LevelFilter::Trace);
  log::ScopedCapture capture;
  auto plans = resolve("Representations");
  ASSERT_TRUE(plans) << plans.error().message();
  struct Expected {
    const char* title;
    ColRep rep;
    std::optional<std::string> hint;
    std::optional<std::string> detail;
  };
  // Just `byValue` expects a hint: `bySubsetting` reaches the same `ColRep::declaredName` without
  // one, so the hint depends on the notation and not on the chosen member. `documented` is the one
  // row with a detail, the text `Rationale` beside its representation.
  const Expected expected[] = {
      {"byValue", ColRep::declaredName,
       "`featureRepresentation = ColRep::declaredName` will be deprecated — use subsetting instead: "
       "`featureRepresentation :> ColRep::declaredName`.",
       {}},
      {"bySubsetting", ColRep::declaredName, {}, {}},
      {"byUserAttribute", ColRep::shortName, {}, {}},
      {"byNothing", ColRep::qualifiedName, {}, {}},
      // The library's own default value gives its member and no hint.
      {"inherited", ColRep::name, {}, {}},
      {"documented", ColRep::specificDocumentation, {}, "Rationale"},
  };
  ASSERT_EQ(plans->size(), std::size(expected));
  for (std::size_t i = 0; i < plans->size(); ++i) {
    const auto& plan = (*plans)[i];
    EXPECT_EQ(plan.title, expected[i].title);
    EXPECT_EQ(plan.representation, expected[i].rep) << plan.title;
    EXPECT_EQ(plan.hint, expected[i].hint) << plan.title;
    EXPECT_EQ(plan.representation_detail, expected[i].detail) << plan.title;
  }
  // Exactly one of the six columns may fall back to the default. The count would rise if a column
  // that names a member by value, by subsetting or by inheritance were no longer recognised.
  std::size_t defaults = 0;
  for (const auto& record : capture.records()) {
    // Target and message are both compared because the capture also takes in whatever else is
    // logged at this level.
    if (record.target == log::targets::kTablesChainColumn &&
        record.message == "`featureRepresentation` names no `ColRep` member; using the default") {
      ++defaults;
    }
  }
  EXPECT_EQ(defaults, 1u);
  // The fallback and the deprecation hint stay out of the banner: the first is just logged, the
  // second is stored in the plan.
  EXPECT_TRUE(banner_.empty());
}

TEST_F(Columns, LegacyColumnsComeFirstAndCarryTheirMigration) {
  auto plans = resolve("Legacy");
  ASSERT_TRUE(plans) << plans.error().message();
  // Legacy and chain columns stand side by side in one view, and the mark `legacy` tells them
  // apart. `attrValue` keeps its place although it has a problem, so the indexes 0, 2 and 3 used
  // below follow the order of this text.
  EXPECT_EQ(plans_shown(plans),
            "owner: Owner legacy\n"
            "attrValue: legacy [the `attributeValue` column type requires `attributeName` to be set to a non-empty "
            "string.]\n"
            "chain: Owner\n"
            "language: NamedUsage legacy\n"
            "inheritsBinding: Owner legacy\n"
            "inheritsDefault: Owner legacy\n"
            "inheritsDefaultChild:\n");
  const auto& owner = (*plans)[0];
  EXPECT_EQ(owner.representation, ColRep::qualifiedName);
  EXPECT_EQ(owner.default_value, "none");
  EXPECT_EQ(owner.not_applicable_value, "none");
  ASSERT_TRUE(owner.hint);
  EXPECT_TRUE(owner.hint->starts_with("`featureToRender = CT::owner` is the pre-0.11 column notation.")) << *owner.hint;
  // Index 2 is `chain`, which already uses the current notation and so has nothing to migrate.
  EXPECT_FALSE((*plans)[2].hint);
  const auto& language = (*plans)[3];
  EXPECT_EQ(language.representation, ColRep::language);
  EXPECT_EQ(language.representation_detail, "English");
  ASSERT_TRUE(language.hint);
  // Searches for the replacement expression inside the hint, so the wording around it can change
  // without breaking the test. The expression must carry over the arguments of the old column,
  // here the name `limit` and the kind `constraintUsage`.
  EXPECT_NE(language.hint->find("`columnFeature = PV::NamedUsage(baseViewElement, \"limit\", PV::NameType::name, "
                                "PV::UsageKind::constraintUsage, true)` instead."),
            std::string::npos)
      << *language.hint;
  // Of the seven columns just the one with a problem reaches the banner; the migration hints of
  // the others do not. The note repeats the plan's problem behind the title of the column.
  ASSERT_EQ(banner_.size(), 1u);
  EXPECT_EQ(banner_[0].kind, TableNoteKind::ColumnProblem);
  EXPECT_EQ(banner_[0].column_title, "attrValue");
  EXPECT_EQ(banner_[0].message,
            "Column `attrValue`: the `attributeValue` column type requires `attributeName` to be set to a non-empty "
            "string.");
  EXPECT_FALSE(banner_[0].flag);
}

TEST_F(Columns, ChainRulesOfAFlatView) {
  auto plans = resolve("Chains");
  ASSERT_TRUE(plans) << plans.error().message();
  const std::string list_message =
      "`HeritageList` can only be the final step of a column's chain. To keep navigating per element, use the "
      "family's `Fan` variant through a named ref.";
  const std::string htv_flat =
      "`UsageHTV` is only available in a `HierarchicalTableView` — it names the usage the hierarchy reached the row "
      "through, and this view has no hierarchy.";
  const std::string htv_second =
      "`UsageHTV` reads which usage the hierarchy reached the row through, so it must be applied directly to "
      "`baseViewElement` — it cannot navigate from another step's result.";
  const std::string bad_depth =
      "`HeritageList`'s `depth` must be -1 (unbounded) or a positive number of levels, not 0";
  // Each `Fan` step counts, so `two` with its two `UsageFan` steps fans 2. The four columns that
  // break a rule still get a plan, with the message in place of their steps, and do not disturb
  // the columns around them.
  EXPECT_EQ(plans_shown(plans),
            "one: UsageFan fans 1\n"
            "two: UsageFan UsageFan fans 2\n"
            "plain: Owner\n"
            "listNotLast: [" + list_message + "]\n"
            "htvFirst: [" + htv_flat + "]\n"
            "htvSecond: [" + htv_second + "]\n"
            "badParameter: [" + bad_depth + "]\n"
            "filtered: Owner\n");
  // Index 7 is the last line of the text above. Its filter is kept as text in the plan, next to
  // the steps and not as one of them.
  const auto& filtered = (*plans)[7];
  EXPECT_EQ(filtered.column_filter, "hastype PartUsage");
  EXPECT_EQ(filtered.not_applicable_value, "n/a");
  EXPECT_EQ(filtered.element_id.size(), 36u);
  // Compares the titles in order: the notes follow the order of the columns, with one note for
  // each plan that has a problem.
  std::vector<std::string> problems;
  for (const auto& note : banner_) problems.push_back(note.column_title);
  EXPECT_EQ(problems, (std::vector<std::string>{"listNotLast", "htvFirst", "htvSecond", "badParameter"}));
}

TEST_F(Columns, ParallelFanOutsFailTheView) {
  auto plans = resolve("Parallel");
  // `plans_shown` also accepts a failed result, so the message is compared first and the ASSERT
  // then guards the direct use of `error()`.
  EXPECT_EQ(plans_shown(plans),
            "error: `byPart` and `byPort` fan out in parallel, but a table's fan-outs must form a single chain. Reuse "
            "`byPart` for both columns, or chain `byPort` through it.");
  ASSERT_FALSE(plans);
  EXPECT_TRUE(plans.error().holds<TablesError::Message>());
  // The failure is reported through the result alone; no column note is added for it.
  EXPECT_TRUE(banner_.empty());
}

TEST_F(Columns, TreeColumnFirstAndWithoutFanOut) {
  auto plans = resolve("Tree");
  // `UsageHTV` resolves here in column `b`, while the flat view `Chains` refuses it. `fanningTree`
  // loses its steps to the problem but keeps its `tree` mark.
  EXPECT_EQ(plans_shown(plans),
            "tree: Owner tree\n"
            "a: UsageFan fans 1\n"
            "b: UsageHTV\n"
            "fanningTree: tree [the tree column (`hierarchicalColumn`) cannot contain a `Fan` step. Fan-out is only "
            "supported in regular columns.]\n");
}

// The inherited tree column goes by the title `hierarchicalColumn`, has no steps and still comes
// before the view's own column.
TEST_F(Columns, InheritedTreeColumnStaysWithoutAnOwnOne) {
  // Unnamed columns and views that are no columns are left out.
  EXPECT_EQ(plans_shown(resolve("TreeInherited")), "hierarchicalColumn: tree\nx:\n");
}

TEST_F(Columns, EmptyViewAndMissingVocabulary) {
  auto empty = resolve("Empty");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  // Resolves the same view as the chain rules test, but with null vocabularies. Columns such as
  // `listNotLast`, which have a problem there, have none here: with nothing to match the calls
  // against, the plans stay empty and the view does not fail.
  auto plans = resolve("Chains", false);
  ASSERT_TRUE(plans) << plans.error().message();
  for (const auto& plan : *plans) {
    EXPECT_TRUE(plan.steps.empty()) << plan.title;
    EXPECT_FALSE(plan.problem) << plan.title;
    EXPECT_FALSE(plan.hint) << plan.title;
    EXPECT_EQ(plan.representation, ColRep::qualifiedName) << plan.title;
  }
  EXPECT_TRUE(banner_.empty());
}

TEST_F(Columns, ColumnsThatApplyToNoRow) {
  auto plans = resolve("Applicability");
  ASSERT_TRUE(plans) << plans.error().message();
  // Turns a list of row names into the texts of the notes raised for them, written as detail, bar
  // and message. An error becomes the single entry of the list, so the comparison fails and shows
  // it.
  auto notes_for = [&](std::vector<std::string> names) {
    std::vector<api::Element> rows;
    for (const auto& name : names) rows.push_back(*api::extract_element(element_named(name)));
    auto notes = check_column_applicability(*plans, rows);
    if (!notes) return std::vector<std::string>{shown(notes.error())};
    std::vector<std::string> messages;
    for (const auto& note : *notes) {
      EXPECT_EQ(note.kind, TableNoteKind::ColumnNotApplicable);
      EXPECT_TRUE(note.flag);
      messages.push_back(note.detail + " | " + note.message);
    }
    return messages;
  };
  // Without rows there is nothing a column could fail to apply to, so no note is raised, not even
  // for the columns reported below.
  EXPECT_EQ(notes_for({}), std::vector<std::string>{});
  // Two columns of the view find no applicable row when `Columns::Car` is the only one. One
  // applicable row is enough to silence a column: adding `Columns::Safe` after it removes both
  // notes.
  EXPECT_EQ(notes_for({"Columns::Car"}),
            (std::vector<std::string>{
                "Subject | Column `subj`: `Subject` is not applicable for any row.",
                "RequirementConstraintsList | Column `constraints`: `RequirementConstraintsList` is not applicable for "
                "any row."}));
  // The subject applies to the last row only; a requirement without
  // constraints is still applicable.
  EXPECT_EQ(notes_for({"Columns::Car", "Columns::Safe"}), std::vector<std::string>{});
}

}  // namespace
}  // namespace plovik::tables::column_plan_test

namespace plovik::tables::column_plan_test {
namespace {

// Uses a library that resolves as a view library but yields no step calculations, so both
// vocabularies are poorer than in the fixture above.
TEST(ColumnsOfABareLibrary, NoColumnFeatureAndNoStepCalculations) {
  auto model = plovik::testing::load_model(
      "load_model(['chains/bare.sysml'], stdlib=['chains/library_bare.sysml'])");
  auto library = resolve_view_library(model);
  ASSERT_TRUE(library && *library);
  auto vocabulary = load_step_vocabulary(model);
  ASSERT_TRUE(vocabulary && *vocabulary);
  // A vocabulary without steps is not the same as having none: here columns are still parsed and
  // rejected, while a null vocabulary gives plans without problems.
  EXPECT_TRUE((*vocabulary)->steps.empty());
  auto legacy = load_legacy_vocabulary(model, (*library)->url);
  ASSERT_TRUE(legacy);
  // The absence of a legacy vocabulary is reported as an empty optional and not as an error, so
  // null is passed for it below.
  EXPECT_FALSE(*legacy);
  auto view = api::extract_view_usage(element_named("Bare::V"));
  ASSERT_TRUE(view);
  std::vector<TableNote> banner;
  auto plans = resolve_columns(*view, **library, &**vocabulary, nullptr, banner);
  // `Owner` is an accepted step elsewhere in these tests. It is refused here because no name can
  // match an empty set of steps.
  EXPECT_EQ(plans_shown(plans),
            "noFeature: [this column declares no `columnFeature`; it cannot be resolved to a navigation chain]\n"
            "call: [`Owner` is not a PlovikViews chain calculation supported by this version of Plovik; a column's "
            "navigation chain may only call the concrete navigation calculations defined in PlovikViews]\n");
  // Both plans have a problem, so two notes are due. The ASSERT keeps the next line from reading
  // the first element of an empty vector.
  ASSERT_EQ(banner.size(), 2u);
  EXPECT_EQ(banner[0].message,
            "Column `noFeature`: this column declares no `columnFeature`; it cannot be resolved to a navigation chain");
}

}  // namespace
}  // namespace plovik::tables::column_plan_test
