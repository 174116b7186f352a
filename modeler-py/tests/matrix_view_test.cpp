/*
 * Checks how a matrix view is turned into rows, columns, cells and the notes shown with it. The
 * first group feeds hand-made inputs to the note builders and compares kinds, order, counts and
 * wording. The second loads a model through Python once, shares it between the tests of a fixture
 * and populates named views from it, including progress reporting and cancellation. The last test
 * checks on small id sets which cells a link falls into for each direction, the rule behind the
 * mirrored cells seen in the populated matrices.
 */
#include "plovik/tables/matrices/matrix_view.hpp"

#include <Python.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "plovik/api/engine_readers.hpp"
#include "plovik/tables/matrices/matrix_notes.hpp"
#include "plovik/tables/tables/table_view.hpp"
#include "support/model_fixture.hpp"

namespace plovik::tables::matrix_view_test {
namespace {

using plovik::testing::load_model;

// Keeps the order of the notes, so comparing the result checks their sequence as well as their
// presence.
std::vector<TableNoteKind> kinds_of(const std::vector<TableNote>& notes) {
  std::vector<TableNoteKind> kinds;
  for (const auto& note : notes) kinds.push_back(note.kind);
  return kinds;
}

// Fills in id and label and leaves the rest empty, which is enough for the notes; hints, full
// names and locations are checked on loaded matrices instead.
MatrixAxisEntry entry(std::string id, std::string label) { return {std::move(id), std::move(label), "", {}, {}}; }

ElementMention mention(std::string label, std::string qualified_name) {
  return {std::move(label), std::move(qualified_name), "PartDefinition"};
}

// ---- notes ------------------------------------------------------------------

TEST(MatrixNotes, EveryKindInItsOrder) {
  MatrixNoteInputs inputs;
  inputs.editable = true;
  // The flags stand for allocation, connection and derivation, in that order, as the texts in the
  // SeveralKinds test show. Two of them set in an editable matrix give the SeveralMatrixKinds
  // note.
  inputs.allowed_kinds = {true, true, false};
  inputs.filter_error_count = 2;
  inputs.multi_connection_cells = {{"r", "c"}};
  inputs.nonrequirement_derivation_cells = {{"r", "c"}};
  inputs.without_usage = std::vector{mention("A", "P::A")};
  inputs.several_usages = std::vector{mention("B", "P::B")};
  inputs.circular_features = std::vector{mention("loop", "P::loop")};
  inputs.depth_limited_features = std::vector{mention("deep", "P::deep")};
  auto notes = build_matrix_notes(inputs);
  EXPECT_EQ(kinds_of(notes),
            (std::vector{TableNoteKind::SeveralMatrixKinds, TableNoteKind::EmptyAxis, TableNoteKind::EmptyAxis,
                         TableNoteKind::FilterErrors, TableNoteKind::MultiConnectionCells,
                         TableNoteKind::NonRequirementDerivation, TableNoteKind::DefinitionsWithoutUsage,
                         TableNoteKind::DefinitionsWithSeveralUsages, TableNoteKind::CircularFeatures,
                         TableNoteKind::DepthLimit}));
  std::vector<std::string> texts;
  for (const auto& note : notes) texts.push_back(note.message);
  EXPECT_EQ(texts[1], "Matrix has no rows. Check the rowView's `expose` and `filter` clauses.");
  // Both empty-axis notes have the same kind, so the axis field is what tells them apart; rows
  // come first.
  EXPECT_EQ(notes[1].axis, MatrixAxis::Rows);
  EXPECT_EQ(texts[2], "Matrix has no columns. Check the columnView's `expose` and `filter` clauses.");
  EXPECT_EQ(notes[2].axis, MatrixAxis::Columns);
  // The inputs report two filter errors, yet the note equals the one built without a count, so the
  // number does not appear in it.
  EXPECT_EQ(notes[3], filter_error_note());
  EXPECT_EQ(texts[4], "1 cell(s) represent multiple traceability connections — see details below");
  EXPECT_EQ(texts[5],
            "1 derivation connection(s) have non-Requirement endpoint(s) — derivation should connect "
            "RequirementUsage or RequirementDefinition elements");
  EXPECT_EQ(texts[6],
            "1 axis Definition(s) have no corresponding Usage in the cell type — traceability creation is disabled "
            "for these items");
  EXPECT_EQ(texts[7],
            "1 axis Definition(s) are represented by more than one Usage in the cell type — traceability creation is "
            "disabled for these items");
  // One feature gets the singular sentence; the plural form with a list is checked in
  // MentionsAreSortedByQualifiedName.
  EXPECT_EQ(texts[8], "Feature `loop` is a circular reference.");
  EXPECT_EQ(notes[9].count, 1U);
  // The flag has to follow from the kind alone, whatever inputs led to the note.
  for (const auto& note : notes) EXPECT_EQ(note.flag, table_note_flag(note.kind));
}

// The admitted kinds matter only when the matrix is editable: without that, neither no kinds nor
// all three produce a note. An editable matrix with exactly one admitted kind is the normal case
// and gets none either.
TEST(MatrixNotes, ReadOnlyMatricesGetNoEditingNotes) {
  MatrixNoteInputs inputs;
  // One entry on each axis keeps the EmptyAxis notes out of the way.
  inputs.rows = {entry("r", "R")};
  inputs.columns = {entry("c", "C")};
  for (AllowedTraceKinds allowed : {AllowedTraceKinds{}, AllowedTraceKinds{true, true, true}}) {
    inputs.allowed_kinds = allowed;
    EXPECT_TRUE(build_matrix_notes(inputs).empty());
  }
  inputs.editable = true;
  inputs.allowed_kinds = {false, true, false};
  EXPECT_TRUE(build_matrix_notes(inputs).empty());
  // Editable with no admitted kind means that nothing created here could be shown, so the matrix
  // falls back to read-only and says so.
  inputs.allowed_kinds = {};
  inputs.matrix_kind = MatrixKind::Allocation;
  EXPECT_EQ(kinds_of(build_matrix_notes(inputs)), std::vector{TableNoteKind::EditableMatrixReadOnly});
}

TEST(MatrixNotes, CellListsAreSortedByRowThenColumnLabel) {
  MatrixNoteInputs inputs;
  // The id r2 appears twice; its later label "Alpha" must replace "alpha" in the lists below.
  inputs.rows = {entry("r1", "beta"), entry("r2", "alpha"), entry("r2", "Alpha")};
  inputs.columns = {entry("c1", "y"), entry("c2", "x")};
  // Found in id order; shown in label order, a later entry of an id winning
  // and an id without entry "<unnamed>".
  inputs.multi_connection_cells = {{"r1", "c1"}, {"r1", "c2"}, {"r2", "c1"}, {"r9", "c2"}};
  inputs.nonrequirement_derivation_cells = {{"r1", "c9"}, {"r2", "c2"}};
  auto notes = build_matrix_notes(inputs);
  ASSERT_EQ(notes.size(), 2U);
  // Traced from the input: (r9, c2) has no row entry and becomes ("<unnamed>", "x"), which sorts
  // first because "<" precedes letters. (r2, c1) becomes ("Alpha", "y"), and the two cells of r1,
  // "beta", are then ordered by column label, x before y.
  EXPECT_EQ(notes[0].cells, (std::vector<CellMention>{{"<unnamed>", "x"}, {"Alpha", "y"}, {"beta", "x"}, {"beta", "y"}}));
  EXPECT_EQ(notes[0].count, 4U);
  EXPECT_EQ(notes[0].message, "4 cell(s) represent multiple traceability connections — see details below");
  EXPECT_EQ(notes[1].cells, (std::vector<CellMention>{{"Alpha", "x"}, {"beta", "<unnamed>"}}));
  EXPECT_EQ(notes[1].count, 2U);
}

// The circular features settle which key is used: by label they would read one, three, two, but by
// qualified name P::a, P::b, P::c they read three, one, two.
TEST(MatrixNotes, MentionsAreSortedByQualifiedName) {
  MatrixNoteInputs inputs;
  inputs.rows = {entry("r", "R")};
  inputs.columns = {entry("c", "C")};
  inputs.without_usage = std::vector{mention("Z", "P::b"), mention("Y", "P::a")};
  inputs.circular_features = std::vector{mention("two", "P::c"), mention("one", "P::b"), mention("three", "P::a")};
  // A list that is present but empty must not produce a note, so no DepthLimit appears in the
  // expected kinds.
  inputs.depth_limited_features = std::vector<ElementMention>{};
  auto notes = build_matrix_notes(inputs);
  ASSERT_EQ(kinds_of(notes), (std::vector{TableNoteKind::DefinitionsWithoutUsage, TableNoteKind::CircularFeatures}));
  EXPECT_EQ(notes[0].mentions, (std::vector{mention("Y", "P::a"), mention("Z", "P::b")}));
  EXPECT_EQ(notes[1].message, "Features `three`, `one`, `two` are circular references.");
}

// Compares the full explanation for each matrix kind, for an unknown kind, and for a namespace
// hidden by view flags.
TEST(MatrixNotes, ReadOnlyReasons) {
  struct Case {
    // Without a kind the text cannot name a single filter to admit, so it lists all three with "at
    // least one of".
    std::optional<MatrixKind> kind;
    // The second member names the flag held responsible, when it is known. Without it the text
    // asks the reader to check both flags instead of suggesting a setting.
    std::optional<FilteredNamespace> filtered;
    std::string expected;
  };
  // Starts with a space so that it can follow either "Read-only: Connection" or the bare
  // "Read-only:", and ends just before the filters that each row adds.
  const std::string tail =
      " traceabilities added through this matrix would not pass the cellView filters, so they would not be shown. "
      "Traceabilities already in the model that pass the filters still render. To enable editing, make sure the "
      "filters admit ";
  const std::string filtered_head =
      "The matrix is read-only because the cellView's exposed namespace `Cells` is filtered out by ContentView "
      "flags. New traceabilities written to this namespace would not be visible on the next reload.";
  const std::string filtered_tail =
      " Alternatively, expose a different namespace whose contents the matrix can render.";
  const Case cases[] = {
      {MatrixKind::Connection, {}, "Read-only: Connection" + tail + "Connection (`hastype SysML::ConnectionUsage`)."},
      {MatrixKind::Allocation, {}, "Read-only: Allocation" + tail + "Allocation (`hastype SysML::AllocationUsage`)."},
      {MatrixKind::Derivation, {},
       "Read-only: Derivation" + tail + "Derivation (`@ RequirementDerivation::derivation`)."},
      {{}, {},
       "Read-only:" + tail +
           "at least one of: allocation (`hastype SysML::AllocationUsage`), connection (`hastype "
           "SysML::ConnectionUsage`), derivation (`@ RequirementDerivation::derivation`)."},
      // A filtered namespace is named whatever the matrix kind.
      {MatrixKind::Connection, FilteredNamespace{"Cells", "includeAbstractElements"},
       filtered_head +
           " Most likely cause: `includeAbstractElements` is `false` on the cellView; setting it to `true` (e.g. "
           "`view :>> cellView { attribute :>> includeAbstractElements = true; }`) should make traceabilities "
           "visible." +
           filtered_tail},
      {{}, FilteredNamespace{"Cells", {}},
       filtered_head +
           " Re-check the cellView's `includeAbstractElements` and `includeReferenceElements` flags, and note that "
           "standard-library namespaces are never exposed." +
           filtered_tail},
  };
  for (const auto& c : cases) EXPECT_EQ(read_only_reason_note(c.kind, c.filtered), c.expected);
}

// The sentence puts connection before allocation although the flags are passed as allocation,
// connection, derivation. Hence {true, false, true} reads "Allocation and Derivation". Three kinds
// are joined with commas, two with a plain "and".
TEST(MatrixNotes, SeveralKinds) {
  auto text = [](std::string list) {
    return "Read-only: this matrix admits " + list +
           " cells, and an editable matrix must allow exactly one kind. Use one of `ConnectionMatrixView`, "
           "`AllocationMatrixView`, or `RequirementMatrixView` view definitions.";
  };
  EXPECT_EQ(multiple_kinds_note({true, true, true}), text("Connection, Allocation, and Derivation"));
  EXPECT_EQ(multiple_kinds_note({true, false, true}), text("Allocation and Derivation"));
  EXPECT_EQ(multiple_kinds_note({false, true, true}), text("Connection and Derivation"));
}

// ---- populated matrices -----------------------------------------------------

class ReadOnlyMatrix : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    model_ = new api::Model(load_model("load_model(['matrix/cells.sysml'], stdlib=[STDLIB])"));
    // Has to follow the load, whose diagnostics it reads. Anything reported there fails the setup,
    // since the cell expectations below assume a model that loaded without complaints.
    auto diagnostics = api::py_str(plovik::testing::eval_python("diagnostics").get());
    ASSERT_TRUE(diagnostics);
    ASSERT_EQ(*diagnostics, "");
  }
  static void TearDownTestSuite() {
    delete model_;
    model_ = nullptr;
  }
  // Throws on failure because the fatal assertion macros cannot be used in a function that returns
  // a value; the test framework reports the exception as a failure of the calling test.
  static MatrixData load(const std::string& view) {
    auto matrix = load_matrix_from_model(*model_, "Cells::" + view);
    if (!matrix) throw std::runtime_error(matrix.error().message());
    return std::move(*matrix);
  }
  // Owned by the suite: created in SetUpTestSuite and deleted in TearDownTestSuite.
  static api::Model* model_;
};
api::Model* ReadOnlyMatrix::model_ = nullptr;

