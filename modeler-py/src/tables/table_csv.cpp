#include "plovik/tables/table_csv.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <iterator>
#include <limits>
#include <numeric>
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

namespace {

// Sorts the sink's distinct column names into the order of a row's cell map
// and notes each column's place among them, for the row writer's walk.
void index_columns(TableCsvSink& sink) {
  const auto by_name = [&](std::uint32_t a, std::uint32_t b) { return sink.columns[a] < sink.columns[b]; };
  const auto same_name = [&](std::uint32_t a, std::uint32_t b) { return sink.columns[a] == sink.columns[b]; };
  std::vector<std::uint32_t>& sorted = sink.sorted_columns;
  sorted.resize(sink.columns.size());
  std::iota(sorted.begin(), sorted.end(), 0);
  std::stable_sort(sorted.begin(), sorted.end(), by_name);
  sorted.erase(std::unique(sorted.begin(), sorted.end(), same_name), sorted.end());
  sink.column_slots.clear();
  for (const std::string& name : sink.columns) {
    const auto place = std::lower_bound(sorted.begin(), sorted.end(), name,
                                        [&](std::uint32_t a, const std::string& b) { return sink.columns[a] < b; });
    sink.column_slots.push_back(static_cast<std::size_t>(place - sorted.begin()));
  }
  sink.row_cells.assign(sorted.size(), nullptr);
}

}  // namespace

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
  index_columns(sink);
  return {};
}

TablesResult<void> write_row_record(TableCsvSink& sink, TableRow row) {
  if (sink.column_slots.size() != sink.columns.size()) index_columns(sink);
  // One walk over the cell map, in the order of its names, finds the cell
  // of each distinct column name.
  std::vector<const TableCell*>& found = sink.row_cells;
  std::fill(found.begin(), found.end(), nullptr);
  auto cell = row.cells.begin();
  for (std::size_t k = 0; k < found.size() && cell != row.cells.end();) {
    const int order = cell->first.compare(sink.columns[sink.sorted_columns[k]]);
    if (order < 0) {
      ++cell;
    } else if (order > 0) {
      ++k;
    } else {
      found[k++] = &cell->second;
      ++cell;
    }
  }
  // The fields point into the row's cells: nothing is copied before the
  // writer encodes them.
  std::vector<CsvField>& fields = sink.row_fields;
  const std::size_t first = sink.level_column ? 1 : 0;
  fields.resize(first + sink.columns.size());
  char level[std::numeric_limits<std::uint32_t>::digits10 + 1];
  if (sink.level_column) {
    const char* end = std::to_chars(std::begin(level), std::end(level), row.level).ptr;
    fields[0] = {std::string_view(level, static_cast<std::size_t>(end - level)), false};
  }
  for (std::size_t i = 0; i < sink.columns.size(); ++i) {
    const TableCell* column_cell = found[sink.column_slots[i]];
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
  return row;
}

}  // namespace plovik::tables
