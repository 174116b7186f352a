/*
 * Checks the path from a view's name to the elements it shows: `find_view_by_path` finds the view,
 * `collect_exposed` gathers and optionally widens its elements, and `apply_view_filters` drops
 * those failing its conditions. `probe_type_against_filter` asks the same conditions about a type
 * by means of a temporary element. Situations that model files do not offer are made by
 * `PatchedAttribute`, which swaps an attribute of an engine class for a limited scope. Log records
 * are captured as well, since rejected elements are reported there and not as errors of the call.
 */
#include "plovik/tables/views/view_lookup.hpp"

#include <Python.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kestro/utils/log.hpp"
#include "kestro/utils/log_targets.hpp"
#include "plovik/api/engine_readers.hpp"
#include "plovik/tables/model/model_services.hpp"
#include "support/model_fixture.hpp"
#include "support/python_fixture.hpp"

namespace plovik::tables::view_lookup_test {
namespace {

namespace log = kestro::log;
using plovik::testing::eval_python;
using plovik::testing::load_model;
using plovik::testing::run_python;
using plovik::testing::shown;

api::Model load_exposure() {
  auto model = load_model(
      "load_model(['exposure/exposure.sysml', 'exposure/twin.sysml'], "
      "stdlib=[STDLIB, 'exposure/library.sysml'])");
  // `named` reads the global `model` when it is called, not when it is defined, so it always
  // searches the model loaded last.
  run_python("def named(text):\n"
             "    return [e for e in model.nodes(core.Element)\n"
             "            if e.qualified_name is not None and str(e.qualified_name) == text][0]\n");
  return model;
}

// Throws instead of using a test assertion, because fatal assertions only work in functions
// returning void. The exception fails the calling test and gives the path.
api::ViewUsage view_named(const api::Model& model, const std::string& path) {
  auto found = find_view_by_path(model, path);
  if (!found || !*found) throw std::runtime_error("no view " + path);
  return std::move(**found);
}

std::vector<std::string> labels(const std::vector<api::Element>& elements) {
  std::vector<std::string> shown_elements;
  // Elements without a qualified name still take a place in the list, so counts and order stay
  // comparable.
  for (const auto& element : elements) shown_elements.push_back(qualified_label(element, "<anonymous>"));
  return shown_elements;
}

// Replaces an attribute of an engine class while alive with the value of a
// Python expression, which may use `_original` (the attribute replaced). One
// at a time.
class PatchedAttribute {
 public:
  PatchedAttribute(std::string cls, std::string attribute, const std::string& value)
      : owner_("core." + std::move(cls)), attribute_(std::move(attribute)) {
    // `_saved` is what the class itself defines, or None if the attribute is inherited;
    // `_original` is found either way. Reading a property from the class gives the property
    // object, so replacements can call `_original.fget(self)` for the elements they do not want to
    // change.
    run_python("_saved = " + owner_ + ".__dict__.get('" + attribute_ + "')\n"
               "_original = getattr(" + owner_ + ", '" + attribute_ + "')\n"
               "setattr(" + owner_ + ", '" + attribute_ + "', " + value + ")\n");
  }
  ~PatchedAttribute() {
    // An inherited attribute is deleted again so that the base class shows through; setting it
    // back would leave a copy on the subclass. An attribute of the class's own is restored from
    // `_saved`, a single Python global that a second live patch would overwrite.
    run_python("if _saved is None:\n"
               "    delattr(" + owner_ + ", '" + attribute_ + "')\n"
               "else:\n"
               "    setattr(" + owner_ + ", '" + attribute_ + "', _saved)\n");
  }
  // A copy would undo the patch twice, and for an inherited attribute the second `delattr` would
  // raise.
  PatchedAttribute(const PatchedAttribute&) = delete;
  PatchedAttribute& operator=(const PatchedAttribute&) = delete;