// Returns the first match. An unknown label gives "?", so the mistake shows up as a cell that is
// not found instead of a read past the end.
std::string id_by_label(const std::vector<MatrixAxisEntry>& entries, const std::string& label) {
  auto found = std::ranges::find(entries, label, &MatrixAxisEntry::label);
  return found == entries.end() ? "?" : found->id;
}

// Follows one view from its axis entries through its cells to the notes derived from them.
TEST_F(ReadOnlyMatrix, CellsItemsAndNotes) {
  MatrixData matrix = load("everything");
  std::vector<std::string> rows;
  for (const auto& row : matrix.rows) rows.push_back(row.label);
  EXPECT_EQ(rows, (std::vector<std::string>{"a", "b", "Anonymous Element", "need"}));
  // An element without a name gets a substitute label and a hint on how to find it; named elements
  // carry no hint.
  EXPECT_EQ(matrix.rows[2].hint, "This element has no name. Right-click and use \"Go to source\" to navigate to it.");
  EXPECT_EQ(matrix.rows[0].hint, std::nullopt);
  EXPECT_EQ(matrix.rows[2].full_name, "Anonymous Element");
  EXPECT_EQ(matrix.rows[0].full_name, "Cells::Parts::a");
  ASSERT_TRUE(matrix.rows[0].location);
  EXPECT_EQ(matrix.rows[0].location->start_line, 7U);

  const std::string a = id_by_label(matrix.rows, "a");
  const std::string b = id_by_label(matrix.rows, "b");
  const std::string need = id_by_label(matrix.rows, "need");
  // Uses find at both levels, so an absent row or column gives null and the matrix is not changed
  // by looking. The pointer refers into the matrix and must not outlive it.
  auto cell = [&](const std::string& row, const std::string& column) -> const MatrixCell* {
    auto r = matrix.cells.find(row);
    if (r == matrix.cells.end()) return nullptr;
    auto c = r->second.find(column);
    return c == r->second.end() ? nullptr : &c->second;
  };
  // A–B: two connections, the nested (weak) one and the allocation, in the
  // cell view's order; B–A the same, read undirected.
  for (const auto* ab : {cell(a, b), cell(b, a)}) {
    ASSERT_NE(ab, nullptr);
    EXPECT_EQ(ab->text, "✔");
    std::vector<TraceKind> kinds;
    for (const auto& item : ab->items) kinds.push_back(item.kind);
    EXPECT_EQ(kinds, (std::vector{TraceKind::Connection, TraceKind::Connection, TraceKind::Connection,
                                  TraceKind::Allocation}));
    // One of the four items is a weak link, but the ordinary ones beside it keep the cell from
    // being weak. The test after this one shows the opposite case.
    EXPECT_FALSE(ab->weak);
    EXPECT_FALSE(ab->derivation_nonrequirement);
  }
  // A–A once.
  ASSERT_NE(cell(a, a), nullptr);
  // Read undirected, a link from an element to itself leads to the same cell both ways, and must
  // not be listed twice.
  EXPECT_EQ(cell(a, a)->items.size(), 1U);
  // The derivation from a requirement to a part, both ways.
  for (const auto* derived : {cell(need, b), cell(b, need)}) {
    ASSERT_NE(derived, nullptr);
    EXPECT_TRUE(derived->derivation_nonrequirement);
  }
  // This counts rows that have cells, not single cells: a, b and need. The anonymous row has no
  // links and so no entry.
  EXPECT_EQ(matrix.cells.size(), 3U);

  ASSERT_EQ(kinds_of(matrix.notes),
            (std::vector{TableNoteKind::MultiConnectionCells, TableNoteKind::NonRequirementDerivation}));
  // The cell (a, a) and the derivation cells are absent here, as they hold no more than one
  // connection. Both mirrored cells are listed, since each is shown in the matrix.
  EXPECT_EQ(matrix.notes[0].cells, (std::vector<CellMention>{{"a", "b"}, {"b", "a"}}));
  EXPECT_EQ(matrix.notes[1].cells, (std::vector<CellMention>{{"b", "need"}, {"need", "b"}}));
  EXPECT_EQ(matrix.direction, TraceDirection::Undirected);
}

