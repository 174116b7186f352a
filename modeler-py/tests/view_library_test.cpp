/*
 * Checks how the view library is found in a model and how user views are then classified by it.
 * `resolve_view_library` is tried on complete, incomplete and shadowed libraries. `listing` turns
 * the result of `list_user_views` into plain strings, so whole listings can be compared, with
 * order and errors included. The remaining tests cover a view without a syntax node, the heritage
 * search in `specializes`, and engine errors that replace the listing. Elements are looked up
 * through the Python global `model`, so a model has to be loaded before they are asked for.
 */
#include "plovik/tables/views/view_library.hpp"

#include <Python.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plovik/api/engine_readers.hpp"
#include "support/model_fixture.hpp"
#include "support/python_fixture.hpp"

namespace plovik::tables::view_library_test {
namespace {

using plovik::testing::eval_python;
using plovik::testing::load_model;
using plovik::testing::run_python;
using plovik::testing::shown;

// The switch has no default, so a compiler that checks enum switches can point out a new view type
// missing here. The final return only serves values outside the enum.
const char* kind_name(ViewType type) {
  switch (type) {
    case ViewType::Table: return "Table";
    case ViewType::Matrix: return "Matrix";
    case ViewType::EditableMatrix: return "EditableMatrix";
    case ViewType::HierarchicalTable: return "HierarchicalTable";
    case ViewType::General: return "General";
  }
  return "?";
}

// The qualified name text of an element, "<anonymous>" without one.
std::string name_of(const api::ObjectRef& element) {
  // A failed read and an absent name both end as "<anonymous>", while "<unprintable>" marks a name
  // that is there but cannot be turned into text.
  auto name = api::get_qualified_name(element.get());
  if (!name || !*name) return "<anonymous>";
  auto text = api::py_str((*name)->get());
  return text ? *text : "<unprintable>";
}

// An error becomes a one-entry list holding its text, so the error cases can be compared with the
// same call as the normal listings.
std::vector<std::string> listing(const api::Model& model) {
  auto views = list_user_views(model);
  if (!views) return {shown(views.error())};
  std::vector<std::string> shown_views;
  for (const auto& listed : *views) shown_views.push_back(name_of(listed.view) + " " + kind_name(listed.type));
  return shown_views;
}

// The one element of `cls` whose qualified name is `name`.
api::ObjectRef element_named(const std::string& name, const char* cls = "Element") {
  // The trailing `[0]` needs at least one match; without one the Python expression raises
  // IndexError.
  return eval_python(std::string("[e for e in model.nodes(core.") + cls +
                     ") if e.qualified_name is not None and str(e.qualified_name) == '" + name + "'][0]");
}

TEST(ViewLibrary, ResolvesTheMembersOfTheBundledLibrary) {
  auto model = load_model("load_model(['views/kinds.sysml'], stdlib=[STDLIB, 'views/library_views.sysml'])");
  auto library = resolve_view_library(model);
  // The outer check is for an engine failure, the next one for a model without a usable library.
  // Both must pass before the double dereference below.
  ASSERT_TRUE(library) << shown(library.error());
  ASSERT_TRUE(*library);
  const ViewLibrary& lib = **library;
  EXPECT_TRUE(lib.url.starts_with("file://")) << lib.url;
  EXPECT_TRUE(lib.url.ends_with("/_plovik/stdlib/PlovikViews.sysml")) << lib.url;
  const std::string tables = "PlovikViews::TableViewDefinitions::";
  const std::string matrices = "PlovikViews::MatrixViewDefinitions::";
  // Pairs each member with its full name through pointers, so the members are compared in place.
  // Two members in the wrong slots would show up as two mismatched names.
  const std::pair<const api::Element*, std::string> members[] = {
      {&lib.TableView, tables + "TableView"},
      {&lib.HierarchicalTableView, tables + "HierarchicalTableView"},
      {&lib.MatrixView, matrices + "MatrixView"},
      {&lib.EditableMatrixView, matrices + "EditableMatrixView"},
      {&lib.ConnectionMatrixView, matrices + "ConnectionMatrixView"},
      {&lib.AllocationMatrixView, matrices + "AllocationMatrixView"},
      {&lib.RequirementMatrixView, matrices + "RequirementMatrixView"},
      {&lib.rowView, matrices + "MatrixView::rowView"},
      {&lib.columnView, matrices + "MatrixView::columnView"},
      {&lib.cellView, matrices + "MatrixView::cellView"},
  };
  for (const auto& [member, expected] : members) EXPECT_EQ(name_of(*member), expected);
  // The hierarchical column is optional, unlike the members above, so it is checked for presence
  // before it is read.
  ASSERT_TRUE(lib.hierarchicalColumn);
  EXPECT_EQ(name_of(*lib.hierarchicalColumn), tables + "HierarchicalTableView::hierarchicalColumn");
}

TEST(ViewLibrary, IncompleteOrShadowedLibraries) {
  struct Case {
    const char* load;
    bool found;
    bool hierarchical_column;
    const char* url_suffix;
  };
  // The two incomplete libraries differ in effect: without the cell view no library is reported at
  // all, while without the hierarchical column the library is still found and only that member
  // stays empty.
  const Case cases[] = {
      {"load_model(['views/kinds.sysml'])", false, false, ""},
      {"load_model([], stdlib=['views/library_without_cell_view.sysml'])", false, false, ""},
      {"load_model([], stdlib=['views/library_without_hierarchical_column.sysml'])", true, false,
       "/library_without_hierarchical_column.sysml"},
      // A later package of the table definitions replaces an earlier one...
      {"load_model([], stdlib=['views/shadow_library.sysml', STDLIB])", true, true, "/stdlib/PlovikViews.sysml"},
      // ...but none is looked at once both packages are known.
      {"load_model([], stdlib=[STDLIB, 'views/shadow_library.sysml'])", true, true, "/stdlib/PlovikViews.sysml"},
  };
  for (const auto& c : cases) {
    auto model = load_model(c.load);
    auto library = resolve_view_library(model);
    // A missing library must still be a successful call, so even the rows expecting nothing have
    // to get past this assertion.
    ASSERT_TRUE(library) << c.load << ": " << shown(library.error());
    EXPECT_EQ(library->has_value(), c.found) << c.load;
    // Without a library there is no URL or column to compare.
    if (!*library) continue;
    EXPECT_EQ((*library)->hierarchicalColumn.has_value(), c.hierarchical_column) << c.load;
    EXPECT_TRUE((*library)->url.ends_with(c.url_suffix)) << c.load << ": " << (*library)->url;
  }
}

TEST(ViewClassification, ListsUserViewsWithTheirKinds) {
  // A copy of the view library with a view of its own, loaded as an external
  // library: its types are expanded, and its own document's views are not
  // user views.
  plovik::testing::define_model_loader();
  // The directory object is kept in the global `external` because Python deletes the directory
  // once a TemporaryDirectory is collected. The text added at the end of the copy puts a view in
  // the library's own document.
  run_python(
      "import tempfile, pathlib\n"
      "external = tempfile.TemporaryDirectory()\n"
      "external_dir = pathlib.Path(external.name)\n"
      "(external_dir / 'PlovikViews.sysml').write_text((STDLIB / 'PlovikViews.sysml').read_text()\n"
      "    + '\\npackage InLibraryDocument { view inLibrary : PlovikViews::TableViewDefinitions::TableView; }\\n')\n");
  struct Case {
    const char* load;
    std::vector<std::string> expected;
  };
  // The first three cases load the same user file, so the same views appear in the same order and
  // only the kinds change. Without a library each one falls back to General. With the external
  // copy `connectionMatrix` turns from General to EditableMatrix, and `inLibrary` is missing from
  // the list as it should be.
  const Case cases[] = {
      {"load_model(['views/kinds.sysml'], stdlib=[STDLIB, 'views/library_views.sysml'])",
       {"Kinds::plain Table", "Kinds::hierarchy HierarchicalTable", "Kinds::editableTable EditableMatrix",
        "Kinds::hierarchicalMatrix HierarchicalTable", "Kinds::matrix Matrix", "Kinds::editable EditableMatrix",
        "Kinds::connectionMatrix General", "Kinds::throughLibrary General", "Kinds::other General",
        "Kinds::outer Table", "<anonymous> Table"}},
      {"load_model(['views/kinds.sysml'])",
       {"Kinds::plain General", "Kinds::hierarchy General", "Kinds::editableTable General",
        "Kinds::hierarchicalMatrix General", "Kinds::matrix General", "Kinds::editable General",
        "Kinds::connectionMatrix General", "Kinds::throughLibrary General", "Kinds::other General",
        "Kinds::outer General", "<anonymous> General"}},
      {"load_model(['views/kinds.sysml'], stdlib=[STDLIB / 'ScalarValues.sysml', 'views/library_views.sysml'],"
       " external=[external_dir / 'PlovikViews.sysml'])",
       {"Kinds::plain Table", "Kinds::hierarchy HierarchicalTable", "Kinds::editableTable EditableMatrix",
        "Kinds::hierarchicalMatrix HierarchicalTable", "Kinds::matrix Matrix", "Kinds::editable EditableMatrix",
        "Kinds::connectionMatrix EditableMatrix", "Kinds::throughLibrary General", "Kinds::other General",
        "Kinds::outer Table", "<anonymous> Table"}},
      // Only the document declaring TableView is the library's own.
      {"load_model([], external=['views/split_library_tables.sysml', 'views/split_library_matrices.sysml'])",
       {"PlovikViews::inMatrixDocument Matrix"}},
  };
  for (const auto& c : cases) {
    auto model = load_model(c.load);
    EXPECT_EQ(listing(model), c.expected) << c.load;
    EXPECT_EQ(PyErr_Occurred(), nullptr);
  }
  // Removes the temporary directory only after the last case, as the third one loads the copied
  // library from it.
  run_python("external.cleanup()");
}

TEST(ViewClassification, ViewsWithoutSyntaxNodeAreNotListed) {
  auto model = load_model("load_model(['views/kinds.sysml'], stdlib=[STDLIB, 'views/library_views.sysml'])");
  // Taken before the model is changed, so that the final comparison proves the added view left the
  // listing untouched.
  auto before = listing(model);
  // The new view is created through the engine instead of being parsed from a file, so no source
  // text stands behind it. Index 1 of what `append` returns is the view; the relationship was
  // asked for first.
  auto made = eval_python(
      "[p for p in model.nodes(core.Package) if str(p.qualified_name) == 'Kinds'][0]"
      ".children.append(core.OwningMembership, core.ViewUsage)[1]");
  auto view = api::extract_view_usage(made);
  ASSERT_TRUE(view);
  auto library = resolve_view_library(model);
  ASSERT_TRUE(library && *library);
  // `&**library` strips the result and the optional and passes the address of the library itself.
  // The call succeeds but gives no kind, which is how a view that should not be listed is
  // reported.
  auto kind = classify_view(*view, &**library);
  ASSERT_TRUE(kind);
  EXPECT_FALSE(*kind);
  EXPECT_EQ(listing(model), before);
}

// The start element does not count as its own general type unless its heritage leads back to it: A
// reaches A through B, but Lone does not reach Lone. The direction matters too, as C reaches B
// while B does not reach C. The cycle of A and B also shows that the search ends.
TEST(Specializes, FollowsHeritageThroughCyclesButNotIntoItself) {
  // The returned handle is not needed, since the lookups below go through the Python global
  // `model`.
  load_model("load_model(['views/heritage.sysml'])");
  struct Case {
    const char* start;
    const char* target;
    bool expected;
  };
  const Case cases[] = {
      {"Heritage::A", "Heritage::B", true},      {"Heritage::A", "Heritage::A", true},  // back through B
      {"Heritage::C", "Heritage::B", true},      {"Heritage::B", "Heritage::C", false},
      {"Heritage::Lone", "Heritage::Lone", false}, {"Heritage::A", "Heritage::Lone", false},
  };
  for (const auto& c : cases) {
    auto start = api::extract_type(element_named(c.start));
    ASSERT_TRUE(start) << c.start;
    auto holds = specializes(*start, element_named(c.target));
    ASSERT_TRUE(holds) << shown(holds.error());
    EXPECT_EQ(*holds, c.expected) << c.start << " -> " << c.target;
  }
}

TEST(ViewClassification, EngineErrorsEndTheListing) {
  struct Case {
    const char* setup;
    const char* load;
    const char* expected;
  };
  // `__setattr__` returns None, so `or model` makes the first expression yield the changed model;
  // a plain string as tier makes the later read fail. The second case overrides `nodes` in a
  // subclass, so the error comes from the first step of listing.
  const Case cases[] = {
      {"", "model.documents[-1].__setattr__('document_tier', 'Project') or model",
       "ValueError: Object is not a `DocumentTier` variant"},
      {"class NodelessModel(_plovik.Model):\n"
       "    def nodes(self, *args, **keywords): raise TypeError('no nodes here')\n",
       "NodelessModel(documents=[])", "TypeError: no nodes here"},
  };
  for (const auto& c : cases) {
    // Loaded again for each case because the first one damages a document of the model it is
    // given.
    load_model("load_model(['views/kinds.sysml'], stdlib=[STDLIB])");
    run_python(c.setup);
    auto model = api::extract_model(eval_python(c.load));
    ASSERT_TRUE(model) << c.load;
    // The listing must consist of the error alone: views gathered before the failure are not
    // handed out as a partial result. The pending exception has to be cleared as well.
    EXPECT_EQ(listing(*model), std::vector<std::string>{c.expected}) << c.load;
    EXPECT_EQ(PyErr_Occurred(), nullptr);
  }
}

}  // namespace
}  // namespace plovik::tables::view_library_test
