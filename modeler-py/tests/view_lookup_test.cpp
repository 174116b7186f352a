#include "plovik/tables/view_lookup.hpp"

#include <Python.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestro/utils/log.hpp"
#include "plovik/api/engine_readers.hpp"
#include "plovik/tables/model_services.hpp"
#include "support/model_fixture.hpp"
#include "support/python_fixture.hpp"

namespace plovik::tables {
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
  run_python("def named(text):\n"
             "    return [e for e in model.nodes(core.Element)\n"
             "            if e.qualified_name is not None and str(e.qualified_name) == text][0]\n");
  return model;
}

api::ViewUsage view_named(const api::Model& model, const std::string& path) {
  auto found = find_view_by_path(model, path);
  if (!found || !*found) throw std::runtime_error("no view " + path);
  return std::move(**found);
}

std::vector<std::string> labels(const std::vector<api::Element>& elements) {
  std::vector<std::string> shown_elements;
  for (const auto& element : elements) shown_elements.push_back(qualified_label(element, "<anonymous>"));
  return shown_elements;
}

// Replaces a property of an engine class while alive; `read` is a Python
// function of the element that may call `_original.fget(self)`. One at a time.
class PatchedProperty {
 public:
  PatchedProperty(std::string cls, std::string attribute, const std::string& read)
      : owner_("core." + std::move(cls)), attribute_(std::move(attribute)) {
    run_python("_saved = " + owner_ + ".__dict__.get('" + attribute_ + "')\n"
               "_original = getattr(" + owner_ + ", '" + attribute_ + "')\n"
               "setattr(" + owner_ + ", '" + attribute_ + "', property(" + read + "))\n");
  }
  ~PatchedProperty() {
    run_python("if _saved is None:\n"
               "    delattr(" + owner_ + ", '" + attribute_ + "')\n"
               "else:\n"
               "    setattr(" + owner_ + ", '" + attribute_ + "', _saved)\n");
  }
  PatchedProperty(const PatchedProperty&) = delete;
  PatchedProperty& operator=(const PatchedProperty&) = delete;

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
  const Case cases[] = {
      {"Exposure::mixed", true},   {"exposure::mixed", false}, {" Exposure::mixed", false},
      {"Exposure::mixed ", false}, {"Exposure::Mixed", false}, {"", false},
      {"Exposure::A", false},  // not a view
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto found = find_view_by_path(model, c.path);
    ASSERT_TRUE(found) << shown(found.error());
    ASSERT_EQ(found->has_value(), c.found);
    if (c.found) {
      EXPECT_EQ(qualified_label(**found, ""), c.path);
    }
  }
  // Two views with the same path text: the first in the engine's order.
  auto twin = find_view_by_path(model, "Exposure::twin");
  ASSERT_TRUE(twin && *twin);
  api::ObjectRef first = eval_python("[v for v in model.nodes(core.ViewUsage) if str(v.path) == 'Exposure::twin'][0]");
  EXPECT_EQ((*twin)->get(), first.get());
}

TEST(FindViewByPath, AnUnreadablePathEndsTheSearch) {
  auto model = load_exposure();
  PatchedProperty broken("ViewUsage", "path",
                         "lambda self: (_ for _ in ()).throw(ValueError('no path')) "
                         "if self.declared_name == 'loops' else _original.fget(self)");
  // `loops` comes before `empty` in the engine's order.
  auto found = find_view_by_path(model, "Exposure::empty");
  ASSERT_FALSE(found);
  EXPECT_EQ(shown(found.error()), "ValueError: no path");
}

TEST(CollectExposed, PassesAndWidening) {
  auto model = load_exposure();
  // `hop` of Chained stands for the chain A::wheel.B::b1: it contributes b1.
  run_python("named('Exposure::Chained::hop')._chaining = [named('Exposure::A::wheel'), named('Exposure::B::b1')]");
  struct Case {
    const char* view;
    ExposureOptions options;
    std::vector<std::string> expected;
  };
  const std::string x = "Exposure::";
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
  PatchedProperty doubled("ViewUsage", "exposed_elements",
                          "lambda self: core.LazyImportsIterator(lambda: _original.fget(self).collect() * 2)");
  auto view = view_named(model, "Exposure::loops");
  auto plain = collect_exposed(view, {false, false, false});
  ASSERT_TRUE(plain) << shown(plain.error());
  EXPECT_EQ(labels(*plain),
            (std::vector<std::string>{"Exposure::Loop1", "Exposure::Loop2", "Exposure::Loop1", "Exposure::Loop2"}));
  auto widened = collect_exposed(view, {false, false, true});
  ASSERT_TRUE(widened) << shown(widened.error());
  EXPECT_EQ(labels(*widened), (std::vector<std::string>{"Exposure::Loop1", "Exposure::Loop2"}));
}

TEST(CollectExposed, AnUnreadableReferenceFlagKeepsTheElementButFailsTheWalk) {
  auto model = load_exposure();
  PatchedProperty unreadable("PartUsage", "is_reference",
                             "lambda self: (_ for _ in ()).throw(RuntimeError('unreadable')) "
                             "if self.declared_name in ('odd', 'wheel') else _original.fget(self)");
  auto kept = collect_exposed(view_named(model, "Exposure::unreadable"), {false, false, false});
  ASSERT_TRUE(kept) << shown(kept.error());
  EXPECT_EQ(labels(*kept), (std::vector<std::string>{"Exposure::odd"}));
  EXPECT_FALSE(PyErr_Occurred());
  // Inside the widening the same read is an error.
  auto walked = collect_exposed(view_named(model, "Exposure::mixed"), {false, false, true});
  ASSERT_FALSE(walked);
  EXPECT_EQ(shown(walked.error()), "RuntimeError: unreadable");
}

}  // namespace
}  // namespace plovik::tables
