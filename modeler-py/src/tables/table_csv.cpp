#include "plovik/tables/table_csv.hpp"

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

std::string guard_csv_cell(std::string_view text) {
  if (!csv_cell_needs_guard(text)) return std::string(text);
  std::string guarded;
  guarded.reserve(text.size() + 1);
  guarded.push_back('\'');
  guarded.append(text);
  return guarded;
}

ColumnSlots::ColumnSlots(std::vector<std::string> columns) : names(std::move(columns)) {
  slots.reserve(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    const auto first = std::find(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(i), names[i]);
    slots.push_back(static_cast<std::uint32_t>(first - names.begin()));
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

RowCells::operator std::map<std::string, TableCell>() const {
  std::map<std::string, TableCell> by_name;
  for (std::size_t i = 0; i < cells_.size(); ++i) {
    if (present_[i]) by_name.emplace(fixed_ ? fixed_->names[i] : names_[i], cells_[i]);
  }
  return by_name;
}

void RowCells::fix_columns(std::shared_ptr<const ColumnSlots> columns) {
  fixed_ = std::move(columns);
  names_.clear();
  cells_.resize(fixed_->names.size());
  present_.assign(cells_.size(), 0);
}

void RowCells::set(std::size_t column, TableCell cell) {
  const std::uint32_t slot = fixed_->slots[column];
  cells_[slot] = std::move(cell);
  present_[slot] = 1;
}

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

TableCell& RowCells::operator[](std::string_view name) {
  if (fixed_) {
    if (auto slot = fixed_->slot_of(name)) {
      if (!present_[*slot]) {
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
  for (const std::string& name : header.columns) {
    auto info = header.column_infos.find(name);
    fields.push_back(guard_csv_cell(info != header.column_infos.end() ? info->second.title : name));
  }
  if (auto written = sink.writer.write_record(std::span<const std::string>(fields)); !written) {
    return std::unexpected(TablesError::Internal{"CSV header write failed: " + written.error().text});
  }
  sink.level_column = header.level_column;
  sink.columns = std::move(header.columns);
  sink.notes = std::move(header.notes);
  sink.column_slots = std::make_shared<const ColumnSlots>(sink.columns);
  return {};
}

TablesResult<void> write_row_record(TableCsvSink& sink, TableRow row) {
  if (!sink.column_slots || sink.column_slots->names.size() != sink.columns.size())
    sink.column_slots = std::make_shared<const ColumnSlots>(sink.columns);
  // The fields point into the row's cells: nothing is copied before the
  // writer encodes them. A row held by the sink's columns is read by index;
  // any other by name.
  const bool by_index = row.cells.fixed_columns() == sink.column_slots.get();
  std::vector<CsvField>& fields = sink.row_fields;
  const std::size_t first = sink.level_column ? 1 : 0;
  fields.resize(first + sink.columns.size());
  char level[std::numeric_limits<std::uint32_t>::digits10 + 1];
  if (sink.level_column) {
    const char* end = std::to_chars(std::begin(level), std::end(level), row.level).ptr;
    fields[0] = {std::string_view(level, static_cast<std::size_t>(end - level)), false};
  }
  for (std::size_t i = 0; i < sink.columns.size(); ++i) {
    const TableCell* column_cell = by_index ? row.cells.column_cell(i) : row.cells.find(sink.columns[i]);
    fields[first + i] = column_cell == nullptr
                            ? CsvField{}
                            : CsvField{column_cell->text, csv_cell_needs_guard(column_cell->text)};
  }
  if (auto written = sink.writer.write_record(std::span<const CsvField>(fields)); !written) {
    return std::unexpected(TablesError::Internal{"CSV row write failed: " + written.error().text});
  }
  sink.data_row_written = true;
  sink.spare_row = std::move(row);
  return {};
}

TableRow reuse_row_record(TableCsvSink& sink) {
  TableRow row = std::move(sink.spare_row);
  row.key.clear();
  row.group_indices.clear();
  row.new_groups.clear();
  row.location.reset();
  row.level = 0;
  row.parent_row = kNoParentRow;
  if (sink.column_slots && row.cells.fixed_columns() != sink.column_slots.get()) {
    row.cells.fix_columns(sink.column_slots);
  }
  return row;
}

}  // namespace plovik::tables
