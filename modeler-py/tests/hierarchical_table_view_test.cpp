/*
 * Tests how a hierarchical table view becomes CSV rows. The lower tests build plan nodes by hand
 * and render them through TreeNodes, which keeps each row's key, level, parent and cells. The
 * upper tests call render_hierarchical_table on a loaded or generated model and look at the CSV
 * text, the notes and what the session recorded. Progress records are caught with a log capture,
 * and the last tests cover the helpers that word the circular note and collect elements and ids
 * from a plan.
 */
#include "plovik/tables/tables/hierarchical_table_view.hpp"

#include <gtest/gtest.h>

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "kestro/utils/log.hpp"
#include "kestro/utils/log_targets.hpp"
#include "plovik/api/engine_calls.hpp"
#include "plovik/api/engine_readers.hpp"
#include "plovik/tables/model/model_services.hpp"
#include "plovik/tables/profiling.hpp"
#include "plovik/tables/tables/table_view.hpp"
#include "plovik/tables/views/view_lookup.hpp"
#include "support/chain_fixture.hpp"
#include "support/table_fixture.hpp"

namespace plovik::tables::hierarchical_table_view_test {
namespace {

namespace log = kestro::log;
using plovik::testing::element_named;
using plovik::testing::records_in;

api::Element element(const std::string& name) {
  auto cast = api::extract_element(element_named(name));
  // Throws because the function returns a value: gtest's ASSERT macros can be used only in
  // functions that return void.
  if (!cast) throw std::runtime_error("no element " + name);
  return std::move(*cast);
}

// Builds a plan node by hand. The key is free text chosen by the test, and the definition is
// looked up by qualified name, so a model that contains it must be loaded first.
PlanNode node(const std::string& key, const std::string& definition, std::vector<PlanNode> children = {},
              bool repeated = false) {
  return PlanNode{key, std::move(children), element(definition), std::nullopt, repeated};
}

struct SeenRow {
  std::string key;
  std::uint32_t level;
  // Index of the parent among the rows rendered so far, or -1 for a row at the top.
  std::int32_t parent_row;
  std::map<std::string, TableCell> cells;
};

// Renders planned nodes with the columns of one view of the loaded model,
// keeping what every row carried.
class TreeNodes {
 public:
  // Does the work that comes before the first row: finds the view, resolves its columns and writes
  // the header. Any failure throws, so a test never renders with half a setup.
  TreeNodes(const api::Model& model, const ViewLibrary& library, const std::string& view_path) {
    auto view = find_view_by_path(model, view_path);
    if (!view || !*view) throw std::runtime_error("no view " + view_path);
    // Required by the call but dropped afterwards; these tests do not look at column notes.
    std::vector<TableNote> notes;
    auto columns = resolve_model_columns(model, **view, library, notes);
    if (!columns) throw std::runtime_error(columns.error().message());
    columns_ = std::move(*columns);
    auto lib = api::get_lib(model.get());
    auto compiler = api::new_compiler();
    if (!lib || !compiler) throw std::runtime_error("no stdlib or compiler");
    lib_.emplace(std::move(*lib));
    compiler_.emplace(std::move(*compiler));
    TableHeader header;
    header.columns = column_names(columns_);
    header.level_column = true;
    // Written before any row, so the sink's text starts with the header line, and `level_column`
    // puts Level in front of the view's own columns.
    if (!write_header_record(sink_, std::move(header))) throw std::runtime_error("header");
  }

  std::vector<SeenRow> render(const std::vector<PlanNode>& nodes) {
    std::vector<SeenRow> rows;
    // Called for each row as it is rendered. It copies the row's fields, so `rows` stays valid
    // after the renderer has moved on.
    TreeRowObserver observer = [&](const TableRow& row) {
      rows.push_back({row.key, row.level, static_cast<std::int32_t>(row.parent_row), row.cells});
    };
    TreeRender render{columns_, any_column_fans_out(columns_), registry_, *lib_, *compiler_, sink_, &observer};
    for (const auto& planned : nodes) {
      // Every node passed in is a root: level 0 and no parent row. Its descendants get theirs from
      // the recursion.
      auto rendered = render_tree_node(planned, 0, -1, render);
      // A failure is recorded and the loop goes on, so a test may see fewer rows than it expects
      // after this message.
      EXPECT_TRUE(rendered) << (rendered ? "" : rendered.error().message());
    }
    return rows;
  }

  const TableCsvSink& sink() const { return sink_; }

