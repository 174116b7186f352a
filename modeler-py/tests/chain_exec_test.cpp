/*
 * Checks what navigation steps find in a loaded model, first one step at a time through
 * `navigate_step` and then as whole chains through `execute_chain`. Start elements come from
 * Python expressions or qualified names, and results are turned into short texts so that tables of
 * cases can compare them. A single step ends in an error, in not applicable or in a list of
 * elements; a chain fills a vector of rows with their path, outcome and flags. Both take a
 * `UsageCache`, which the table tests create anew for each case and one test changes on purpose.
 */
#include "plovik/tables/chains/chain_exec.hpp"

#include <Python.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plovik/tables/chains/chain_nav.hpp"
#include "support/chain_fixture.hpp"

namespace plovik::tables::chain_exec_test {
namespace {

using plovik::testing::element_named;
using plovik::testing::eval_python;
using plovik::testing::load_model;
using plovik::testing::run_python;
using plovik::testing::shown;

// Keeps order and duplicates, so a result such as `[D, D]` stays distinct from `[D]`. An element
// without a display name is shown as `?`.
std::string names_of(const std::vector<api::Element>& elements) {
  std::string text = "[";
  for (const auto& element : elements) {
    // The text starts as the single character `[`, so a size above 1 means that an element has
    // been written and a comma is due.
    if (text.size() > 1) text += ", ";
    text += element_display_name(element.get()).value_or("?");
  }
  return text + "]";
}

// Keeps `n/a` apart from `[]`: the first means that the step does not apply to this element, the
// second that it applies and finds nothing. The error has to be tested first, because the other
// two lines dereference the result.
std::string navigation_shown(const api::EngineResult<Navigation>& result) {
  if (!result) return shown(result.error());
  if (std::holds_alternative<NotApplicableHere>(*result)) return "n/a";
  return names_of(std::get<std::vector<api::Element>>(*result));
}

// One row of a table for `expect_navigations`. `element` holds a Python expression that is
// evaluated to get the start element, not a plain name, so a row can also start from the root
// namespace or from a relationship.
struct NavigationCase {
  const char* element;
  StepFamily family;
  StepParams params;
  const char* expected;
};

// Defines `el(name)` in `__main__`: the element of that qualified name.
void define_element_lookup() {
  // The lookup reads the global `model` when it is called, not when it is defined. The first match
  // is taken, and a name that matches nothing raises an IndexError in Python.
  run_python("def el(name):\n"
             "    return [e for e in model.nodes(core.Element)\n"
             "            if e.qualified_name is not None and str(e.qualified_name) == name][0]\n");
}

void expect_navigations(const std::vector<NavigationCase>& cases) {
  for (const auto& c : cases) {
    // A new cache per case, so usages stored for `Nav::Car` by one row cannot answer the next row
    // that starts from it.
    UsageCache cache;
    EXPECT_EQ(navigation_shown(navigate_step(eval_python(c.element), c.family, c.params, cache)), c.expected)
        << c.element;
  }
}

// Shares one loaded model among the tests of the suite. They may read it but must not change it,
// since a later test would see the change.
class Navigate : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // googletest runs this once, before the first test of the suite. The model is kept on the heap
    // because a static member must exist before the model can be loaded.
    model_ = new api::Model(load_model("load_model(['chains/nav.sysml'], stdlib=[STDLIB, 'chains/nav_library.sysml'])"));
  }
  static void TearDownTestSuite() {
    delete model_;
    model_ = nullptr;
  }
  static api::Model* model_;
};
api::Model* Navigate::model_ = nullptr;

