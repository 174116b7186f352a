/*
 * Turns table headers and rows into CSV records, guarding cells that a spreadsheet could read as a
 * formula. `write_header_record` comes first, as it fixes the sink's columns and their slots. A
 * row then arrives either whole through `write_row_record`, or cell by cell through
 * `begin_row_cells`, `put_row_cell` and `end_row_cells`. Columns that share a name share one slot
 * and so show the same cell, which decides whether cells can be encoded at once or must be held
 * until the row ends.
 */
#include "plovik/tables/csv/table_csv.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

namespace plovik::tables {

bool csv_cell_needs_guard(std::string_view text) {
  if (text.empty()) return false;
  // Every guarded character is ASCII, so the first byte decides: a lead
  // byte of a longer UTF-8 sequence never equals one of them.
  switch (text.front()) {
    case '\t':
    case '\n':
    case '\r':
    case '+':
    case '-':
    case '=':
    case '@':
      return true;
    default:
      return false;
  }
}

// The apostrophe becomes part of the text here: `=A1` is returned as `'=A1`. Rows avoid this copy
// by passing a flag to the writer instead.
std::string guard_csv_cell(std::string_view text) {
  if (!csv_cell_needs_guard(text)) return std::string(text);
  std::string guarded;
  guarded.reserve(text.size() + 1);
  guarded.push_back('\'');
  guarded.append(text);
  return guarded;
}

// Each column gets the index of the first column with its name. For A, B, A the slots are 0, 1, 0
// and `shared` is true; with distinct names each slot equals its own index and `shared` stays
// false.
ColumnSlots::ColumnSlots(std::vector<std::string> columns) : names(std::move(columns)) {
  slots.reserve(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    const auto first = std::find(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(i), names[i]);
    slots.push_back(static_cast<std::uint32_t>(first - names.begin()));
    shared = shared || slots.back() != i;
  }
}

std::optional<std::uint32_t> ColumnSlots::slot_of(std::string_view name) const {
  const auto found = std::find(names.begin(), names.end(), name);
  if (found == names.end()) return std::nullopt;
  return slots[static_cast<std::size_t>(found - names.begin())];
}

RowCells::RowCells(std::map<std::string, TableCell> by_name) {
  for (auto& [name, cell] : by_name) {
    names_.push_back(name);
    cells_.push_back(std::move(cell));
  }
  present_.assign(cells_.size(), 1);
}

// Absent cells are left out. Names come from the fixed columns when there are any, since `names_`
// is empty in that state.
RowCells::operator std::map<std::string, TableCell>() const {
  std::map<std::string, TableCell> by_name;
  for (std::size_t i = 0; i < cells_.size(); ++i) {
    if (present_[i]) by_name.emplace(fixed_ ? fixed_->names[i] : names_[i], cells_[i]);
  }
  return by_name;
}

// From here on cells are addressed by slot and names come from `columns`. Old cell objects may
// stay in the vector, but their flags are zero, so they count as absent until set again.
void RowCells::fix_columns(std::shared_ptr<const ColumnSlots> columns) {
  fixed_ = std::move(columns);
  names_.clear();
  cells_.resize(fixed_->names.size());
  present_.assign(cells_.size(), 0);
}

// Needs a prior `fix_columns` and an index within its columns. Setting a column whose name
// occurred earlier overwrites the cell of that first column.
void RowCells::set(std::size_t column, TableCell cell) {
  const std::uint32_t slot = fixed_->slots[column];
  cells_[slot] = std::move(cell);
  present_[slot] = 1;
}

// Goes back to cells with their own names, for when a name outside the fixed columns is needed.
// Present cells keep their column order, and names must be copied out before `fixed_` is released.
void RowCells::unfix() {
  std::vector<TableCell> cells;
  std::vector<std::string> names;
  for (std::size_t i = 0; i < cells_.size(); ++i) {
    if (!present_[i]) continue;
    names.push_back(fixed_->names[i]);
    cells.push_back(std::move(cells_[i]));
  }
  fixed_.reset();
  cells_ = std::move(cells);
  names_ = std::move(names);
  present_.assign(cells_.size(), 1);
}

// Adds an empty cell when the name has none. With fixed columns an unknown name first undoes the
// fixing, after which access by column index no longer applies. A reference returned earlier may
// dangle once another name is added, as the vector can move.
TableCell& RowCells::operator[](std::string_view name) {
  if (fixed_) {
    if (auto slot = fixed_->slot_of(name)) {
      if (!present_[*slot]) {
        // `clear` only drops the flags, so the old content has to be wiped before the cell counts
        // as present again.
        cells_[*slot] = TableCell{};
        present_[*slot] = 1;
      }
      return cells_[*slot];
    }
    unfix();
  }
  const auto found = std::find(names_.begin(), names_.end(), name);
  const auto at = static_cast<std::size_t>(found - names_.begin());
  if (found != names_.end()) {
    if (!present_[at]) {
      cells_[at] = TableCell{};
      present_[at] = 1;
    }
    return cells_[at];
  }
  names_.emplace_back(name);
  present_.push_back(1);
  return cells_.emplace_back();
}

const TableCell* RowCells::find(std::string_view name) const {
  std::optional<std::size_t> at;
  if (fixed_) {
    at = fixed_->slot_of(name);
  } else if (const auto found = std::find(names_.begin(), names_.end(), name); found != names_.end()) {
    at = static_cast<std::size_t>(found - names_.begin());
  }
  return at && present_[*at] ? &cells_[*at] : nullptr;
}

const TableCell& RowCells::at(std::string_view name) const {
  if (const TableCell* cell = find(name)) return *cell;
  throw std::out_of_range("no cell named " + std::string(name));
}

void RowCells::clear() {
  // Fixed cells keep their objects for the next row; only the flags say that they are gone.
  if (fixed_) {
    std::fill(present_.begin(), present_.end(), 0);
    return;
  }
  cells_.clear();
  names_.clear();
  present_.clear();
}

std::size_t RowCells::size() const { return static_cast<std::size_t>(std::count(present_.begin(), present_.end(), 1)); }

TablesResult<void> write_header_record(TableCsvSink& sink, TableHeader header) {
  std::vector<std::string> fields;
  fields.reserve(header.columns.size() + 1);
  if (header.level_column) fields.emplace_back("Level");
  std::vector<ColumnHint> hints;
  for (const std::string& name : header.columns) {
    auto info = header.column_infos.find(name);
    // A column with an info is headed by its title, any other by its name. The guard applies to
    // headings as well, since they come from the model.
    fields.push_back(guard_csv_cell(info != header.column_infos.end() ? info->second.title : name));
    if (info == header.column_infos.end() || !info->second.representation_warning) continue;
    // Columns sharing a name share one info, so one hint.
    const bool seen = std::ranges::any_of(hints, [&](const ColumnHint& hint) { return hint.column_title == name; });
    if (!seen) hints.push_back(ColumnHint{info->second.title, *info->second.representation_warning});
  }
  if (auto written = sink.writer.write_record(std::span<const std::string>(fields)); !written) {
    return std::unexpected(TablesError::Internal{"CSV header write failed: " + written.error().text});
  }
  // The sink changes only after the header was written, so a failed write leaves its columns and
  // notes as they were. The slots are built from `sink.columns`, which must therefore be moved in
  // first.
  sink.level_column = header.level_column;
  sink.columns = std::move(header.columns);
  sink.notes = std::move(header.notes);
  sink.hints = std::move(hints);
  sink.column_slots = std::make_shared<const ColumnSlots>(sink.columns);
  return {};
}

namespace {

// The columns fixed for the sink's header, made again when the columns were
// changed since.
const ColumnSlots& sink_column_slots(TableCsvSink& sink) {
  if (!sink.column_slots || sink.column_slots->names.size() != sink.columns.size())
    sink.column_slots = std::make_shared<const ColumnSlots>(sink.columns);
  return *sink.column_slots;
}

// The decimal text of a row's level, in `digits`.
using LevelDigits = char[std::numeric_limits<std::uint32_t>::digits10 + 1];
std::string_view level_text(std::uint32_t level, LevelDigits& digits) {
  const char* end = std::to_chars(std::begin(digits), std::end(digits), level).ptr;
  return {digits, static_cast<std::size_t>(end - digits)};
}

TablesResult<void> row_written(TableCsvSink& sink, std::expected<void, CsvError> written) {
  if (!written) return std::unexpected(TablesError::Internal{"CSV row write failed: " + written.error().text});
  // `finish_table_csv` returns no text until this is set, so it must be set only for a record that
  // was really written.
  sink.data_row_written = true;
  return {};
}

// Writes one row record in the sink's column order, the text of column i
// being `text_of(i)` (a pointer, null for an empty cell). The fields point
// into the caller's texts: nothing is copied before the writer encodes them.
template <typename TextOf>
TablesResult<void> write_row_fields(TableCsvSink& sink, std::uint32_t level, TextOf text_of) {
  std::vector<CsvField>& fields = sink.row_fields;
  const std::size_t first = sink.level_column ? 1 : 0;
  fields.resize(first + sink.columns.size());
  // Must live until `write_record` returns, because the first field only points into it.
  LevelDigits digits;
  if (sink.level_column) fields[0] = {level_text(level, digits), false};
  for (std::size_t i = 0; i < sink.columns.size(); ++i) {
    const std::string* text = text_of(i);
    fields[first + i] = text == nullptr ? CsvField{} : CsvField{*text, csv_cell_needs_guard(*text)};
  }
  return row_written(sink, sink.writer.write_record(std::span<const CsvField>(fields)));
}

}  // namespace

TablesResult<void> write_row_record(TableCsvSink& sink, TableRow row) {
  const ColumnSlots& slots = sink_column_slots(sink);
  // A row held by the sink's columns is read by index; any other by name.
  const bool by_index = row.cells.fixed_columns() == &slots;
  auto written = write_row_fields(sink, row.level, [&](std::size_t i) -> const std::string* {
    const TableCell* cell = by_index ? row.cells.column_cell(i) : row.cells.find(sink.columns[i]);
    return cell == nullptr ? nullptr : &cell->text;
  });
  if (!written) return written;
  // The row is given up only after the write, since the fields point into its texts.
  // `reuse_row_record` picks it up for the next row.
  sink.spare_row = std::move(row);
  return {};
}

void begin_row_cells(TableCsvSink& sink, std::uint32_t level) {
  const ColumnSlots& slots = sink_column_slots(sink);
  sink.open_row_level = level;
  sink.next_column = 0;
  // With shared names a later cell may still replace the text of an earlier column, so nothing can
  // be encoded yet and texts are kept by slot. Otherwise the record is opened in the writer at
  // once, starting with the level.
  if (slots.shared) {
    sink.slot_texts.resize(slots.names.size());
    sink.slot_present.assign(slots.names.size(), 0);
    return;
  }
  sink.writer.open_record();
  LevelDigits digits;
  if (sink.level_column) sink.writer.append_field(level_text(level, digits));
}

// Needs an open row. Without shared names columns must come in rising order, as encoded fields
// cannot be revisited; with shared names order is free and the last text for a slot wins.
void put_row_cell(TableCsvSink& sink, std::size_t column, std::string_view text) {
  const ColumnSlots& slots = *sink.column_slots;
  if (slots.shared) {
    const std::uint32_t slot = slots.slots[column];
    sink.slot_texts[slot].assign(text);
    sink.slot_present[slot] = 1;
    return;
  }
  // Skipped columns become empty fields: with `next_column` at 1 and `column` at 3, columns 1 and
  // 2 are filled, then 3 is written and `next_column` is 4.
  for (; sink.next_column < column; ++sink.next_column) sink.writer.append_field({});
  sink.writer.append_field(text, csv_cell_needs_guard(text));
  sink.next_column = column + 1;
}

TablesResult<void> end_row_cells(TableCsvSink& sink) {
  const ColumnSlots& slots = *sink.column_slots;
  if (slots.shared) {
    return write_row_fields(sink, sink.open_row_level, [&](std::size_t i) -> const std::string* {
      const std::uint32_t slot = slots.slots[i];
      return sink.slot_present[slot] ? &sink.slot_texts[slot] : nullptr;
    });
  }
  // Fills the columns after the last cell, so that the record has as many fields as the header.
  for (; sink.next_column < slots.names.size(); ++sink.next_column) sink.writer.append_field({});
  return row_written(sink, sink.writer.close_record());
}

void drop_row_cells(TableCsvSink& sink) {
  // With shared names the writer has seen nothing of this row yet, and the next `begin_row_cells`
  // resets the flags.
  if (!sink.column_slots->shared) sink.writer.drop_record();
}

TableRow reuse_row_record(TableCsvSink& sink) {
  TableRow row = std::move(sink.spare_row);
  row.key.clear();
  row.group_indices.clear();
  row.new_groups.clear();
  row.location.reset();
  row.level = 0;
  row.parent_row = kNoParentRow;
  // Ties the cells to the sink's current slots, so that `write_row_record` can read them by index.
  if (sink.column_slots && row.cells.fixed_columns() != sink.column_slots.get()) {
    row.cells.fix_columns(sink.column_slots);
  }
  return row;
}

}  // namespace plovik::tables
