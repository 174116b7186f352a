/*
 * Exercises the small helpers that table and matrix building rest on, partly against a loaded
 * model and partly on plain values. The `Trace` tests look elements up by qualified name and check
 * their cell kind, mention, owning ids, inherited multiplicity and the subsettings written to
 * their heritage. The remaining tests need no model: they pin the limits of `TypeWalk`, the shift
 * to one-based positions and the text made from Python values. Many helpers return a result around
 * an optional or a flag, so tests first assert that the call succeeded and then look at the
 * answer.
 */
#include "plovik/tables/model/matrix_cell_kind.hpp"
#include "plovik/tables/notes/element_mention.hpp"
#include "plovik/tables/matrices/feature_owners.hpp"
#include "plovik/tables/matrices/probe_namespace.hpp"

#include <Python.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plovik/api/engine_readers.hpp"
#include "plovik/tables/cells/cell_eval.hpp"
#include "plovik/tables/model/element_locations.hpp"
#include "plovik/tables/model/model_services.hpp"
#include "plovik/tables/cells/value_kinds.hpp"
#include "support/chain_fixture.hpp"

namespace plovik::tables::tree_helpers_test {
namespace {

using plovik::testing::element_named;
using plovik::testing::eval_python;
using plovik::testing::load_model;
using plovik::testing::run_python;
using plovik::testing::shown;

// The model is loaded anew for each test, which matters because one of them appends relationships
// to `Trace::Car::wheel`.
class Trace : public ::testing::Test {
 protected:
  // The argument is Python source, so `STDLIB` and the inner `load_model` are Python names and not
  // C++ ones.
  void SetUp() override { model_.emplace(load_model("load_model(['cells/trace.sysml'], stdlib=[STDLIB])")); }
  std::optional<api::Model> model_;
};

// A failed read gives "?" instead of stopping, so the mismatch then shows up in the list
// comparison of the caller.
std::string id_of(const std::string& name) {
  auto id = read_element_id_text(element_named(name));
  return id ? *id : std::string("?");
}

TEST_F(Trace, TraceabilityKindsMentionsAndOwningTypes) {
  struct Case {
    const char* element;
    MatrixCellKind kind;
  };
  for (const Case& c : {Case{"Trace::Car::load", MatrixCellKind::Allocation},
                        Case{"Trace::Car::drive", MatrixCellKind::Connection},
                        Case{"Trace::Car::wheel", MatrixCellKind::Other}}) {
    auto kind = matrix_cell_kind(element_named(c.element));
    ASSERT_TRUE(kind) << c.element;
    EXPECT_EQ(*kind, c.kind) << c.element;
  }

  auto mention = element_mention(element_named("Trace::Car::engine"));
  ASSERT_TRUE(mention);
  EXPECT_EQ(*mention, (ElementMention{"engine", "Trace::Car::engine", "PartUsage"}));

  // Owners are listed from the nearest outwards: piston gives engine, then Car. Car itself gives
  // an empty list, which is a success and not an error.
  auto owners = weak_end_ids(element_named("Trace::Car::engine::piston"));
  ASSERT_TRUE(owners);
  EXPECT_EQ(*owners, (std::vector<std::string>{id_of("Trace::Car::engine"), id_of("Trace::Car")}));
  auto none = weak_end_ids(element_named("Trace::Car"));
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST_F(Trace, VirtualTestNamespaceByItsDeclaredName) {
  auto found = find_virtual_test_namespace(*model_);
  ASSERT_TRUE(found);
  // The result has two layers: the outer one says the search worked, the inner one whether a
  // namespace was found. The second model below tells them apart, with a search that succeeds and
  // finds nothing.
  ASSERT_TRUE(found->has_value());
  auto name = api::get_declared_name((*found)->get());
  ASSERT_TRUE(name && *name);
  EXPECT_EQ(**name, "__plovik$probe#ns:7f3a9c2e-b41d!");

  api::Model other = load_model("load_model(['cells/cells.sysml'], stdlib=[STDLIB])");
  auto absent = find_virtual_test_namespace(other);
  ASSERT_TRUE(absent);
  EXPECT_FALSE(absent->has_value());
}

TEST_F(Trace, InheritedMultiplicityTheFirstSingleBoundWins) {
  struct Case {
    const char* expression;
    InheritedMultiplicity expected;
  };
  // The first feature is picked by its missing declared name, as it cannot be looked up by one.
  // The cases cover the three answers: several values, a single value, and no multiplicity
  // declared at all.
  const std::vector<Case> cases = {
      {"[f for f in el('Trace::MultiUse').owned_features.collect() if f.declared_name is None][0]",
       InheritedMultiplicity::Multiple},
      {"el('Trace::MultiUse::both')", InheritedMultiplicity::Single},
      {"el('Trace::Multi::many')", InheritedMultiplicity::Undeclared},
  };
  run_python("def el(name):\n"
             "    return [e for e in model.nodes(core.Element)\n"
             "            if e.qualified_name is not None and str(e.qualified_name) == name][0]\n");
  for (const auto& c : cases) {
    // A walk remembers the elements it has entered, so each case needs a new one; a shared walk
    // would refuse types that an earlier case had already visited.
    TypeWalk walk;
    auto answer = inherited_multiplicity(eval_python(c.expression).get(), walk);
    ASSERT_TRUE(answer) << c.expression;
    EXPECT_EQ(*answer, c.expected) << c.expression;
  }
}

TEST_F(Trace, ReferenceSubsettingOfOneElementOrAChain) {
  api::ObjectRef wheel = element_named("Trace::Car::wheel");
  api::ObjectRef engine = element_named("Trace::Car::engine");
  api::ObjectRef piston = element_named("Trace::Car::engine::piston");
  auto heritage = api::get_heritage(wheel.get());
  ASSERT_TRUE(heritage);
  // One element is passed first, then the two-element chain engine, piston. Each call must add
  // exactly one relationship, so the count checked below is 2 and not 3.
  ASSERT_TRUE(append_chain_or_single(*heritage, std::vector<api::ObjectRef>{engine}));
  ASSERT_TRUE(append_chain_or_single(*heritage, std::vector<api::ObjectRef>{engine, piston}));
  run_python("wheel_heritage = [e for e in model.nodes(core.Element) if str(e.qualified_name) == "
             "'Trace::Car::wheel'][0].heritage\n");
  EXPECT_EQ(PyLong_AsLong(eval_python("len(list(wheel_heritage.relationships))").get()), 2);
  EXPECT_EQ(PyObject_IsTrue(eval_python("all(type(r).__name__ == 'ReferenceSubsetting' for r in "
                                        "wheel_heritage.relationships)")
                                .get()),
            1);
  // Compared with `is`: the single-element call must point at the existing engine element instead
  // of making a new one to stand for it.
  EXPECT_EQ(PyObject_IsTrue(eval_python("list(wheel_heritage.elements)[0] is "
                                        "[e for e in model.nodes(core.Element) if str(e.qualified_name) == "
                                        "'Trace::Car::engine'][0]")
                                .get()),
            1);
}

TEST(TypeWalk, ExpandsEachElementOnceAndAtMost4096) {
  // One item more than the limit of 4096. The objects carry nothing but an `element_id`, so that
  // attribute has to be enough for a walk to recognise them.
  run_python("import types, uuid\n"
             "walk_items = [types.SimpleNamespace(element_id=uuid.uuid4()) for _ in range(4097)]\n");
  api::ObjectRef items = eval_python("walk_items");
  TypeWalk walk;
  // `PyList_GET_ITEM` returns borrowed references, which stay valid as long as `items` keeps the
  // list alive. Indexes 0 to 4095 are all new and use up the whole limit.
  for (Py_ssize_t i = 0; i < 4096; ++i) {
    auto entered = walk.enter(PyList_GET_ITEM(items.get(), i));
    ASSERT_TRUE(entered && *entered) << i;
  }
  // Neither a repeated element nor one past the limit is an error. Both give a successful result
  // holding false, which tells the caller not to expand that element.
  auto again = walk.enter(PyList_GET_ITEM(items.get(), 0));
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again);
  auto beyond = walk.enter(PyList_GET_ITEM(items.get(), 4096));
  ASSERT_TRUE(beyond);
  EXPECT_FALSE(*beyond);
}

TEST(SourcePositions, OneBasedAndSaturating) {
  EXPECT_EQ(one_based(0), 1u);
  EXPECT_EQ(one_based(41), 42u);
  // 4294967294 is the last position that can be shifted, giving 4294967295, the largest 32-bit
  // value. One more would wrap to 0, so the function answers with nothing.
  EXPECT_EQ(one_based(4294967294), 4294967295u);
  EXPECT_EQ(one_based(4294967295), std::nullopt);
  // The four numbers shift to 1, 4294967295, 3 and 4. The second is already at the maximum and
  // stays there, so one overflowing position does not lose the whole location.
  EXPECT_EQ(name_range_locations(NameRange{"file:///m.sysml", 0, 4294967295u, 2, 3}),
            (std::vector<SourceLocation>{SourceLocation{"file:///m.sysml", 1, 4294967295u, 3, 4}}));
  // Without a range the list is empty, so callers need no separate case for it.
  EXPECT_TRUE(name_range_locations(std::nullopt).empty());
}

TEST(ValuesText, ListsTuplesAndSingleValues) {
  struct Case {
    const char* value;
    const char* text;
    std::size_t count;
  };
  // Lists and tuples are joined with ", " and count their items, while a single value counts as 1.
  // Booleans come out in lower case and strings without quotes; an empty list gives no text and a
  // count of 0.
  for (const Case& c : {Case{"[1, 2, 3]", "1, 2, 3", 3}, Case{"(True, 'x')", "true, x", 2}, Case{"[]", "", 0},
                        Case{"2.5", "2.5", 1}, Case{"False", "false", 1}}) {
    ValuesText shown_text = values_text(eval_python(c.value).get());
    EXPECT_EQ(shown_text.text, c.text) << c.value;
    EXPECT_EQ(shown_text.count, c.count) << c.value;
  }
}

}  // namespace
}  // namespace plovik::tables::tree_helpers_test