TEST_F(Navigate, EachFamilyFromItsStartElements) {
  using P = StepParams;
  // Neighbouring rows differ in one point. From `Nav::A`, depth 1 stops at `[B, C]` and -1 goes on
  // to D. `Nav::Loop1` gives `[Loop2]`, so a cycle ends and the start element is not listed.
  // `Nav::twice` names D twice: `Definitions` keeps both, `Heritage` lists it once. For
  // `Nav::Car`, including subtypes adds `camera` to the part usages.
  const std::vector<NavigationCase> cases = {
      {"el('Nav::A')", StepFamily::Owner, {P::None{}}, "[Nav]"},
      {"[e for e in model.nodes(core.Namespace) if e.owner is None][0]", StepFamily::Owner, {P::None{}}, "[]"},
      {"el('Nav::Safe')", StepFamily::Subject, {P::None{}}, "[car]"},
      {"el('Nav::Bare')", StepFamily::Subject, {P::None{}}, "[]"},
      {"el('Nav::twice')", StepFamily::Subject, {P::None{}}, "n/a"},
      {"el('Nav::A')", StepFamily::Heritage, {P::Depth{-1}}, "[B, C, D]"},
      {"el('Nav::A')", StepFamily::Heritage, {P::Depth{1}}, "[B, C]"},
      {"el('Nav::Loop1')", StepFamily::Heritage, {P::Depth{-1}}, "[Loop2]"},
      {"el('Nav::twice')", StepFamily::Heritage, {P::Depth{-1}}, "[D]"},
      {"el('Nav::twice')", StepFamily::Definitions, {P::None{}}, "[D, D]"},
      {"el('Nav::A')", StepFamily::Definitions, {P::None{}}, "n/a"},
      {"el('Nav::A')", StepFamily::Specializations, {P::None{}}, "[B, C]"},
      {"el('Nav::once')", StepFamily::Specializations, {P::None{}}, "n/a"},
      {"el('Nav::Car')", StepFamily::Usage, {P::Usage{UsageKind::partUsage, false}}, "[wheel]"},
      {"el('Nav::Car')", StepFamily::Usage, {P::Usage{UsageKind::partUsage, true}}, "[wheel, camera]"},
      {"el('Nav::Car')", StepFamily::Usage, {P::Usage{UsageKind::portUsage, false}}, "[plug]"},
      {"el('Nav::A')", StepFamily::Usage, {P::Usage{UsageKind::usage, false}}, "[]"},
      {"el('Nav')", StepFamily::Usage, {P::Usage{UsageKind::usage, false}}, "n/a"},
      // Case-sensitive, and the short name only under its own name type.
      {"el('Nav::Car')", StepFamily::NamedUsage, {P::NamedUsage{UsageKind::usage, NameType::name, false, "mass"}}, "[]"},
      {"el('Nav::Car')", StepFamily::NamedUsage, {P::NamedUsage{UsageKind::usage, NameType::shortName, false, "mass"}},
       "[weight]"},
      {"el('Nav::Van')", StepFamily::NamedUsage, {P::NamedUsage{UsageKind::usage, NameType::name, false, "mass"}}, "[mass]"},
      {"el('Nav::Van')", StepFamily::NamedUsage, {P::NamedUsage{UsageKind::partUsage, NameType::name, false, "mass"}}, "[]"},
      // Usages of standard-library documents never, also when inherited.
      {"el('NavUser::Derived')", StepFamily::Usage, {P::Usage{UsageKind::usage, false}}, "[own]"},
      {"el('NavUser::Derived')", StepFamily::NamedUsage, {P::NamedUsage{UsageKind::usage, NameType::name, false, "mass"}},
       "[]"},
      {"el('Nav::Safe')", StepFamily::RequirementConstraints, {P::RequirementConstraints{RequirementConstraintKindPV::either}},
       "[warm, fast, slow]"},
      {"el('Nav::Safe')", StepFamily::RequirementConstraints,
       {P::RequirementConstraints{RequirementConstraintKindPV::required}}, "[fast, slow]"},
      {"el('Nav::Safe')", StepFamily::RequirementConstraints,
       {P::RequirementConstraints{RequirementConstraintKindPV::assumed}}, "[warm]"},
      {"el('Nav::Car')", StepFamily::RequirementConstraints,
       {P::RequirementConstraints{RequirementConstraintKindPV::either}}, "n/a"},
      {"el('Nav::Car')", StepFamily::UsageHTV, {P::None{}}, "n/a"},
      // The definition's name counts, and the metadata usage is reached.
      {"el('Nav::Tagged')", StepFamily::MetadataUsageTag, {P::MetadataUsageTag{NameType::name, "Safety"}}, "[other]"},
      {"el('Nav::Tagged')", StepFamily::MetadataUsageTag, {P::MetadataUsageTag{NameType::name, "Missing"}}, "[]"},
      {"list(el('Nav::twice').heritage.relationships)[0]", StepFamily::MetadataUsageTag, {P::MetadataUsageTag{NameType::name, "Safety"}},
       "n/a"},
  };
  define_element_lookup();
  expect_navigations(cases);
}