 private:
  std::string owner_;
  std::string attribute_;
};

TEST(FindViewByPath, ComparesPathTextsByteForByte) {
  auto model = load_exposure();
  struct Case {
    const char* path;
    bool found;
  };
  // Case and surrounding spaces count, and an existing element that is not a view is not found
  // either. These are successful searches with an empty answer, not errors.
  const Case cases[] = {
      {"Exposure::mixed", true},   {"exposure::mixed", false}, {" Exposure::mixed", false},
      {"Exposure::mixed ", false}, {"Exposure::Mixed", false}, {"", false},
      {"Exposure::A", false},  // not a view
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto found = find_view_by_path(model, c.path);
    ASSERT_TRUE(found) << shown(found.error());
    // Has to stop the test on a mismatch, since the next step dereferences the optional.
    ASSERT_EQ(found->has_value(), c.found);
    if (c.found) {
      EXPECT_EQ(qualified_label(**found, ""), c.path);
    }
  }
  // Two views with the same path text: the first in the engine's order.
  auto twin = find_view_by_path(model, "Exposure::twin");
  ASSERT_TRUE(twin && *twin);
  api::ObjectRef first = eval_python("[v for v in model.nodes(core.ViewUsage) if str(v.path) == 'Exposure::twin'][0]");
  // Both twins have the same path text, so only comparing the Python objects can tell which of
  // them was returned.
  EXPECT_EQ((*twin)->get(), first.get());
}

TEST(FindViewByPath, AnUnreadablePathEndsTheSearch) {
  auto model = load_exposure();
  // A lambda cannot contain a raise statement, so the property throws through an empty generator.
  // Views other than `loops` still go through the original getter.
  PatchedAttribute broken("ViewUsage", "path",
                          "property(lambda self: (_ for _ in ()).throw(ValueError('no path')) "
                         "if self.declared_name == 'loops' else _original.fget(self))");
  // `loops` comes before `empty` in the engine's order.
  auto found = find_view_by_path(model, "Exposure::empty");
  // The wanted view exists and is readable, yet the search fails: an unreadable path met on the
  // way is reported instead of skipped, since that view might have been the match.
  ASSERT_FALSE(found);
  EXPECT_EQ(shown(found.error()), "ValueError: no path");
}

TEST(CollectExposed, PassesAndWidening) {
  auto model = load_exposure();
  // `hop` of Chained stands for the chain A::wheel.B::b1: it contributes b1.
  run_python("named('Exposure::Chained::hop')._chaining = [named('Exposure::A::wheel'), named('Exposure::B::b1')]");
  struct Case {
    const char* view;
    // Written in the order references, abstract, expand: `{false, false, true}` widens while
    // leaving references and abstract types out.
    ExposureOptions options;
    std::vector<std::string> expected;
  };
  const std::string x = "Exposure::";
  // In the first widened case A is followed by B and D before the feature `B::b1`, because general
  // types come before features. D is also the type of b1, as `chained` shows, but it is already in
  // the list and is not repeated. A's own features come last, each followed by its type:
  // `A::wheel`, then Wheel.
  const Case cases[] = {
      // Without widening: the engine's order; references and abstract types
      // dropped unless kept; a package (no type, no usage) stays.
      {"mixed", {false, false, false}, {x + "A", x + "Inner"}},
      {"mixed", {true, false, false}, {x + "A", x + "Inner", x + "refThing"}},
      {"mixed", {false, true, false}, {x + "A", x + "Abstract", x + "Inner"}},
      {"mixed", {true, true, false}, {x + "A", x + "Abstract", x + "Inner", x + "refThing"}},
      // Widening: pre-order over general types then feature targets, each
      // element once; abstract generals and reference features skipped,
      // library generals never entered; the package is left out.
      {"mixed",
       {false, false, true},
       {x + "A", x + "B", x + "D", x + "B::b1", x + "C", x + "A::wheel", x + "Wheel", x + "A::plain"}},
      {"mixed",
       {false, true, true},
       {x + "A", x + "B", x + "D", x + "B::b1", x + "C", x + "Abstract", x + "A::wheel", x + "Wheel", x + "A::plain"}},
      {"mixed",
       {true, false, true},
       {x + "A", x + "B", x + "D", x + "B::b1", x + "C", x + "A::wheel", x + "Wheel", x + "A::link", x + "Link",
        x + "A::plain", x + "refThing"}},
      // A heritage cycle is walked once.
      {"loops", {false, false, false}, {x + "Loop1", x + "Loop2"}},
      {"loops", {false, false, true}, {x + "Loop1", x + "Loop2"}},
      // An exposed library type stays, its library features do not enter.
      {"fromLibrary", {false, false, true}, {"ExposureLibrary::LibHolder"}},
      // A chained feature gives the feature at its end, then that one's types.
      {"chained", {false, false, true}, {x + "Chained", x + "B::b1", x + "D"}},
      {"empty", {false, false, false}, {}},
      {"empty", {true, true, true}, {}},
  };
  for (const auto& c : cases) {
    // The same view appears with several option sets, so the trace names the options too; the view
    // alone would not identify the failing row.
    SCOPED_TRACE(std::string(c.view) + " refs " + std::to_string(c.options.include_references) + " abstract " +
                 std::to_string(c.options.include_abstract) + " expand " + std::to_string(c.options.expand));
    auto exposed = collect_exposed(view_named(model, x + c.view), c.options);
    ASSERT_TRUE(exposed) << shown(exposed.error());
    EXPECT_EQ(labels(*exposed), c.expected);
  }
}

TEST(CollectExposed, DuplicatesStayWithoutWideningOnly) {
  auto model = load_exposure();
  // The stand-in lists each exposed element once; this view lists them twice.
  PatchedAttribute doubled(
      "ViewUsage", "exposed_elements",
      "property(lambda self: core.LazyImportsIterator(lambda: _original.fget(self).collect() * 2))");
  auto view = view_named(model, "Exposure::loops");
  // The doubled list holds Loop1, Loop2, Loop1, Loop2. Without widening the elements pass straight
  // through in that order, while the widened walk below keeps a record of visited elements and
  // lists each once.
  auto plain = collect_exposed(view, {false, false, false});
  ASSERT_TRUE(plain) << shown(plain.error());
  EXPECT_EQ(labels(*plain),
            (std::vector<std::string>{"Exposure::Loop1", "Exposure::Loop2", "Exposure::Loop1", "Exposure::Loop2"}));
  auto widened = collect_exposed(view, {false, false, true});
  ASSERT_TRUE(widened) << shown(widened.error());
  EXPECT_EQ(labels(*widened), (std::vector<std::string>{"Exposure::Loop1", "Exposure::Loop2"}));
}

TEST(CollectExposed, ALibraryFeatureEndsTheVisitOfItsTypesFeatures) {
  auto model = load_exposure();
  // A's owned features as a project feature, a library one, then another
  // project one (the notation cannot mix them).
  PatchedAttribute mixed("PartDefinition", "owned_features",
                         "property(lambda self: core.LazyIterator(lambda: [named('Exposure::A::plain'), "
                         "named('ExposureLibrary::LibHolder::front'), named('Exposure::A::wheel')]) "
                         "if self.declared_name == 'A' else _original.fget(self))");
  // `A::plain` comes before the library feature and is kept. `A::wheel` comes after it and is
  // missing, along with its type Wheel, so the library feature ends the loop and is not just
  // skipped. What A's general types contributed earlier stays.
  auto exposed = collect_exposed(view_named(model, "Exposure::mixed"), {false, false, true});
  ASSERT_TRUE(exposed) << shown(exposed.error());
  EXPECT_EQ(labels(*exposed), (std::vector<std::string>{"Exposure::A", "Exposure::B", "Exposure::D",
                                                        "Exposure::B::b1", "Exposure::C", "Exposure::A::plain"}));
}

TEST(CollectExposed, AnUnreadableReferenceFlagKeepsTheElementButFailsTheWalk) {
  auto model = load_exposure();
  // Only the parts named `odd` and `wheel` fail: the first is exposed directly by one view, the
  // second is reached only by widening the other.
  PatchedAttribute unreadable("PartUsage", "is_reference",
                              "property(lambda self: (_ for _ in ()).throw(RuntimeError('unreadable')) "
                             "if self.declared_name in ('odd', 'wheel') else _original.fget(self))");
  // In the plain pass an element whose flag cannot be read counts as no reference and stays. The
  // Python error behind it must be cleared, or it would surface in an unrelated later call.
  auto kept = collect_exposed(view_named(model, "Exposure::unreadable"), {false, false, false});
  ASSERT_TRUE(kept) << shown(kept.error());
  EXPECT_EQ(labels(*kept), (std::vector<std::string>{"Exposure::odd"}));
  EXPECT_FALSE(PyErr_Occurred());
  // Inside the widening the same read is an error.
  auto walked = collect_exposed(view_named(model, "Exposure::mixed"), {false, false, true});
  // `wheel` is reached as a feature of A, and there the failing read ends the whole collection
  // instead of giving a shorter list.
  ASSERT_FALSE(walked);
  EXPECT_EQ(shown(walked.error()), "RuntimeError: unreadable");
}

// ---------------------------------------------------------------- filters

const std::string kRefused = "QuantityRefused: a value with a unit needs experimental_quantities=True";

// Keeps the model and the standard library read from it together, as the filter calls need the
// library while their elements come from the model.
struct FilterFixture {
  api::Model model;
  api::Stdlib stdlib;
};

FilterFixture load_filters() {
  auto model = load_model("load_model(['filters/filters.sysml'], stdlib=[STDLIB])");
  // The view without a name cannot be found by `named`, so it gets a global of its own; the test
  // on its path picks the one belonging to `Filters`.
  run_python("def named(text):\n"
             "    return [e for e in model.nodes(core.Element)\n"
             "            if e.qualified_name is not None and str(e.qualified_name) == text][0]\n"
             "anonymous_view = [v for v in model.nodes(core.ViewUsage)\n"
             "                  if v.qualified_name is None and str(v.path).startswith('Filters')][0]\n");
  // Read before the model is moved into the returned struct, since the moved-from handle should
  // not be used afterwards.
  auto stdlib = api::get_lib(model.get());
  if (!stdlib) throw std::runtime_error("no stdlib");
  return {std::move(model), std::move(*stdlib)};
}

std::vector<api::Element> parts(const std::vector<std::string>& names) {
  std::vector<api::Element> elements;
  // `value()` throws if the extraction failed, so a broken setup ends the test here instead of
  // passing a shorter candidate list to the filter.
  for (const auto& name : names) elements.push_back(api::extract_element(eval_python("named('Filters::" + name + "')")).value());
  return elements;
}

api::ViewUsage filter_view(const std::string& python) {
  return api::extract_view_usage(eval_python(python)).value();
}

// The messages of the captured records at `level` for `target`.
std::vector<std::string> messages(const log::ScopedCapture& capture, log::Level level, std::string_view target) {
  std::vector<std::string> found;
  // Records keep the order in which they were logged, so the comparisons check the sequence of
  // warnings as well as their text. Other levels and targets are ignored.
  for (const auto& record : capture.records()) {
    if (record.level == level && record.target == target) found.push_back(record.message);
  }
  return found;
}

std::string filter_warning(const std::string& view, const std::string& element, const std::string& error) {
  return "filter evaluation error in view " + view + " for element " + element + ": " + error;
}

TEST(ApplyViewFilters, KeepsWhatPassesEveryCondition) {
  auto fixture = load_filters();
  // Errors and warnings are stated separately because they count different things: elements that
  // could not be evaluated, and messages written about them.
  struct Case {
    const char* view;  // a Python expression
    std::vector<std::string> candidates;
    std::vector<std::string> kept;
    std::uint32_t errors;
    std::vector<std::string> warnings;
  };
  const std::string v = "Filters::";
  // In `kindThenRaise` three candidates give only two errors: a and b pass the first condition and
  // raise in the second, while c is rejected by the first and never gets that far. In `byKind` the
  // candidates a, c, b, a become a, b, since c fails and the second a is a duplicate.
  const Case cases[] = {
      // No conditions: the candidates as given, duplicates included.
      {"named('Filters::unfiltered')", {"a", "b", "c", "a"}, {"a", "b", "c", "a"}, 0, {}},
      // A false condition drops silently; a duplicate is kept once.
      {"named('Filters::byKind')", {"a", "c", "b", "a"}, {"a", "b"}, 0, {}},
      // The second condition is never reached for c, which the first rejects.
      {"named('Filters::kindThenRaise')",
       {"a", "b", "c"},
       {},
       2,
       {filter_warning(v + "kindThenRaise", v + "a", kRefused), filter_warning(v + "kindThenRaise", v + "b", kRefused)}},
      // A raising condition drops and counts only the element it raised for.
      {"named('Filters::raisesOnOthers')",
       {"a", "c", "b"},
       {"a", "b"},
       1,
       {filter_warning(v + "raisesOnOthers", v + "c", kRefused)}},
      // A fatal report: one warning per diagnostic.
      {"named('Filters::unresolved')",
       {"a"},
       {},
       1,
       {filter_warning(v + "unresolved", v + "a", "error: cannot resolve 'noSuchName'")}},
      // A view without a qualified name.
      {"anonymous_view", {"c"}, {}, 1, {filter_warning("<unknown view>", v + "c", kRefused)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.view);
    // A new capture for each case, so the warnings of one row cannot be counted in the next.
    log::ScopedCapture capture;
    auto outcome = apply_view_filters(filter_view(c.view), parts(c.candidates), fixture.stdlib);
    // Conditions that raise for an element do not fail the call; they only show in the kept list,
    // the count and the warnings.
    ASSERT_TRUE(outcome) << shown(outcome.error());
    std::vector<std::string> expected_kept;
    for (const auto& name : c.kept) expected_kept.push_back(v + name);
    EXPECT_EQ(labels(outcome->kept), expected_kept);
    EXPECT_EQ(outcome->error_count, c.errors);
    EXPECT_EQ(messages(capture, log::Level::Warn, log::targets::kTablesViewLookup), c.warnings);
    // Errors raised by conditions were turned into log records, so none may still be pending in
    // the interpreter.
    EXPECT_FALSE(PyErr_Occurred());
  }
}

TEST(ApplyViewFilters, AFatalReportWarnsPerDiagnosticAndCountsOnce) {
  auto fixture = load_filters();
  // Replaces the evaluation itself, so the view's real condition, which keeps `a` in the test
  // above, no longer matters. Each evaluation now reports a fatal result with three diagnostics.
  PatchedAttribute three(
      "Compiler", "evaluate_filter",
      "lambda self, target, expr, stdlib=None: (False, core.CompilationReport("
      "[core.Diagnostic('one'), core.Diagnostic('two'), core.Diagnostic('three')], fatal=True))");
  log::ScopedCapture capture;
  auto outcome = apply_view_filters(filter_view("named('Filters::byKind')"), parts({"a"}), fixture.stdlib);
  ASSERT_TRUE(outcome) << shown(outcome.error());
  EXPECT_TRUE(outcome->kept.empty());
  // The count goes up once for the element, not once for each diagnostic: three warnings, but an
  // error count of 1.
  EXPECT_EQ(outcome->error_count, 1u);
  const std::string view = "Filters::byKind", element = "Filters::a";
  EXPECT_EQ(messages(capture, log::Level::Warn, log::targets::kTablesViewLookup),
            (std::vector<std::string>{filter_warning(view, element, "error: one"),
                                      filter_warning(view, element, "error: two"),
                                      filter_warning(view, element, "error: three")}));
}

TEST(ApplyViewFilters, UnreadableConditionsFailTheCall) {
  auto fixture = load_filters();
  // The condition list itself cannot be read here, whereas in the earlier cases a single condition
  // raised. With no conditions to apply there is no outcome to give, so the call returns the
  // error.
  PatchedAttribute broken("ViewUsage", "view_conditions",
                          "property(lambda self: (_ for _ in ()).throw(RuntimeError('no conditions')))");
  auto outcome = apply_view_filters(filter_view("named('Filters::byKind')"), parts({"a"}), fixture.stdlib);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(shown(outcome.error()), "RuntimeError: no conditions");
}

TEST(ProbeTypeAgainstFilter, AnswersWithATemporaryElement) {
  auto fixture = load_filters();
  // The temporary elements are created in this namespace, which is why its children are counted
  // around each probe.
  auto scratch = api::extract_namespace(eval_python("named('Filters::Scratch')")).value();
  // Kept as source text and evaluated again after each probe, so that the current children are
  // counted each time.
  const std::string count_children = "len(list(named('Filters::Scratch').children.elements))";
  const long before = PyLong_AsLong(eval_python(count_children).get());
  const std::string dropped =
      "requirement-exposure: temp RequirementUsage dropped \u2014 it does not satisfy the view's filter conditions";
  struct Case {
    const char* what;
    const char* view;
    const char* patch_view_conditions;  // null: unpatched
    bool answer;
    std::vector<std::string> warnings;
    std::vector<std::string> infos;
  };
  // A condition that raises for the temporary element answers false, but conditions that cannot be
  // read at all answer true with a warning, so the type is not ruled out. The temporary element
  // has no qualified name, hence "<unknown element>" in the warning.
  const Case cases[] = {
      {"passes", "named('Filters::requirements')", nullptr, true, {}, {}},
      {"no conditions", "named('Filters::unfiltered')", nullptr, true, {}, {}},
      {"does not pass", "named('Filters::parts')", nullptr, false, {}, {dropped}},
      {"raises on the temporary element", "anonymous_view", nullptr, false,
       {filter_warning("<unknown view>", "<unknown element>", kRefused)}, {dropped}},
      {"unreadable conditions", "named('Filters::requirements')",
       "property(lambda self: (_ for _ in ()).throw(RuntimeError('no conditions')))", true,
       {"Could not evaluate view filter for type RequirementUsage: RuntimeError: no conditions"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto view = filter_view(c.view);
    // Optional, so that only the row with a replacement patches the class and the patch can be
    // ended before the scope does.
    std::optional<PatchedAttribute> patch;
    if (c.patch_view_conditions != nullptr) patch.emplace("ViewUsage", "view_conditions", c.patch_view_conditions);
    log::ScopedCapture capture;
    auto answer = probe_type_against_filter(scratch, view, "RequirementUsage", fixture.stdlib);
    // Restores the class right after the probe, so the checks below and the next row work with the
    // real property.
    patch.reset();
    ASSERT_TRUE(answer) << shown(answer.error());
    EXPECT_EQ(*answer, c.answer);
    EXPECT_EQ(messages(capture, log::Level::Warn, log::targets::kTablesViewLookup), c.warnings);
    // The notice about a dropped type goes to another target than the warnings, so the two are
    // looked up separately.
    EXPECT_EQ(messages(capture, log::Level::Info, "plovik_modeler_py::tables"), c.infos);
    // Compared with the count from before the first probe, so an element left behind by any row
    // would be noticed, including rows where the evaluation raised.
    EXPECT_EQ(PyLong_AsLong(eval_python(count_children).get()), before) << "a temporary element was left";
  }
  // A class the engine does not have: its error, and nothing added.
  auto unknown = probe_type_against_filter(scratch, filter_view("named('Filters::requirements')"), "NoSuchClass",
                                           fixture.stdlib);
  // Unlike unreadable conditions, an unknown class name is an error of the call: there is no type
  // to ask about, so neither true nor false would be an answer.
  ASSERT_FALSE(unknown);
  EXPECT_EQ(shown(unknown.error()), "AttributeError: module '_plovik' has no attribute 'NoSuchClass'");
  EXPECT_EQ(PyLong_AsLong(eval_python(count_children).get()), before);
}

}  // namespace
}  // namespace plovik::tables::view_lookup_test
