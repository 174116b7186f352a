// The records a table renderer hands over (one header, then one row per
// table row), the sink that turns them into CSV, and the cell guard shared
// by every table and matrix output.
#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plovik/tables/cells/table_cell.hpp"
#include "plovik/tables/csv/csv_writer.hpp"
#include "plovik/tables/notes/table_note.hpp"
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

// A table's columns in header order, fixed once per render, and for each
// column the first column of the same name: columns sharing a name share one
// cell, as a row keyed by name holds them.
struct ColumnSlots {
  std::vector<std::string> names;
  std::vector<std::uint32_t> slots;
  // Whether some column shares its slot with an earlier one.
  bool shared = false;

  explicit ColumnSlots(std::vector<std::string> columns);
  // The slot of the column named `name`; none when no column has it.
  std::optional<std::uint32_t> slot_of(std::string_view name) const;
};

// The cells of one row. A renderer's row holds them by column index against
// the columns the sink fixed for the render (no lookup by name, no map);
// a row filled by name without fixed columns keeps the names it was given.
// Lookups by name work on both.
class RowCells {
 public:
  RowCells() = default;
  // A row keyed by name; what the cells convert to for a caller keeping
  // them.
  RowCells(std::map<std::string, TableCell> by_name);  // NOLINT: converts like the map it stands for
  operator std::map<std::string, TableCell>() const;

  // Holds the cells by the columns of `columns`, all absent.
  void fix_columns(std::shared_ptr<const ColumnSlots> columns);
  const ColumnSlots* fixed_columns() const { return fixed_.get(); }
  // A row with fixed columns: the cell of column `column` (shared with the
  // columns of its name), replaced by `cell`.
  void set(std::size_t column, TableCell cell);
  // A row with fixed columns: the cell of column `column`, or null.
  const TableCell* column_cell(std::size_t column) const {
    const std::uint32_t slot = fixed_->slots[column];
    return present_[slot] ? &cells_[slot] : nullptr;
  }

  // The cell named `name`, made absent-to-empty when missing.
  TableCell& operator[](std::string_view name);
  // The cell named `name`; throws std::out_of_range when missing.
  const TableCell& at(std::string_view name) const;
  void insert_or_assign(std::string_view name, TableCell cell) { (*this)[name] = std::move(cell); }
  const TableCell* find(std::string_view name) const;
  // Every cell absent; fixed columns stay fixed.
  void clear();
  bool empty() const { return size() == 0; }
  std::size_t size() const;
  // `visit(TableCell&)` on every present cell.
  template <typename Visit>
  void for_each(Visit&& visit) {
    for (std::size_t i = 0; i < cells_.size(); ++i)
      if (present_[i]) visit(cells_[i]);
  }

 private:
  // Leaves the fixed columns for names of its own, keeping the cells.
  void unfix();

  std::shared_ptr<const ColumnSlots> fixed_;
  // Fixed: one per column (only the slots used); by name: one per name.
  std::vector<TableCell> cells_;
  std::vector<char> present_;
  std::vector<std::string> names_;  // by name only
};

// The parent position of a row that is nested under no other row.
inline constexpr std::uint32_t kNoParentRow = std::numeric_limits<std::uint32_t>::max();

struct TableRow {
  std::string key;
  std::vector<std::uint32_t> group_indices;
  std::vector<TableGroupInfo> new_groups;
  std::optional<SourceLocation> location;
  RowCells cells;
  std::uint32_t level = 0;
  std::uint32_t parent_row = kNoParentRow;
};

// The CSV of one table as it is rendered: the header writer fills the
// columns, notes and level flag; each row writer marks a data row.
struct TableCsvSink {
  CsvWriter writer;
  std::vector<std::string> columns;
  std::vector<TableNote> notes;
  // The hints of the header's columns, in column order.
  std::vector<ColumnHint> hints;
  bool level_column = false;
  bool data_row_written = false;
  // The row writer's working state, set with the columns and kept between
  // rows: the columns fixed for the rows it hands out, and the field list.
  std::shared_ptr<const ColumnSlots> column_slots;
  std::vector<CsvField> row_fields;
  // The last written row, kept for `reuse_row_record`.
  TableRow spare_row;
  // The row being written cell by cell: its level and the next column a
  // cell goes to. Columns sharing a name show the last cell given for any
  // of them, so their texts wait in slots until the row ends.
  std::uint32_t open_row_level = 0;
  std::size_t next_column = 0;
  std::vector<std::string> slot_texts;
  std::vector<char> slot_present;
};

// The text with an apostrophe in front when its first character is TAB, LF,
// CR, "+", "-", "=" or "@", so that a spreadsheet shows it rather than
// reading it as a formula. Only the first character counts.
std::string guard_csv_cell(std::string_view text);
// Whether `guard_csv_cell` would add the apostrophe.
bool csv_cell_needs_guard(std::string_view text);

// Writes the header record ("Level" first for a hierarchical table, then
// each column's title, guarded) and keeps the header's columns, notes, level
// flag and the columns' hints (their `representation_warning`, once per
// column name) in the sink.
TablesResult<void> write_header_record(TableCsvSink& sink, TableHeader header);
// Writes one row in the sink's column order (the level first when the sink
// has the level column); a cell missing from the row is written empty.
TablesResult<void> write_row_record(TableCsvSink& sink, TableRow row);
// A row record to fill for the next `write_row_record`: the last written
// row's storage with its key, lists and location emptied, level 0 and no
// parent row, its cells still holding the last row's cells, held by the
// header's columns. A renderer that sets the same columns on every row
// overwrites them in place; one that does not clears the cells first. A
// fresh sink gives an empty row.
TableRow reuse_row_record(TableCsvSink& sink);

// One row written cell by cell, each cell's text encoded straight into the
// sink's CSV, for a renderer that keeps nothing of a row but its texts:
// `begin_row_cells`, then `put_row_cell` for each column that has a cell,
// in ascending column order (a column skipped is written empty), then
// `end_row_cells`. The record is the one `write_row_record` writes for the
// same cells. `drop_row_cells` forgets the row begun.
void begin_row_cells(TableCsvSink& sink, std::uint32_t level = 0);
void put_row_cell(TableCsvSink& sink, std::size_t column, std::string_view text);
TablesResult<void> end_row_cells(TableCsvSink& sink);
void drop_row_cells(TableCsvSink& sink);

}  // namespace plovik::tables