// Loads its model separately from the `Navigate` fixture, because it changes relationships that
// the tables above rely on.
TEST(NavigateImplied, ImpliedRelationshipsAreNotFollowed) {
  load_model("load_model(['chains/nav.sysml'])");
  define_element_lookup();
  // Marks the first heritage relationship of each element as implied. For `Nav::A` that is the one
  // to B, so `[B, C, D]` shrinks to `[C, D]`, with D still reached, and the direct `[B, C]` to
  // `[C]`. `Nav::once` loses its definition and then gives `[]`, not `n/a`: the step still
  // applies.
  run_python("list(el('Nav::A').heritage.relationships)[0].is_implied = True\n"
             "list(el('Nav::once').heritage.relationships)[0].is_implied = True\n");
  const std::vector<NavigationCase> cases = {
      {"el('Nav::A')", StepFamily::Heritage, {StepParams::Depth{-1}}, "[C, D]"},
      {"el('Nav::A')", StepFamily::Specializations, {StepParams::None{}}, "[C]"},
      {"el('Nav::once')", StepFamily::Definitions, {StepParams::None{}}, "[]"},
  };
  expect_navigations(cases);
}

TEST_F(Navigate, ASecondColumnOfTheRowReadsTheUsagesFromTheCache) {
  api::ObjectRef car = element_named("Nav::Car");
  UsageCache cache;
  // This first call is there for its side effect: it stores the usages of `Nav::Car` in the cache
  // under the element's id, which the count below confirms.
  auto first = navigate_step(car, StepFamily::Usage, {StepParams::Usage{UsageKind::partUsage, false}}, cache);
  ASSERT_TRUE(first);
  auto id = api::get_element_id(car.get());
  ASSERT_TRUE(id);
  ASSERT_EQ(cache.count(*id), 1u);
  // A cached list that differs from the model is what the next column sees.
  auto& entries = *cache.at(*id);
  // Removes `wheel`, the one part usage of `Nav::Car` when subtypes are left out. Reading the
  // model again would give `[wheel]`, so the empty list below proves that the second call used the
  // stored entries.
  entries.erase(entries.begin());
  auto second = navigate_step(car, StepFamily::Usage, {StepParams::Usage{UsageKind::partUsage, false}}, cache);
  EXPECT_EQ(navigation_shown(second), "[]");
}

}  // namespace
}  // namespace plovik::tables::chain_exec_test

