/*
 * Checks the CSV written for a matrix, byte for byte, and what happens to the target file when
 * nothing is written or writing fails. Small matrices are built by hand from ids, labels and
 * marked pairs, streamed to a temporary directory and read back. The outer result tells failure
 * from success, and the boolean inside tells whether a file was written. The last test measures
 * memory in a child process while a large sparse matrix is streamed.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plovik/tables/csv/csv_output.hpp"
#include "plovik/tables/matrices/matrix_data.hpp"
#include "support/resident_memory.hpp"
#include "test_support.hpp"

namespace plovik::tables::matrix_csv_test {
namespace {

namespace fs = std::filesystem;
using kestro::read_bytes;
using kestro::TempDir;

MatrixAxisEntry entry(std::string id, std::string label) {
  MatrixAxisEntry e;
  e.id = std::move(id);
  e.label = std::move(label);
  return e;
}

// Builds a matrix whose marked pairs are (row id, column id). The pairs are not checked against
// the axes, which lets a case mark "zz" or "r9" and show that such cells never reach the output.
MatrixData matrix(std::vector<MatrixAxisEntry> rows, std::vector<MatrixAxisEntry> columns,
                  std::vector<std::pair<std::string, std::string>> marked,
                  TraceDirection direction = TraceDirection::Undirected) {
  MatrixData m;
  m.rows = std::move(rows);
  m.columns = std::move(columns);
  m.direction = direction;
  for (auto& [row, column] : marked) m.cells[row][column].text = std::string(matrix_cell_mark(direction));
  return m;
}

// Looks for leftovers by the prefix of the temporary name under which output is staged before it
// takes the target's place. If that prefix changes in the writer, this check passes without
// testing anything.
bool no_staged_file(const fs::path& dir) {
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().starts_with(".plovik-grid-")) return false;
  return true;
}

// An absent option and an unknown word such as "sideways" both give the undirected check mark
// instead of an error.
TEST(MatrixCsv, MarksFollowTheDirectionOption) {
  EXPECT_EQ(matrix_cell_mark(trace_direction_from_option(std::nullopt)), "\u2714");
  EXPECT_EQ(matrix_cell_mark(trace_direction_from_option("sideways")), "\u2714");
  EXPECT_EQ(matrix_cell_mark(trace_direction_from_option("row2col")), "\u2197");
  EXPECT_EQ(matrix_cell_mark(trace_direction_from_option("col2row")), "\u2199");
  // The size is in bytes, not characters: the arrow is one code point that takes three bytes in
  // UTF-8.
  EXPECT_EQ(matrix_cell_mark(TraceDirection::RowToColumn).size(), 3u);
}

// Each expected string begins with a comma because the corner cell above the row labels is empty.
// With one column and no marks, row R1 becomes "R1," followed by a carriage return and line feed,
// so an unmarked cell still keeps its separator.
TEST(MatrixCsv, StreamsHandBuiltMatrices) {
  struct Case {
    const char* name;
    MatrixData data;
    bool bom;
    std::string expected;
  };
  const Case cases[] = {
      {"one column, no marks", matrix({entry("r1", "R1"), entry("r2", "R2")}, {entry("c1", "C1")}, {}), false,
       ",C1\r\nR1,\r\nR2,\r\n"},
      {"marks by direction",
       matrix({entry("r1", "R1"), entry("r2", "R2")}, {entry("c1", "C1"), entry("c2", "C2")},
              {{"r1", "c2"}, {"r2", "c1"}}, TraceDirection::RowToColumn),
       false, ",C1,C2\r\nR1,,\u2197\r\nR2,\u2197,\r\n"},
      {"labels guarded and quoted",
       matrix({entry("r1", "=1+1"), entry("r2", "a,b")}, {entry("c1", "-x"), entry("c2", "say \"q\"")},
              {{"r1", "c1"}}),
       false, ",'-x,\"say \"\"q\"\"\"\r\n'=1+1,\u2714,\r\n\"a,b\",,\r\n"},
      {"a guarded label with a line break is quoted around the apostrophe",
       matrix({entry("r1", "\nr")}, {entry("c1", "C")}, {}), false, ",C\r\n\"'\nr\",\r\n"},
      {"byte-order mark", matrix({entry("r1", "R")}, {entry("c1", "C")}, {{"r1", "c1"}}), true,
       "\xEF\xBB\xBF,C\r\nR,\u2714\r\n"},
      {"unknown column ids and rows without cells",
       matrix({entry("r1", "R1"), entry("r2", "R2")}, {entry("c1", "C1")}, {{"r1", "zz"}, {"r9", "c1"}}), false,
       ",C1\r\nR1,\r\nR2,\r\n"},
      {"a later duplicate column takes the cells",
       matrix({entry("r1", "R1")}, {entry("c1", "first"), entry("c1", "second")}, {{"r1", "c1"}}), false,
       ",first,second\r\nR1,,\u2714\r\n"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The same path serves every case, so from the second one on the writer also has to replace an
    // existing file completely.
    fs::path target = dir.path() / "m.csv";
    auto streamed = stream_matrix_csv(c.data, target, c.bom);
    ASSERT_TRUE(streamed);
    EXPECT_TRUE(*streamed);
    EXPECT_EQ(read_bytes(target), c.expected);
    EXPECT_TRUE(no_staged_file(dir.path()));
  }
}

// With no rows or no columns the call succeeds, returns false and leaves an existing file as it
// was, even when a byte-order mark is requested.
TEST(MatrixCsv, AnEmptyAxisWritesNothing) {
  TempDir dir;
  fs::path target = dir.path() / "m.csv";
  kestro::write_text(target, "old");
  for (MatrixData empty : {matrix({entry("r", "R")}, {}, {}), matrix({}, {entry("c", "C")}, {})}) {
    auto streamed = stream_matrix_csv(std::move(empty), target, true);
    ASSERT_TRUE(streamed);
    EXPECT_FALSE(*streamed);
    EXPECT_EQ(read_bytes(target), "old");
  }
  // Not even a missing directory is looked at.
  auto nowhere = stream_matrix_csv(matrix({}, {entry("c", "C")}, {}), dir.path() / "no" / "m.csv", false);
  // The same path with a populated matrix is an error in the next test; here the empty axis is
  // noticed before the path matters.
  ASSERT_TRUE(nowhere);
  EXPECT_FALSE(*nowhere);
}

// Covers two failures: one in the middle of the output, where some rows were already produced, and
// one before the first row, where the directory does not exist.
TEST(MatrixCsv, AFailureAfterSomeRowsLeavesTheTargetAndNoStagedFile) {
  TempDir dir;
  fs::path target = dir.path() / "m.csv";
  kestro::write_text(target, "old");
  std::vector<MatrixAxisEntry> rows;
  // Rows "row 0" to "row 4999" with one separator and a line end each come to about 54 kB, well
  // past the 20000-byte limit set below, so the write must fail partway.
  for (int i = 0; i < 5000; ++i) rows.push_back(entry("r" + std::to_string(i), "row " + std::to_string(i)));
  MatrixData data = matrix(std::move(rows), {entry("c", "C")}, {{"r1", "c"}});
  auto streamed = kestro::with_file_size_limit(20000, [&] { return stream_matrix_csv(std::move(data), target, false); });
  ASSERT_FALSE(streamed);
  EXPECT_EQ(read_bytes(target), "old");
  EXPECT_TRUE(no_staged_file(dir.path()));

  auto missing = stream_matrix_csv(matrix({entry("r", "R")}, {entry("c", "C")}, {}), dir.path() / "no" / "m.csv", false);
  ASSERT_FALSE(missing);
  const auto* python = missing.error().get_if<TablesError::Python>();
  ASSERT_NE(python, nullptr);
  // The Python exception type is kept, so callers in Python can catch the usual FileNotFoundError.
  EXPECT_STREQ(Py_TYPE(python->exception.get())->tp_name, "FileNotFoundError");
}

// A matrix whose CSV is about 50 MB streams with memory for one record:
// the peak resident size grows by far less than the output.
TEST(MatrixCsv, ALargeSparseMatrixStreamsInLittleMemory) {
  TempDir dir;
  fs::path target = dir.path() / "big.csv";
  // A separate process keeps memory used by earlier tests out of the measurement. The directory
  // belongs to the parent, so the file can still be inspected afterwards. Exit status 1 means too
  // much memory, 2 a failed or skipped write, and 3 an unreadable memory figure.
  int status = kestro::run_in_child([&] {
    constexpr int kColumns = 2000;
    constexpr int kRows = 25000;
    MatrixData data;
    for (int c = 0; c < kColumns; ++c) data.columns.push_back(entry("c" + std::to_string(c), "column " + std::to_string(c)));
    for (int r = 0; r < kRows; ++r) {
      data.rows.push_back(entry("r" + std::to_string(r), "row " + std::to_string(r)));
      // Every tenth row gets one mark, 2500 in all, and the column wraps around: row 2010 marks
      // column 10.
      if (r % 10 == 0) data.cells["r" + std::to_string(r)]["c" + std::to_string(r % kColumns)].text = "\u2714";
    }
    // Start the peak count afresh from what the matrix itself holds.
    kestro::testing::reset_peak_rss();
    std::uint64_t before = kestro::testing::status_kib("VmRSS:");
    auto streamed = stream_matrix_csv(std::move(data), target, false);
    if (!streamed || !*streamed) return 2;
    std::uint64_t peak = kestro::testing::status_kib("VmHWM:");
    if (before == 0 || peak == 0) return 3;
    // The figures are in KiB, so the allowance is 10 MiB. The subtraction is unsigned; a peak
    // below the starting value would wrap to a huge number and count as a failure.
    return peak - before < 10 * 1024 ? 0 : 1;
  });
  EXPECT_EQ(status, 0);
  // 25000 rows with 2000 separators each already make 50,000,000 bytes; labels, marks and line
  // ends push the file above that. This proves that the child really wrote the whole matrix.
  EXPECT_GT(fs::file_size(target), 50'000'000u);
}

}  // namespace
}  // namespace plovik::tables::matrix_csv_test
