#include "plovik/tables/table_csv.hpp"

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
  return {};
}

TablesResult<void> write_row_record(TableCsvSink& sink, TableRow row) {
  // The fields point into the row's cells: nothing is copied before the
  // writer encodes them.
  std::vector<CsvField>& fields = sink.row_fields;
  fields.clear();
  const std::string level = sink.level_column ? std::to_string(row.level) : std::string();
  if (sink.level_column) fields.push_back({level, false});
  for (const std::string& name : sink.columns) {
    auto cell = row.cells.find(name);
    if (cell == row.cells.end()) {
      fields.push_back({});
    } else {
      fields.push_back({cell->second.text, csv_cell_needs_guard(cell->second.text)});
    }
  }
  if (auto written = sink.writer.write_record(std::span<const CsvField>(fields)); !written) {
    return std::unexpected(TablesError::Internal{"CSV row write failed: " + written.error().text});
  }
  sink.data_row_written = true;
  return {};
}

}  // namespace plovik::tables
