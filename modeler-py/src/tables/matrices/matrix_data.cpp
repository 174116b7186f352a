/*
 * Writes a matrix as CSV and turns the direction option into the mark shown in a cell. The export
 * refuses an empty axis, then reuses one record buffer for the header and for each row, passing it
 * to a stream over a staged file. The target path is given the content only in the last step,
 * after the remaining buffer is drained, so an error on the way returns before anything is
 * persisted there.
 */
#include "plovik/tables/matrices/matrix_data.hpp"

#include <span>
#include <utility>

#include "kestro/utils/fs.hpp"
#include "plovik/tables/csv/csv_output.hpp"

namespace plovik::tables {

std::string_view matrix_cell_mark(TraceDirection direction) {
  switch (direction) {
    case TraceDirection::RowToColumn:
      return "\u2197";
    case TraceDirection::ColumnToRow:
      return "\u2199";
    case TraceDirection::Undirected:
      break;
  }
  return "\u2714";
}

// An absent option compares unequal to both texts, so it ends as Undirected just like an unknown
// value.
TraceDirection trace_direction_from_option(std::optional<std::string_view> option) {
  if (option == "row2col") return TraceDirection::RowToColumn;
  if (option == "col2row") return TraceDirection::ColumnToRow;
  return TraceDirection::Undirected;
}

namespace {

// The staged file behind the CSV writer: the writer's buffer goes to the
// file each time it fills.
class MatrixCsvStream {
 public:
  explicit MatrixCsvStream(StagedFile file) : file_(std::move(file)) {}

  std::expected<void, kestro::IoError> write(std::span<const std::string> record) {
    if (auto written = writer_.write_record(record); !written) {
      return std::unexpected(kestro::IoError::custom(written.error().text));
    }
    if (writer_.full()) return drain();
    return {};
  }
  // Pending bytes are cleared only once the write succeeds, so a failed write leaves them in the
  // writer.
  std::expected<void, kestro::IoError> drain() {
    if (!kestro::write_all(file_.fd(), writer_.pending())) return std::unexpected(kestro::IoError::last());
    writer_.clear_pending();
    return {};
  }
  std::expected<void, kestro::IoError> bom() {
    if (!kestro::write_all(file_.fd(), kUtf8Bom)) return std::unexpected(kestro::IoError::last());
    return {};
  }
  // Callable only on an rvalue because it gives the staged file away. The drain comes first, since
  // the tail of the output may still sit in a buffer that never filled.
  std::expected<void, kestro::IoError> finish(const std::filesystem::path& target) && {
    if (auto drained = drain(); !drained) return drained;
    return std::move(file_).persist(target);
  }

 private:
  StagedFile file_;
  CsvWriter writer_;
};

std::expected<void, kestro::IoError> stream_records(MatrixData& matrix, const std::filesystem::path& target,
                                                    bool bom) {
  auto place = staging_place(target);
  if (!place) return std::unexpected(std::move(place.error()));
  auto staged = create_staging_file(place->directory, place->mode);
  if (!staged) return std::unexpected(std::move(staged.error()));
  MatrixCsvStream stream(std::move(*staged));
  if (bom) {
    if (auto written = stream.bom(); !written) return written;
  }

  // One extra field at index 0 holds the row label, so column i sits at i + 1. With 3 columns the
  // width is 4, and the header leaves field 0 empty.
  const std::size_t width = matrix.columns.size() + 1;
  std::vector<std::string> record(width);
  std::unordered_map<std::string_view, std::size_t> column_index;
  column_index.reserve(matrix.columns.size());
  for (std::size_t i = 0; i < matrix.columns.size(); ++i) {
    record[i + 1] = guard_csv_cell(matrix.columns[i].label);
    // A later column with the same id takes the cells.
    column_index.insert_or_assign(matrix.columns[i].id, i + 1);
  }
  if (auto written = stream.write(record); !written) return written;
  for (std::size_t i = 1; i < width; ++i) record[i].clear();

  // Remembers which fields a row set, so only those are cleared before the next row instead of the
  // full width.
  std::vector<std::size_t> filled;
  for (const MatrixAxisEntry& row : matrix.rows) {
    record[0] = guard_csv_cell(row.label);
    if (auto cells = matrix.cells.find(row.id); cells != matrix.cells.end()) {
      for (const auto& [column_id, cell] : cells->second) {
        auto position = column_index.find(column_id);
        // A cell whose column is not on the axis has no field and is left out.
        if (position == column_index.end()) continue;
        record[position->second] = guard_csv_cell(cell.text);
        filled.push_back(position->second);
      }
    }
    if (auto written = stream.write(record); !written) return written;
    for (std::size_t position : filled) record[position].clear();
    filled.clear();
  }
  return std::move(stream).finish(place->target);
}

}  // namespace

TablesResult<bool> stream_matrix_csv(MatrixData matrix, const std::filesystem::path& target, bool bom) {
  // False tells the caller that no file was written, as distinct from an error.
  if (matrix.rows.empty() || matrix.columns.empty()) return false;
  if (auto streamed = stream_records(matrix, target, bom); !streamed) {
    return std::unexpected(output_file_error(streamed.error(), target));
  }
  return true;
}

}  // namespace plovik::tables