TEST_F(ReadOnlyMatrix, AWeakLinkAloneMakesAWeakCell) {
  // The nested connection links a to b weakly; the allocation from b to a
  // does not count in a row-to-column matrix.
  MatrixData matrix = load("nested");
  ASSERT_EQ(matrix.rows.size(), 1U);
  ASSERT_EQ(matrix.columns.size(), 1U);
  // With at(), a cell that was not created fails the test by an exception instead of being added
  // empty.
  const MatrixCell& cell = matrix.cells.at(matrix.rows[0].id).at(matrix.columns[0].id);
  EXPECT_EQ(cell.text, "↗");
  EXPECT_TRUE(cell.weak);
  ASSERT_EQ(cell.items.size(), 1U);
  EXPECT_EQ(cell.items[0].kind, TraceKind::Connection);
  EXPECT_TRUE(cell.items[0].location);
  EXPECT_TRUE(matrix.vertical_column_names);
  EXPECT_EQ(matrix.direction, TraceDirection::RowToColumn);
  EXPECT_TRUE(matrix.notes.empty());
}

// Empty axes are a result and not a failure: the load succeeds and explains itself through one
// note for each axis, rows first.
TEST_F(ReadOnlyMatrix, EmptyAxesGetTheirNotes) {
  MatrixData matrix = load("empty");
  EXPECT_TRUE(matrix.rows.empty());
  EXPECT_TRUE(matrix.columns.empty());
  EXPECT_EQ(kinds_of(matrix.notes), (std::vector{TableNoteKind::EmptyAxis, TableNoteKind::EmptyAxis}));
  EXPECT_EQ(matrix.notes[0].axis, MatrixAxis::Rows);
}

