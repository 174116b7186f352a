/*
 * Checks the CSV sink from header to finished text. A header record fixes the columns, rows then
 * arrive either as whole row records or cell by cell, and finishing consumes the sink and gives
 * its text, notes and hints. The render helper sends the same table down both row paths and
 * demands equal text, so the dialect cases hold for both. Tests about a half-filled sink read the
 * writer's pending bytes instead of finishing it.
 */
#include "plovik/tables/csv/table_csv.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plovik/tables/csv/csv_output.hpp"

namespace plovik::tables::table_csv_test {
namespace {

TableCell cell(std::string text) {
  TableCell c;
  c.text = std::move(text);
  return c;
}

std::string finished_text(TableCsvSink sink) {
  auto finished = finish_table_csv(std::move(sink));
  EXPECT_TRUE(finished);
  return finished && finished->text ? *finished->text : "<none>";
}

// The header has to be the first record, so the sink comes back ready for rows of either kind. The
// level flag decides whether a Level column is put before the named ones.
TableCsvSink sink_with(std::vector<std::string> columns, bool level) {
  TableCsvSink sink;
  TableHeader header;
  header.columns = std::move(columns);
  header.level_column = level;
  EXPECT_TRUE(write_header_record(sink, std::move(header)));
  return sink;
}

// One cell given to the cell-by-cell row writer: its column and text.
using PutCell = std::pair<std::size_t, std::string>;

// The CSV text of a table whose rows are written cell by cell, row r at
// level r.
std::string render_cells(std::vector<std::string> columns, const std::vector<std::vector<PutCell>>& rows,
                         bool level = false) {
  TableCsvSink sink = sink_with(std::move(columns), level);
  std::uint32_t depth = 0;
  for (const auto& cells : rows) {
    // The level is passed whether or not the table has a level column; without one it does not
    // appear in the text. The post-increment gives the first row level 0 and the second level 1.
    begin_row_cells(sink, depth++);
    for (const auto& [column, text] : cells) put_row_cell(sink, column, text);
    EXPECT_TRUE(end_row_cells(sink));
  }
  return finished_text(std::move(sink));
}

// The CSV text of a table whose header lists `columns` and whose rows hold
// the given cells, or "<none>" when there is nothing to export. The rows
// are written both as row records and cell by cell (each column's cell by
// its name), and both must give the same text.
std::string render(std::vector<std::string> columns, std::vector<std::map<std::string, TableCell>> rows,
                   bool level = false) {
  // Turns each name-keyed row into column positions for the cell-by-cell writer. With columns
  // mass, a, mass, ab and cells a=1, aa=x, ab=2, mass=3, zz=4 it puts 3, 1, 3, 2 at positions 0 to
  // 3: a repeated name is put twice, and names without a column are never put.
  std::vector<std::vector<PutCell>> by_column;
  for (const auto& cells : rows) {
    auto& put = by_column.emplace_back();
    for (std::size_t i = 0; i < columns.size(); ++i) {
      if (auto found = cells.find(columns[i]); found != cells.end()) put.emplace_back(i, found->second.text);
    }
  }
  // Passes a copy of the columns, since the row-record pass below still needs them and moves them
  // away. The texts in by_column are copies too, so moving the cells out of the rows later cannot
  // disturb this result.
  const std::string cell_by_cell = render_cells(columns, by_column, level);

  TableCsvSink sink = sink_with(std::move(columns), level);
  std::uint32_t depth = 0;
  for (auto& cells : rows) {
    TableRow row;
    row.cells = std::move(cells);
    row.level = depth++;
    EXPECT_TRUE(write_row_record(sink, std::move(row)));
  }
  std::string text = finished_text(std::move(sink));
  // Both writers must agree before the caller compares the text with its expectation, so a failure
  // here points at a difference between the two paths and not at the dialect.
  EXPECT_EQ(cell_by_cell, text);
  return text;
}

TEST(TableCsv, RecordsFollowTheDialectAndGuardCells) {
  struct Case {
    const char* name;
    std::vector<std::string> columns;
    std::vector<std::map<std::string, TableCell>> rows;
    std::string expected;
  };
  // A cell starting with =, +, -, @, a tab, a line feed or a carriage return gets a leading
  // apostrophe first, and quoting is applied to the guarded text. So ="x",y becomes '="x",y and is
  // then written as "'=""x"",y". A cell that starts with a space, a digit or a quote gets no
  // apostrophe. A lone empty cell is written as "" so that its record is not a blank line.
  const Case cases[] = {
      {"formula starters", {"A", "B", "C", "D"},
       {{{"A", cell("=SUM(A1)")}, {"B", cell("+1")}, {"C", cell("-2.5")}, {"D", cell("@x")}}},
       "A,B,C,D\r\n'=SUM(A1),'+1,'-2.5,'@x\r\n"},
      {"tab", {"A"}, {{{"A", cell("\tx")}}}, "A\r\n'\tx\r\n"},
      {"leading line feed is guarded then quoted", {"A"}, {{{"A", cell("\nx")}}}, "A\r\n\"'\nx\"\r\n"},
      {"leading carriage return", {"A"}, {{{"A", cell("\rx")}}}, "A\r\n\"'\rx\"\r\n"},
      {"only the first character counts", {"A", "B", "C"},
       {{{"A", cell(" =x")}, {"B", cell("1=2")}, {"C", cell("\"=\"")}}},
       "A,B,C\r\n =x,1=2,\"\"\"=\"\"\"\r\n"},
      {"comma is quoted", {"A"}, {{{"A", cell("a,b")}}}, "A\r\n\"a,b\"\r\n"},
      {"quote is doubled", {"A"}, {{{"A", cell("say \"hi\"")}}}, "A\r\n\"say \"\"hi\"\"\"\r\n"},
      {"guarded inside the quotes", {"A"}, {{{"A", cell("=\"x\",y")}}}, "A\r\n\"'=\"\"x\"\",y\"\r\n"},
      {"lone empty cell", {"A"}, {{{"A", cell("")}}}, "A\r\n\"\"\r\n"},
      {"missing cell is empty, extra cell dropped", {"A", "B"}, {{{"B", cell("b")}, {"Z", cell("z")}}},
       "A,B\r\n,b\r\n"},
      {"guarded titles", {"=T", "ok"}, {{{"=T", cell("1")}}}, "'=T,ok\r\n1,\r\n"},
      {"repeated and interleaved names", {"mass", "a", "mass", "ab"},
       {{{"a", cell("1")}, {"aa", cell("x")}, {"ab", cell("2")}, {"mass", cell("3")}, {"zz", cell("4")}}},
       "mass,a,mass,ab\r\n3,1,3,2\r\n"},
      {"non-ASCII passes", {"Ä"}, {{{"Ä", cell("✔ → ü")}}}, "Ä\r\n✔ → ü\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(render(c.columns, c.rows), c.expected);
  }
}

// The level comes before the named columns and is a plain number, while the cell -b beside it
// still gets its apostrophe. The levels 0 and 1 are the row positions that the helper hands out.
TEST(TableCsv, HierarchicalRowsLeadWithTheirLevelUnguarded) {
  EXPECT_EQ(render({"Name"}, {{{"Name", cell("a")}}, {{"Name", cell("-b")}}}, true),
            "Level,Name\r\n0,a\r\n1,'-b\r\n");
}

TEST(TableCsv, RowsWrittenCellByCell) {
  struct Case {
    const char* name;
    std::vector<std::string> columns;
    std::vector<std::vector<PutCell>> rows;
    bool level;
    std::string expected;
  };
  // These cases go past what a name-keyed row can express, so they use the cell writer alone.
  // Putting b at 1 and =d at 3 leaves columns 0 and 2 empty, and a row with no puts still has all
  // its commas. Where two columns are both called m, putting x at 0 and y at 2 shows y in both,
  // and a single put at either position fills both; nothing carries over to the next row.
  const Case cases[] = {
      {"skipped columns are empty", {"A", "B", "C", "D"}, {{{1, "b"}, {3, "=d"}}, {}}, false,
       "A,B,C,D\r\n,b,,'=d\r\n,,,\r\n"},
      {"columns sharing a name show the last cell given", {"m", "a", "m"}, {{{0, "x"}, {1, "1"}, {2, "y"}}, {{0, "z"}}},
       false, "m,a,m\r\ny,1,y\r\nz,,z\r\n"},
      {"shared names with levels and quoting", {"m", "m"}, {{{1, "a,b"}}, {}}, true,
       "Level,m,m\r\n0,\"a,b\",\"a,b\"\r\n1,,\r\n"},
      {"lone empty cell, given or not", {"A"}, {{{0, ""}}, {}}, false, "A\r\n\"\"\r\n\"\"\r\n"},
      {"level and a guarded, quoted cell", {"A", "B"}, {{{0, "-\"q\""}}, {{1, "x\ny"}}}, true,
       "Level,A,B\r\n0,\"'-\"\"q\"\"\",\r\n1,,\"x\ny\"\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(render_cells(c.columns, c.rows, c.level), c.expected);
  }
}

TEST(TableCsv, ADroppedCellRowLeavesNothing) {
  // Runs once with distinct names and once with a shared name, because a cell put under a shared
  // name shows in more than one column and must be forgotten as a whole when the row is dropped.
  for (const auto& columns : {std::vector<std::string>{"A", "B"}, std::vector<std::string>{"A", "A"}}) {
    SCOPED_TRACE(columns[1]);
    TableCsvSink sink = sink_with(columns, true);
    begin_row_cells(sink, 4);
    put_row_cell(sink, 0, "gone");
    // Dropping ends the row without writing a record, so the sink does not count it as data and a
    // new row can begin at once.
    drop_row_cells(sink);
    EXPECT_FALSE(sink.data_row_written);
    begin_row_cells(sink, 1);
    put_row_cell(sink, 1, "kept");
    ASSERT_TRUE(end_row_cells(sink));
    // The dropped row's level 4 and its text "gone" must not show. With columns A and B the kept
    // row is 1,,kept; with A twice it is 1,kept,kept.
    EXPECT_EQ(sink.writer.pending(), "Level,A," + columns[1] + "\r\n1," + (columns[1] == "A" ? "kept" : "") +
                                         ",kept\r\n");
  }
}

TEST(TableCsv, AReusedRowRecordKeepsOnlyItsCellsForOverwriting) {
  TableCsvSink sink;
  TableHeader header;
  header.columns = {"A", "B"};
  ASSERT_TRUE(write_header_record(sink, std::move(header)));
  // On a sink that has had no row yet there is nothing to reuse, so the record starts without
  // cells. Every other field is filled below so that the next reuse can show which ones are reset.
  TableRow row = reuse_row_record(sink);
  EXPECT_TRUE(row.cells.empty());
  row.key = "k1";
  row.group_indices = {1};
  row.new_groups.push_back(TableGroupInfo{"g", std::nullopt});
  row.location = SourceLocation{"file:///a.sysml", 1, 1, std::nullopt, std::nullopt};
  row.level = 3;
  row.parent_row = 0;
  row.cells["A"] = cell("a1");
  row.cells["B"] = cell("b1");
  ASSERT_TRUE(write_row_record(sink, std::move(row)));

  // After a write the record comes back with its old cells still in the map and all the other
  // checked fields at their defaults. Whoever reuses it must overwrite each cell or clear the map,
  // or the previous row's text is written again.
  row = reuse_row_record(sink);
  EXPECT_TRUE(row.key.empty());
  EXPECT_TRUE(row.group_indices.empty());
  EXPECT_TRUE(row.new_groups.empty());
  EXPECT_FALSE(row.location);
  EXPECT_EQ(row.level, 0u);
  EXPECT_EQ(row.parent_row, kNoParentRow);
  ASSERT_EQ(row.cells.size(), 2u);
  EXPECT_EQ(row.cells.at("A").text, "a1");
  // Both old cells are replaced, so nothing of the first row remains; the second row reads
  // a2,'=b2.
  row.cells.insert_or_assign("A", cell("a2"));
  row.cells.insert_or_assign("B", cell("=b2"));
  ASSERT_TRUE(write_row_record(sink, std::move(row)));

  row = reuse_row_record(sink);
  // This row has no A cell. Without the clear, a2 from the row before would still be in the map
  // and the record would not start with an empty field.
  row.cells.clear();
  row.cells["B"] = cell("b3");
  ASSERT_TRUE(write_row_record(sink, std::move(row)));
  EXPECT_EQ(sink.writer.pending(), "A,B\r\na1,b1\r\na2,'=b2\r\n,b3\r\n");
}

TEST(TableCsv, HeaderTitlesComeFromColumnInfos) {
  TableCsvSink sink;
  TableHeader header;
  header.columns = {"mass", "other"};
  // Only mass gets a title, so the header line shows "Mass [kg]" for it and falls back to the
  // column name for other. The sink keeps the names rather than the titles, as rows look up their
  // cells by name.
  header.column_infos["mass"].title = "Mass [kg]";
  header.notes.push_back(column_problem_note("x", "y"));
  ASSERT_TRUE(write_header_record(sink, std::move(header)));
  EXPECT_EQ(sink.columns, (std::vector<std::string>{"mass", "other"}));
  EXPECT_EQ(sink.notes.size(), 1u);
  EXPECT_EQ(sink.writer.pending(), "Mass [kg],other\r\n");
}

TEST(TableCsv, AWrongFieldCountFailsTheRowAndLeavesTheSink) {
  TableCsvSink sink;
  TableHeader header;
  header.columns = {"A", "B"};
  ASSERT_TRUE(write_header_record(sink, std::move(header)));
  // The header writer's columns are what keeps rows in line; a sink whose
  // columns changed behind its back shows the writer's own check.
  sink.columns.push_back("C");
  // The sink now lists three columns, so even an empty row becomes three fields against the
  // header's two, and the writer refuses it.
  auto failed = write_row_record(sink, TableRow{});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(),
            "internal error: CSV row write failed: found record with 3 fields, but the previous record has 2 fields");
  EXPECT_FALSE(sink.data_row_written);

  // The same check on a row written cell by cell, and the sink as it was.
  begin_row_cells(sink);
  // Position 2 exists only because of the added column. The row again has three fields and must
  // fail with the very same message as the row record did.
  put_row_cell(sink, 2, "c");
  auto by_cells = end_row_cells(sink);
  ASSERT_FALSE(by_cells);
  EXPECT_EQ(by_cells.error().message(), failed.error().message());
  EXPECT_FALSE(sink.data_row_written);
  // The pending bytes hold the header alone, so neither failed row left part of a record behind.
  EXPECT_EQ(sink.writer.pending(), "A,B\r\n");
}

// Having nothing to export is not an error: finishing succeeds and the text is absent. A row in a
// table without columns does not count as data either, so it gives the same outcome as no row at
// all.
TEST(TableCsv, NothingToExportGivesNoText) {
  EXPECT_EQ(render({"A", "B"}, {}), "<none>");  // header only
  EXPECT_EQ(render({}, {{{"A", cell("x")}}}), "<none>");  // rows without a column

  // A header without any column is still one record of its own.
  TableCsvSink sink;
  ASSERT_TRUE(write_header_record(sink, TableHeader{}));
  EXPECT_EQ(sink.writer.pending(), "\"\"\r\n");
}

TEST(TableCsv, FinishingKeepsTheNotesAndRejectsInvalidUtf8) {
  TableCsvSink sink;
  TableHeader header;
  header.columns = {"A"};
  header.notes.push_back(column_not_applicable_note("A", "Owner"));
  ASSERT_TRUE(write_header_record(sink, std::move(header)));
  TableRow row;
  // The byte 0xFF cannot occur in UTF-8. Writing the row still succeeds, because the encoding is
  // checked over the whole text when the sink is finished.
  row.cells["A"] = cell("ok\xff");
  ASSERT_TRUE(write_row_record(sink, std::move(row)));
  auto finished = finish_table_csv(std::move(sink));
  ASSERT_FALSE(finished);
  EXPECT_TRUE(finished.error().message().starts_with("internal error: CSV is not valid UTF-8: "))
      << finished.error().message();

  TableCsvSink good;
  TableHeader with_note;
  with_note.columns = {"A"};
  with_note.notes.push_back(column_not_applicable_note("A", "Owner"));
  ASSERT_TRUE(write_header_record(good, std::move(with_note)));
  // A row without cells still counts as a data row: its single empty field is written as "" and
  // the text is present.
  ASSERT_TRUE(write_row_record(good, TableRow{}));
  auto done = finish_table_csv(std::move(good));
  ASSERT_TRUE(done);
  EXPECT_EQ(done->text, "A\r\n\"\"\r\n");
  ASSERT_EQ(done->notes.size(), 1u);
  EXPECT_EQ(done->notes[0].column_title, "A");
}

TEST(TableCsv, TheColumnsHintsGoWithTheTableInColumnOrderOncePerName) {
  TableHeader header;
  header.columns = {"b", "a", "b", "plain"};
  for (const char* name : {"a", "b", "plain"}) header.column_infos[name].title = name;
  header.column_infos["a"].representation_warning = "use :>";
  header.column_infos["b"].representation_warning = "write CT no more";
  // The order follows the header's columns b, a, b, plain and not the order in which the infos
  // were filled. The second b adds nothing, and plain has no warning, so two hints remain.
  const std::vector<ColumnHint> expected{{"b", "write CT no more"}, {"a", "use :>"}};
  for (bool with_row : {false, true}) {
    TableCsvSink sink;
    // The header is passed without a move because the second round of the loop writes it again.
    ASSERT_TRUE(write_header_record(sink, header));
    EXPECT_EQ(sink.hints, expected);
    if (with_row) {
      ASSERT_TRUE(write_row_record(sink, TableRow{}));
    }
    // An empty table has no text, but keeps what it has to tell.
    auto done = finish_table_csv(std::move(sink));
    ASSERT_TRUE(done);
    EXPECT_EQ(done->text.has_value(), with_row);
    EXPECT_EQ(done->hints, expected);
  }
  EXPECT_EQ(column_hint_message(expected[1]), "Column `a`: use :>");
}

}  // namespace
}  // namespace plovik::tables::table_csv_test