namespace plovik::tables::chain_exec_test {
namespace {

// Builds a resolved step directly, without parsing a column. Mode and family come from the table
// of calculations, so `name` must be one that `find_step_calculation` knows; the parameters are
// taken as given and not checked.
ResolvedStep step(const char* name, StepParams params = {StepParams::None{}}) {
  const StepCalculation* calculation = find_step_calculation(name);
  return ResolvedStep{name, std::move(params), calculation->mode, calculation->family};
}

// Each row as "path | outcome | applied_to | flags".
std::string rows_shown(const TablesResult<void>& done, const std::vector<ChainRow>& rows) {
  std::string text;
  for (const auto& row : rows) {
    text += names_of(row.path) + " ";
    // The outcome holds either elements or the details of a step that did not apply. In the second
    // case the text names the step, the class of the element and its name, as in `n/a Subject
    // PartUsage wheel`.
    if (const auto* values = std::get_if<StepOutcome::Values>(&row.outcome.value)) {
      text += names_of(values->elements) + (values->ambiguous ? " ambiguous" : "");
    } else {
      const auto& na = std::get<StepOutcome::NotApplicable>(row.outcome.value);
      text += "n/a " + na.step + " " + na.element_class + " " + na.element_name.value_or("-");
    }
    text += " @" + (row.applied_to ? element_display_name(row.applied_to->get()).value_or("?") : std::string("-"));
    text += row.reached_last_step ? " last" : "";
    text += row.through_inherited ? " inherited" : "";
    text += "; ";
  }
  // The error is appended after the rows, so rows produced before a failure would be visible in
  // the text too.
  if (!done) text += "error: " + done.error().message();
  return text;
}

// Follows whole chains and compares the rows they produce, including those that stop early.
TEST_F(Navigate, ChainRowsOfEachMode) {
  using P = StepParams;
  // Also defined by an earlier test, but repeated here because this test would otherwise find no
  // `el` when it runs alone.
  define_element_lookup();
  struct Case {
    const char* start;
    std::vector<ResolvedStep> steps;
    std::string expected;
  };
  // An empty chain gives the start element itself. `UsageFirst` finds several usages of
  // `Nav::Car`, goes on with the first, `wheel`, and marks the row ambiguous. `UsageFan` gives one
  // row per usage, with the usage in the path; when it finds none, as from `Nav::A`, one empty row
  // remains. A chain that ends early lacks `last`, and its `@` names the element at which it
  // stopped.
  const Case cases[] = {
      {"Nav::A", {}, "[] [A] @- last; "},
      // The root's owner is none, at the third of four steps.
      {"Nav::A", {step("Owner"), step("Owner"), step("Owner"), step("Owner")}, "[] [] @<anonymous>; "},
      {"Nav::Car", {step("UsageFirst", {P::Usage{UsageKind::usage, false}}), step("Owner")},
       "[] [Car] ambiguous @wheel last; "},
      {"Nav::Car", {step("UsageFan", {P::Usage{UsageKind::partUsage, true}}), step("Owner")},
       "[wheel] [Car] @wheel last; [camera] [Car] @camera last; "},
      {"Nav::A", {step("UsageFan", {P::Usage{UsageKind::partUsage, true}}), step("Owner")}, "[] [] @A; "},
      {"Nav::Car", {step("UsageFirst", {P::Usage{UsageKind::partUsage, false}}), step("Subject"), step("Owner")},
       "[] n/a Subject PartUsage wheel @wheel; "},
      {"Nav::Car", {step("UsageList", {P::Usage{UsageKind::usage, false}})},
       "[] [wheel, camera, plug, weight, Mass, massive] @Car last; "},
      // A usage owned by a general of the element it was reached from.
      {"Nav::Van",
       {step("NamedUsage", {P::NamedUsage{UsageKind::usage, NameType::name, false, "wheel"}}), step("Owner")},
       "[] [Car] @wheel last inherited; "},
      {"Nav::Van", {step("NamedUsage", {P::NamedUsage{UsageKind::usage, NameType::name, false, "wheel"}})},
       "[] [wheel] @Van last; "},
      {"Nav::Car", {step("UsageList", {P::Usage{UsageKind::usage, false}}), step("Owner")},
       "error: internal error: a List step was executed mid-chain; please contact support"},
  };
  for (const auto& c : cases) {
    api::ObjectRef start = eval_python(std::string("el('") + c.start + "')");
    auto element = api::extract_element(start);
    ASSERT_TRUE(element);
    UsageCache cache;
    std::vector<ChainRow> rows;
    auto done = execute_chain(*element, c.steps, {}, false, std::nullopt, false, cache, rows);
    EXPECT_EQ(rows_shown(done, rows), c.expected) << c.start << " " << c.steps.size();
    if (!done) {
      // 74 is the length of the message alone, without the 7 characters of `error: ` that
      // `rows_shown` puts before it.
      EXPECT_EQ(done.error().message().size(), 74u);
    }
  }
}

}  // namespace
}  // namespace plovik::tables::chain_exec_test
