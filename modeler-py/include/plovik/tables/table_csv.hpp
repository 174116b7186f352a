// The records a table renderer hands over (one header, then one row per
// table row), the sink that turns them into CSV, and the cell guard shared
// by every table and matrix output.
#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plovik/tables/csv_writer.hpp"
#include "plovik/tables/table_cell.hpp"
#include "plovik/tables/table_note.hpp"
#include "plovik/tables/tables_error.hpp"

namespace plovik::tables {

// A column's title and display properties, keyed by column name.
struct ColumnInfo {
  std::string title;
  std::optional<std::string> representation_name;
  std::optional<std::string> representation_warning;
  std::optional<std::string> column_filter;
  std::optional<std::string> declaring_element_id;
  std::optional<SourceLocation> location;
  std::optional<std::uint32_t> width;
  std::uint32_t fan_out_count = 0;
  bool editable = false;
  bool pinned = false;
  std::uint8_t representation = 0;
};

// A table group: the element id text of its element and where that is written.
struct TableGroupInfo {
  std::string label;
  std::optional<SourceLocation> location;
  friend bool operator==(const TableGroupInfo&, const TableGroupInfo&) = default;
};

struct TableHeader {
  std::vector<std::string> columns;
  std::vector<TableNote> notes;
  std::optional<std::vector<std::string>> column_order;
  std::optional<std::string> global_filter;
  std::optional<std::uint32_t> max_row_height;
  std::map<std::string, ColumnInfo> column_infos;
  bool requirement_usages_pass = false;
  bool requirement_definitions_pass = false;
  bool level_column = false;
  bool default_collapse = false;
  bool expose_features_and_heritage = false;
};

// The parent position of a row that is nested under no other row.
inline constexpr std::uint32_t kNoParentRow = std::numeric_limits<std::uint32_t>::max();

struct TableRow {
  std::string key;
  std::vector<std::uint32_t> group_indices;
  std::vector<TableGroupInfo> new_groups;
  std::optional<SourceLocation> location;
  std::map<std::string, TableCell> cells;
  std::uint32_t level = 0;
  std::uint32_t parent_row = kNoParentRow;
};

// The CSV of one table as it is rendered: the header writer fills the
// columns, notes and level flag; each row writer marks a data row.
struct TableCsvSink {
  CsvWriter writer;
  std::vector<std::string> columns;
  std::vector<TableNote> notes;
  bool level_column = false;
  bool data_row_written = false;
  // The row writer's working state, set with the columns and kept between
  // rows: the positions in `columns` of the distinct names in the order of
  // a row's cell map, each column's place among them, the current row's
  // cell of each distinct name, and the field list.
  std::vector<std::uint32_t> sorted_columns;
  std::vector<std::size_t> column_slots;
  std::vector<const TableCell*> row_cells;
  std::vector<CsvField> row_fields;
  // The last written row, kept for `reuse_row_record`.
  TableRow spare_row;
};

// The text with an apostrophe in front when its first character is TAB, LF,
// CR, "+", "-", "=" or "@", so that a spreadsheet shows it rather than
// reading it as a formula. Only the first character counts.
std::string guard_csv_cell(std::string_view text);
// Whether `guard_csv_cell` would add the apostrophe.
bool csv_cell_needs_guard(std::string_view text);

// Writes the header record ("Level" first for a hierarchical table, then
// each column's title, guarded) and keeps the header's columns, notes and
// level flag in the sink.
TablesResult<void> write_header_record(TableCsvSink& sink, TableHeader header);
// Writes one row in the sink's column order (the level first when the sink
// has the level column); a cell missing from the row is written empty.
TablesResult<void> write_row_record(TableCsvSink& sink, TableRow row);
// A row record to fill for the next `write_row_record`: the last written
// row's storage with its key, lists and location emptied, level 0 and no
// parent row, its cell map still holding the last row's cells. A renderer
// that sets the same columns on every row overwrites them in place instead
// of building and freeing a cell map per row; one that does not clears the
// map first. A fresh sink gives an empty row.
TableRow reuse_row_record(TableCsvSink& sink);

}  // namespace plovik::tables