 private:
  std::vector<ColumnPlan> columns_;
  TableGroupRegistry registry_;
  std::optional<api::Stdlib> lib_;
  std::optional<api::Compiler> compiler_;
  TableCsvSink sink_;
};

// The rows of `definition` in the Rates view, as a node of its own and as a
// repeated node.
std::vector<SeenRow> alone_and_repeated(const api::Model& model, const ViewLibrary& library,
                                        const std::string& definition) {
  // Callers read rows[0] as the plain node and rows[1] as the repeated one. That holds while the
  // definition gives one row per node in this view, so they check for two rows first.
  TreeNodes tree(model, library, "TreeRows::Rates");
  std::vector<PlanNode> nodes;
  nodes.push_back(node("p", definition));
  nodes.push_back(node("q", definition, {}, true));
  return tree.render(nodes);
}

class RenderTreeNode : public plovik::testing::RenderSuite<RenderTreeNode> {
 public:
  static constexpr const char* kModelFile = "tree_rows/rows.sysml";
};

TEST_F(RenderTreeNode, ANodesGroupsPrecedeItsChildrenWhichNameItsLastRowAsParent) {
  TreeNodes tree(loaded_->model, loaded_->library, "TreeRows::Ports");
  std::vector<PlanNode> nodes;
  // The lambdas are called on the spot, each giving the finished child list of one node. The plan
  // is Wheel with a Hub and an inner Wheel, which has a Hub of its own, followed by a second root
  // Hub.
  nodes.push_back(node("w", "TreeRows::Wheel", [] {
    std::vector<PlanNode> children;
    children.push_back(node("w/h", "TreeRows::Hub"));
    children.push_back(node("w/v", "TreeRows::Wheel", [] {
      std::vector<PlanNode> grandchildren;
      grandchildren.push_back(node("w/v/h", "TreeRows::Hub"));
      return grandchildren;
    }()));
    return children;
  }()));
  nodes.push_back(node("x", "TreeRows::Hub"));
  auto rows = tree.render(nodes);

  std::vector<std::pair<std::uint32_t, std::int32_t>> shape;
  std::vector<std::string> ports;
  for (const auto& row : rows) {
    shape.emplace_back(row.level, row.parent_row);
    ports.push_back(row.cells.at("ports").text);
  }
  // Wheel's three ports, then Hub under Wheel's last row (2), then the inner
  // Wheel's three rows under it too, its Hub under row 6; the next top-level
  // node again under no row.
  EXPECT_EQ(shape, (std::vector<std::pair<std::uint32_t, std::int32_t>>{
                       {0, -1}, {0, -1}, {0, -1}, {1, 2}, {1, 2}, {1, 2}, {1, 2}, {2, 6}, {0, -1}}));
  EXPECT_EQ(ports, (std::vector<std::string>{"a", "b", "c", "N/A", "a", "b", "c", "N/A", "N/A"}));
  // The key: the node's key, then "#" and the id of the group's port.
  const std::string a = *read_element_id_text(element_named("TreeRows::Wheel::a"));
  EXPECT_EQ(rows[0].key, "w#" + a);
  // Hub has no ports: it still gets one row, with N/A in the column and the node's key without a
  // suffix.
  EXPECT_EQ(rows[3].key, "w/h");
  // The CSV leads every row with its level; the library's tree column comes
  // first and names the node's element.
  EXPECT_EQ(std::string(tree.sink().writer.pending()),
            "Level,hierarchicalColumn,ports\r\n0,Wheel,a\r\n0,Wheel,b\r\n0,Wheel,c\r\n1,Hub,N/A\r\n"
            "1,Wheel,a\r\n1,Wheel,b\r\n1,Wheel,c\r\n2,Hub,N/A\r\n0,Hub,N/A\r\n");
}

TEST_F(RenderTreeNode, ARepeatedNodesCellsAreAllReadOnlyWithTheRepeatedReason) {
  // The same definition is rendered twice, so any difference between the two cells comes from the
  // repeated flag: the text stays 5 while editing is switched off.
  auto rows = alone_and_repeated(loaded_->model, loaded_->library, "TreeRows::Pump");
  ASSERT_EQ(rows.size(), 2u);
  const TableCell& alone = rows[0].cells.at("rate");
  EXPECT_TRUE(alone.editable);
  EXPECT_EQ(alone.text, "5");
  const TableCell& repeated = rows[1].cells.at("rate");
  EXPECT_FALSE(repeated.editable);
  EXPECT_FALSE(repeated.reason_flagged);
  EXPECT_EQ(repeated.reason, "Editing is disabled \u2014 this element appears in multiple rows");
  EXPECT_EQ(repeated.text, "5");
}

TEST_F(RenderTreeNode, ProgressRecordsEveryThousandRows) {
  TreeNodes tree(loaded_->model, loaded_->library, "TreeRows::Rates");
  std::vector<PlanNode> nodes;
  // 2500 roots pass the thousand mark twice. The remaining 500 rows give no record here; the
  // closing record comes from render_hierarchical_table, as a later test shows.
  for (int i = 0; i < 2500; ++i) nodes.push_back(node(std::to_string(i), "TreeRows::Hub"));
  // Opened after the setup, so records from loading the model or resolving columns are not caught.
  log::ScopedCapture capture;
  auto rows = tree.render(nodes);
  EXPECT_EQ(rows.size(), 2500u);
  std::vector<std::string> progress;
  for (const auto& record : capture.records()) {
    if (record.target != log::targets::kProfiling) continue;
    // Field 0 holds the stage and field 2 the running row count; field 1 is left out of the
    // comparison.
    progress.push_back(log::field_text(record.fields.at(0).value) + " " + log::field_text(record.fields.at(2).value));
  }
  EXPECT_EQ(progress, (std::vector<std::string>{"render_build_rows 1000", "render_stream_send 1000",
                                                "render_build_rows 2000", "render_stream_send 2000"}));
}

// Elements of other libraries keep their text; only their editable cells
// turn read-only, with the library reason.
TEST(RenderTreeNodeExternal, AnExternalLibrarysDefinitionIsReadOnly) {
  auto model = plovik::testing::load_model(
      "load_model(['tree_rows/rows.sysml'], stdlib=[STDLIB], external=['tables/supplier.sysml'])");
  auto library = resolve_view_library(model);
  ASSERT_TRUE(library && *library);
  auto rows = alone_and_repeated(model, **library, "Supplier::Pump");
  ASSERT_EQ(rows.size(), 2u);
  const TableCell& cell = rows[0].cells.at("rate");
  EXPECT_EQ(cell.text, "5");
  EXPECT_FALSE(cell.editable);
  EXPECT_EQ(cell.reason, "Library elements are read-only.");
  // A repeated node's reason replaces the library's.
  EXPECT_EQ(rows[1].cells.at("rate").reason, "Editing is disabled \u2014 this element appears in multiple rows");
}

class RenderHierarchicalTable : public plovik::testing::RenderSuite<RenderHierarchicalTable> {
 public:
  static constexpr const char* kModelFile = "tree_rows/tree.sysml";

