#include "plovik/tables/table_csv.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plovik/tables/csv_output.hpp"

namespace plovik::tables {
namespace {

TableCell cell(std::string text) {
  TableCell c;
  c.text = std::move(text);
  return c;
}

// The CSV text of a table whose header lists `columns` and whose rows hold
// the given cells, or "<none>" when there is nothing to export.
std::string render(std::vector<std::string> columns, std::vector<std::map<std::string, TableCell>> rows,
                   bool level = false) {
  TableCsvSink sink;
  TableHeader header;
  header.columns = std::move(columns);
  header.level_column = level;
  EXPECT_TRUE(write_header_record(sink, std::move(header)));
  std::uint32_t depth = 0;
  for (auto& cells : rows) {
    TableRow row;
    row.cells = std::move(cells);
    row.level = depth++;
    EXPECT_TRUE(write_row_record(sink, std::move(row)));
  }
  auto finished = finish_table_csv(std::move(sink));
  EXPECT_TRUE(finished);
  return finished && finished->text ? *finished->text : "<none>";
}

TEST(TableCsv, RecordsFollowTheDialectAndGuardCells) {
  struct Case {
    const char* name;
    std::vector<std::string> columns;
    std::vector<std::map<std::string, TableCell>> rows;
    std::string expected;
  };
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

TEST(TableCsv, HierarchicalRowsLeadWithTheirLevelUnguarded) {
  EXPECT_EQ(render({"Name"}, {{{"Name", cell("a")}}, {{"Name", cell("-b")}}}, true),
            "Level,Name\r\n0,a\r\n1,'-b\r\n");
}

TEST(TableCsv, AReusedRowRecordKeepsOnlyItsCellsForOverwriting) {
  TableCsvSink sink;
  TableHeader header;
  header.columns = {"A", "B"};
  ASSERT_TRUE(write_header_record(sink, std::move(header)));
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

  row = reuse_row_record(sink);
  EXPECT_TRUE(row.key.empty());
  EXPECT_TRUE(row.group_indices.empty());
  EXPECT_TRUE(row.new_groups.empty());
  EXPECT_FALSE(row.location);
  EXPECT_EQ(row.level, 0u);
  EXPECT_EQ(row.parent_row, kNoParentRow);
  ASSERT_EQ(row.cells.size(), 2u);
  EXPECT_EQ(row.cells.at("A").text, "a1");
  row.cells.insert_or_assign("A", cell("a2"));
  row.cells.insert_or_assign("B", cell("=b2"));
  ASSERT_TRUE(write_row_record(sink, std::move(row)));

  row = reuse_row_record(sink);
  row.cells.clear();
  row.cells["B"] = cell("b3");
  ASSERT_TRUE(write_row_record(sink, std::move(row)));
  EXPECT_EQ(sink.writer.pending(), "A,B\r\na1,b1\r\na2,'=b2\r\n,b3\r\n");
}

TEST(TableCsv, HeaderTitlesComeFromColumnInfos) {
  TableCsvSink sink;
  TableHeader header;
  header.columns = {"mass", "other"};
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
  auto failed = write_row_record(sink, TableRow{});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(),
            "internal error: CSV row write failed: found record with 3 fields, but the previous record has 2 fields");
  EXPECT_FALSE(sink.data_row_written);
}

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
  ASSERT_TRUE(write_row_record(good, TableRow{}));
  auto done = finish_table_csv(std::move(good));
  ASSERT_TRUE(done);
  EXPECT_EQ(done->text, "A\r\n\"\"\r\n");
  ASSERT_EQ(done->notes.size(), 1u);
  EXPECT_EQ(done->notes[0].column_title, "A");
}

}  // namespace
}  // namespace plovik::tables
