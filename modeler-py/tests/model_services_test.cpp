/*
 * Reads member texts, names, library tiers and ids from elements of a loaded model and compares
 * them with known answers. The lookups are Python expressions over `model`, so a test loads its
 * files before it looks anything up. text_or_absent flattens a result to a string, which lets
 * text, absence and failure share one table. Several tests also check that no Python exception
 * stays pending after a read.
 */
#include "plovik/tables/model/model_services.hpp"

#include <Python.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "plovik/tables/views/view_library.hpp"
#include "support/model_fixture.hpp"
#include "support/python_fixture.hpp"

namespace plovik::tables::model_services_test {
namespace {

using plovik::testing::eval_python;
using plovik::testing::load_model;
using plovik::testing::run_python;
using plovik::testing::shown;

// The one element whose qualified name is `name`.
api::ObjectRef named(const std::string& name) {
  // The None test comes before str(), because str(None) is the text "None" and an unnamed element
  // would be compared as if it had that name. With no match, [0] raises IndexError in Python. The
  // name is pasted unescaped between single quotes, so it must hold neither a quote nor a
  // backslash.
  return eval_python("[e for e in model.nodes(core.Element) if e.qualified_name is not None and str(e.qualified_name) == '" +
                     name + "'][0]");
}

// Callers that drop the returned model still depend on this call, as their Python expressions
// refer to `model`.
api::Model load_members() {
  return load_model("load_model(['services/members.sysml'], stdlib=[STDLIB])");
}

// Keeps the three outcomes apart: a failed call starts with "error ", an empty optional gives
// "<absent>", and otherwise the text itself comes back. A failure therefore can't pass for a
// missing member in a comparison.
std::string text_or_absent(const api::EngineResult<std::optional<std::string>>& result) {
  if (!result) return "error " + shown(result.error());
  return *result ? **result : "<absent>";
}

TEST(ModelServices, ReadTextMemberReadsOwnedThenInheritedAttributes) {
  load_members();
  struct Case {
    const char* holder;
    const char* member;
    const char* expected;
  };
  const Case cases[] = {
      {"Members::Holder", "title", "Hello"},                   // the first of two equal names
      {"Members::Holder", "colour", "green"},                  // an element value gives its name
      {"Members::Holder", "inheritedTitle", "from base"},      // found among the features
      {"Members::Holder", "count", "<absent>"},                // neither text nor element
      {"Members::Holder", "empty", "<absent>"},                // no value
      {"Members::Holder", "broken", "<absent>"},               // the evaluation fails
      {"Members::Holder", "missing", "<absent>"},
      {"Members::Holder", "Title", "<absent>"},                // names compare exactly
      {"Members::table::price", "heading", "Price"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.holder) + " " + c.member);
    EXPECT_EQ(text_or_absent(read_text_member(named(c.holder), c.member)), c.expected);
    // A failed Python call leaves its exception set on the thread until someone clears it. The
    // `broken` row fails on purpose, so the reader has to clear that exception as well as return
    // nothing; a leftover would surface in some later, unrelated call.
    EXPECT_FALSE(PyErr_Occurred());
  }
}

// Stricter than read_text_member: an element value such as `colour` gives absence here instead of
// the element's name. Empty, failing and missing members end the same way in both.
TEST(ModelServices, EvaluateMemberTextTakesOnlyTextValues) {
  load_members();
  struct Case {
    const char* column;
    const char* member;
    const char* expected;
  };
  const Case cases[] = {
      {"Members::table::price", "heading", "Price"},
      {"Members::table::price", "colour", "<absent>"},  // an element is no text here
      {"Members::Holder", "inheritedTitle", "from base"},  // inherited members count
      {"Members::Holder", "empty", "<absent>"},
      {"Members::Holder", "broken", "<absent>"},
      {"Members::Holder", "missing", "<absent>"},
      {"Members::Colour::red", "anything", "<absent>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.column) + " " + c.member);
    EXPECT_EQ(text_or_absent(evaluate_member_text(named(c.column), c.member)), c.expected);
  }
  // An object the engine cannot even cast: its error is passed on.
  EXPECT_EQ(text_or_absent(evaluate_member_text(eval_python("7"), "heading")),
            "error AttributeError: 'int' object has no attribute 'try_cast'");
}

TEST(ModelServices, NameByNameTypeFallsBackFromDeclaredName) {
  load_members();
  EXPECT_EQ(text_or_absent(name_by_name_type(named("Members::Holder"))), "Holder");
  EXPECT_EQ(text_or_absent(name_by_name_type(named("Members::shortOnly"))), "shortOnly");
  // Found by its short name, which is also the text expected back: the short name is used before
  // the qualified name is tried.
  api::ObjectRef short_only = eval_python("[e for e in model.nodes(core.PartUsage) if e.declared_short_name == 's2'][0]");
  EXPECT_EQ(text_or_absent(name_by_name_type(short_only)), "s2");
  api::ObjectRef anonymous = eval_python("[e for e in model.nodes(core.Import)][0]");
  EXPECT_EQ(text_or_absent(name_by_name_type(anonymous)), "<absent>");
  // Neither declared name: the qualified name text.
  run_python("class Named:\n"
             "    declared_name = None\n"
             "    declared_short_name = None\n"
             "    qualified_name = core.QualifiedName(['A', 'b c'])\n");
  // Named offers just three attributes and no engine type, so attribute reads are enough for the
  // function. The part `b c` holds a space and is therefore quoted, which gives A::'b c'.
  EXPECT_EQ(text_or_absent(name_by_name_type(eval_python("Named()"))), "A::'b c'");
}

TEST(ModelServices, LibraryTiers) {
  // The `external` file supplies the External tier. Without it the lookup by DocumentTier.External
  // below would have nothing to pick.
  load_model("load_model(['services/members.sysml'], stdlib=[STDLIB], external=['views/names.sysml'])");
  struct Case {
    std::string element;
    bool stdlib;
  };
  const Case cases[] = {
      {"Members::Holder", false},
      {"ScalarValues::String", true},
      {"PlovikViews::TableViewDefinitions::TableView", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.element);
    auto in = is_stdlib_element(named(c.element));
    auto out = is_outside_stdlib(named(c.element));
    // Stops the test here on failure, since both results are dereferenced next.
    ASSERT_TRUE(in && out);
    EXPECT_EQ(*in, c.stdlib);
    EXPECT_EQ(*out, !c.stdlib);
  }
  api::ObjectRef external =
      eval_python("[e for e in model.nodes(core.Element) if e.document.document_tier == core.DocumentTier.External][0]");
  // External elements fall on the outside, just like those of the project: the two predicates
  // split the model at the standard library alone.
  EXPECT_EQ(is_stdlib_element(external).value(), false);
  EXPECT_EQ(is_outside_stdlib(external).value(), true);
  // An object without a document gives an error, not false, so an unreadable object isn't mistaken
  // for one outside the library.
  auto broken = is_stdlib_element(eval_python("7"));
  ASSERT_FALSE(broken);
  EXPECT_EQ(shown(broken.error()), "AttributeError: 'int' object has no attribute 'document'");
}

TEST(ModelServices, LabelsAndIdentities) {
  load_members();
  EXPECT_EQ(qualified_name_text(eval_python("core.QualifiedName(['P', 'q'])")), "P::q");
  run_python("class Unprintable:\n    def __str__(self):\n        raise ValueError('no')\n");
  // A raising __str__ gives an empty optional, and its exception is cleared on the way.
  EXPECT_EQ(qualified_name_text(eval_python("Unprintable()")), std::nullopt);
  EXPECT_FALSE(PyErr_Occurred());

  EXPECT_EQ(unknown_view_label(), "<unknown view>");
  EXPECT_EQ(qualified_label(named("Members::table"), kUnknownViewLabel), "Members::table");
  // An import without a qualified name gets the label the caller passed in. The number 7 below
  // gets its fallback too, although reading a name from it fails.
  EXPECT_EQ(qualified_label(eval_python("[e for e in model.nodes(core.Import)][0]"), kUnknownViewLabel),
            "<unknown view>");
  EXPECT_EQ(qualified_label(eval_python("7"), kUnknownElementLabel), "<unknown element>");
  EXPECT_FALSE(PyErr_Occurred());

  // The id is two 64-bit halves, high half first: 0x0123456789abcdef fills 01234567-89ab-cdef and
  // the second half fills fedc-ba9876543210. Leading zeros are kept, as the zero id shows.
  EXPECT_EQ(element_id_text({0x0123456789abcdefULL, 0xfedcba9876543210ULL}), "01234567-89ab-cdef-fedc-ba9876543210");
  EXPECT_EQ(element_id_text({}), "00000000-0000-0000-0000-000000000000");
  api::ObjectRef holder = named("Members::Holder");
  auto id = read_element_id_text(holder);
  ASSERT_TRUE(id);
  // Takes the expected text from Python's own str() of the id, so the C++ formatting has to agree
  // with it.
  api::ObjectRef expected = eval_python("str([e for e in model.nodes(core.Element) if str(e.qualified_name) == "
                                        "'Members::Holder'][0].element_id)");
  // PyUnicode_AsUTF8 returns a buffer owned by the string object, so `expected` must stay alive
  // during the comparison.
  EXPECT_EQ(*id, PyUnicode_AsUTF8(expected.get()));
}

TEST(ModelServices, FindColumnViewsMember) {
  auto model = load_members();
  auto library = resolve_view_library(model);
  // Two layers are checked before `**library`: the call may fail, or it may succeed and find no
  // library.
  ASSERT_TRUE(library && *library);
  auto member = find_column_views_member(**library);
  ASSERT_TRUE(member) << shown(member.error());
  ASSERT_TRUE(*member);
  auto name = api::get_qualified_name((*member)->get());
  ASSERT_TRUE(name && *name);
  EXPECT_EQ(qualified_name_text(**name), "PlovikViews::TableViewDefinitions::TableView::columnViews");
}

}  // namespace
}  // namespace plovik::tables::model_services_test