 protected:
  // Prefixes the package name, so tests pass the short view name. Without a session the table is
  // rendered and nothing is recorded.
  TablesResult<void> render(const std::string& view, SessionState* session = nullptr) {
    return render_hierarchical_table(loaded_->model, loaded_->library, "Tree::" + view, session, sink_);
  }
};

TEST_F(RenderHierarchicalTable, AFlatViewIsRefusedBeforeAnythingIsWritten) {
  SessionState session;
  auto rendered = render("Flat", &session);
  ASSERT_FALSE(rendered);
  EXPECT_EQ(rendered.error().message(), "internal error: View \"Tree::Flat\" is not a HierarchicalTableView");
  EXPECT_TRUE(sink_.writer.pending().empty());
  // The refusal comes early enough that the session's element registry is untouched as well.
  session.registry.elements.with([](auto& map) { EXPECT_TRUE(map.empty()); });
}

TEST_F(RenderHierarchicalTable, OneCircularReferenceIsTheLastNoteSingularWithItsName) {
  ASSERT_TRUE(render("Circular"));
  // Checked with ASSERT because back() on an empty vector is undefined behaviour; the other tests
  // that read the last note do the same.
  ASSERT_FALSE(sink_.notes.empty());
  const TableNote& note = sink_.notes.back();
  EXPECT_EQ(note.kind, TableNoteKind::CircularFeatures);
  EXPECT_EQ(note.message, "Feature `again` forms a circular or duplicate reference.");
  EXPECT_EQ(note.count, 1u);
  // The loop's own node stays, the feature met again on its path does not.
  EXPECT_EQ(records_in(sink_), 3u);
}

TEST_F(RenderHierarchicalTable, TwoCircularReferencesArePluralInQualifiedNameOrder) {
  ASSERT_TRUE(render("Circulars"));
  ASSERT_FALSE(sink_.notes.empty());
  // The names look unsorted because the order follows the qualified names, which the message does
  // not show.
  EXPECT_EQ(sink_.notes.back().message, "Features `tie`, `again` form circular or duplicate references.");
  EXPECT_EQ(sink_.notes.back().count, 2u);
}

TEST_F(RenderHierarchicalTable, FilterErrorsOfThePlanAddTheBannerNoteLast) {
  ASSERT_TRUE(render("Raising"));
  ASSERT_FALSE(sink_.notes.empty());
  // The render itself still succeeds: filter errors reach the user as a note, not as a failed
  // result.
  EXPECT_EQ(sink_.notes.back(), filter_error_note());
  // Both pumps failed the filter and went with their subtrees.
  EXPECT_EQ(records_in(sink_), 1u);
}

TEST_F(RenderHierarchicalTable, ARepeatedDefinitionIsRecordedWithTheTreeInTheSession) {
  SessionState session;
  ASSERT_TRUE(render("Pumps", &session));
  // inlet and outlet are both typed by Pump, so two features give two rows of one definition, and
  // the repeat count below is 2.
  EXPECT_EQ(std::string(sink_.writer.pending()), "Level,hierarchicalColumn\r\n0,Pump\r\n0,Pump\r\n");
  const std::string pump = *read_element_id_text(element_named("Tree::Pump"));
  const std::string station = *read_element_id_text(element_named("Tree::Station"));
  const std::string first = *read_element_id_text(element_named("Tree::Station::inlet"));
  const std::string second = *read_element_id_text(element_named("Tree::Station::outlet"));
  session.registry.repeated_definitions.with([&](auto& map) {
    // Inside a lambda a failed ASSERT leaves the lambda alone; the checks after the call still
    // run.
    ASSERT_TRUE(map.contains("Tree::Pumps"));
    EXPECT_EQ(map.at("Tree::Pumps"), (std::unordered_map<std::string, std::uint32_t>{{pump, 2}}));
  });
  session.registry.view_exposure.with([&](auto& map) {
    ASSERT_TRUE(map.contains("Tree::Pumps"));
    auto ids = map.at("Tree::Pumps");
    // Compared as sets, so the order does not matter. The exposure holds the root, both features
    // and their shared definition.
    EXPECT_EQ(std::unordered_set<std::string>(ids.begin(), ids.end()),
              (std::unordered_set<std::string>{station, first, second, pump}));
  });
  session.registry.elements.with([&](auto& map) {
    EXPECT_TRUE(map.contains(pump));
    EXPECT_TRUE(map.contains(first));
    EXPECT_TRUE(map.contains(second));
  });
}

// A model generated in a temporary folder: the SysML text that the Python
// expression `definitions` gives, in a package `Gen` beside a hierarchical
// view `tree` that exposes `Gen::Root`.
api::Model generated_model(const std::string& definitions) {
  // `definitions` is spliced in as a Python expression, not as SysML text, which lets callers
  // build long models with join(). The global `generated_dir` keeps the folder alive; the next
  // call rebinds it, and the earlier folder goes away with its object.
  plovik::testing::run_python(
      "import tempfile, pathlib\n"
      "generated_dir = tempfile.TemporaryDirectory()\n"
      "generated = pathlib.Path(generated_dir.name) / 'gen.sysml'\n"
      "generated.write_text('package Gen {\\n"
      "    private import PlovikViews::TableViewDefinitions::*;\\n' + (" +
      definitions +
      ") + '\\n"
      "    view tree : HierarchicalTableView { expose Root; }\\n}\\n')\n");
  return plovik::testing::load_model("load_model([generated], stdlib=[STDLIB])");
}

TablesResult<void> render_generated(const api::Model& model, TableCsvSink& sink) {
  auto library = resolve_view_library(model);
  if (!library || !*library) throw std::runtime_error("no view library");
  // The null session shows that rendering does not depend on one.
  return render_hierarchical_table(model, **library, "Gen::tree", nullptr, sink);
}

TEST(RenderHierarchicalTableDepth, FeaturesBelow512LevelsAreOmittedWithTheDepthNote) {
  // Root::f is typed by D1, whose f is typed by D2, ...: 513 nested features.
  auto model = generated_model(
      "'part def Root { part f : D1; }\\n' + ''.join(f'part def D{i} {{ part f : D{i + 1}; }}\\n' "
      "for i in range(1, 513)) + 'part def D513;'");
  TableCsvSink sink;
  auto rendered = render_generated(model, sink);
  ASSERT_TRUE(rendered) << rendered.error().message();
  ASSERT_FALSE(sink.notes.empty());
  const TableNote& note = sink.notes.back();
  EXPECT_EQ(note.kind, TableNoteKind::DepthLimit);
  EXPECT_EQ(note.message,
            "The model nests features deeper than the supported maximum of 512 levels; 1 feature(s) (first: `f`) and "
            "everything below them were omitted from this view.");
  // One row per level that is kept, the deepest at level 511.
  EXPECT_EQ(records_in(sink), 513u);
  // Root::f at level 0 shows D1, so level n shows D(n + 1) and the last row is 511 with D512.
  EXPECT_TRUE(std::string(sink.writer.pending()).ends_with("\r\n511,D512\r\n"));
}

TEST(RenderHierarchicalTableProgress, TwentyFiveHundredRowsReportAtEachThousandAndAtTheEnd) {
  auto model = generated_model(
      "'part def Leaf;\\npart def Root {\\n' + ''.join(f'part p{i} : Leaf;\\n' for i in range(2500)) + '}'");
  TableCsvSink sink;
  log::ScopedCapture capture;
  auto rendered = render_generated(model, sink);
  ASSERT_TRUE(rendered) << rendered.error().message();
  std::vector<std::string> stages;
  for (const auto& record : capture.records()) {
    if (record.target != log::targets::kProfiling) continue;
    std::string stage = log::field_text(record.fields.at(0).value);
    // Not every stage carries a count: collect_root has no third field, and reading it without
    // this test would throw.
    if (record.fields.size() == 3) stage += " " + log::field_text(record.fields.at(2).value);
    stages.push_back(stage);
  }
  // The numbers are running totals, not batch sizes: 1000, 2000, then 2500 once all rows are done.
  // The order also shows that the feature tree is built and planned completely before the first
  // row is rendered.
  EXPECT_EQ(stages, (std::vector<std::string>{"collect_root", "build_feature_tree 2500", "plan_pass 2500",
                                              "render_build_rows 1000", "render_stream_send 1000",
                                              "render_build_rows 2000", "render_stream_send 2000", "render_rows 2500",
                                              "render_build_rows 2500", "render_stream_send 2500"}));
}

TEST(CircularReferenceNote, OneNameIsSingularSeveralArePluralInQualifiedNameOrder) {
  // Without circular features there is no note at all, rather than one with a count of 0.
  EXPECT_FALSE(circular_reference_note({}));
  auto one = circular_reference_note({{"wheel", "Car::wheel", "PartUsage"}});
  ASSERT_TRUE(one);
  EXPECT_EQ(one->kind, TableNoteKind::CircularFeatures);
  EXPECT_FALSE(one->flag);
  EXPECT_EQ(one->message, "Feature `wheel` forms a circular or duplicate reference.");
  EXPECT_EQ(one->count, 1u);
  // Given as z, y but reported as y, z, because A::y sorts before B::z. The mentions are put in
  // the same order as the names in the message.
  auto two = circular_reference_note({{"z", "B::z", "PartUsage"}, {"y", "A::y", "PartUsage"}});
  ASSERT_TRUE(two);
  EXPECT_EQ(two->message, "Features `y`, `z` form circular or duplicate references.");
  EXPECT_EQ(two->count, 2u);
  EXPECT_EQ(two->mentions.front().qualified_name, "A::y");
}

TEST(PlanCollectors, PreOrderElementsAndTheLastTwoPiecesOfEveryKey) {
  // The model must be loaded before node() runs, since elements are looked up by name without
  // passing a model.
  plovik::testing::load_with_library({"tree_rows/rows.sysml"});
  std::vector<PlanNode> nodes;
  nodes.push_back(node("f1/D1", "TreeRows::Wheel", [] {
    std::vector<PlanNode> children;
    children.push_back(node("f1/f2/D2", "TreeRows::Hub"));
    return children;
  }()));
  nodes.push_back(node("f3/D3", "TreeRows::Pump"));
  std::vector<std::string> names;
  for (const auto& e : collect_node_elements(nodes)) names.push_back(*api::get_name(e.get()).value());
  // Each parent comes before its children, and siblings keep their order.
  EXPECT_EQ(names, (std::vector<std::string>{"Wheel", "Hub", "Pump"}));
  std::unordered_set<std::string> ids{"root"};
  collect_plan_ids(nodes, ids);
  // From "f1/f2/D2" the last two pieces f2 and D2 are taken; f1 is in the set because the parent's
  // key "f1/D1" supplied it. Ids are added to what the set already holds, so "root" stays.
  EXPECT_EQ(ids, (std::unordered_set<std::string>{"root", "f1", "D1", "f2", "D2", "f3", "D3"}));
}

}  // namespace
}  // namespace plovik::tables::hierarchical_table_view_test