// Passes a progress object that the load updates while it runs and through which it can be asked
// to stop.
TEST_F(ReadOnlyMatrix, ProgressIsReportedAndACancelledLoadStops) {
  auto library = resolve_view_library(*model_);
  ASSERT_TRUE(library && *library);
  MatrixLoadProgress progress;
  auto matrix = populate_readonly_matrix(*model_, **library, "Cells::everything", &progress);
  ASSERT_TRUE(matrix);
  // A completed load leaves the phase at 3 and the total at 0, so a reader cannot take a zero
  // total for work that has not begun.
  EXPECT_EQ(progress.phase.load(), 3U);
  EXPECT_EQ(progress.total.load(), 0U);

  // Cancelled from the start: the first step, after the rows, stops the load.
  MatrixLoadProgress cancelled;
  cancelled.cancelled = true;
  auto stopped = populate_readonly_matrix(*model_, **library, "Cells::everything", &cancelled);
  // A stopped load returns an error, not a half-filled matrix, and its message names a newer load
  // or a mutation as the cause.
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().message(), "the view load was aborted (superseded by a newer load or a mutation)");
  EXPECT_EQ(cancelled.phase.load(), 1U);
  EXPECT_EQ(cancelled.done.load(), 1U);
}

// The sets are chosen so that a is on both axes, b is a row only and c is a column only. A cell is
// produced only if its row id is in the first set and its column id in the second.
TEST(CellPairs, DirectionDecidesTheCells) {
  const std::unordered_set<std::string> rows{"a", "b"};
  const std::unordered_set<std::string> columns{"a", "c"};
  using Cells = std::vector<CellKey>;
  EXPECT_EQ(cell_pairs("a", "c", TraceDirection::RowToColumn, rows, columns), (Cells{{"a", "c"}}));
  // Here c would have to be the row, which it is not, so the link gives no cell. Read column to
  // row, as in the next check, the same link lands in (a, c).
  EXPECT_EQ(cell_pairs("c", "a", TraceDirection::RowToColumn, rows, columns), Cells{});
  EXPECT_EQ(cell_pairs("c", "a", TraceDirection::ColumnToRow, rows, columns), (Cells{{"a", "c"}}));
  EXPECT_EQ(cell_pairs("a", "c", TraceDirection::ColumnToRow, rows, columns), Cells{});
  // Undirected tries both readings and keeps what fits: (c, a) is dropped because c is no row, and
  // (a, c) remains.
  EXPECT_EQ(cell_pairs("c", "a", TraceDirection::Undirected, rows, columns), (Cells{{"a", "c"}}));
  // Both readings give the same key, which must come out once.
  EXPECT_EQ(cell_pairs("a", "a", TraceDirection::Undirected, rows, columns), (Cells{{"a", "a"}}));
  EXPECT_EQ(cell_pairs("b", "a", TraceDirection::Undirected, rows, columns), (Cells{{"b", "a"}}));
}

}  // namespace
}  // namespace plovik::tables::matrix_view_test
