// A populated matrix (rows, columns and the marked cells between them) and
// its CSV, streamed row by row to a staged file: a dense matrix can be far
// larger than anything worth holding as one text.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "plovik/tables/csv/table_csv.hpp"
#include "plovik/tables/notes/table_note.hpp"
#include "plovik/tables/tables_error.hpp"

namespace plovik::tables {

// Which way the traceability of a matrix reads, and so its cell mark.
enum class TraceDirection : std::uint8_t { Undirected = 0, RowToColumn = 1, ColumnToRow = 2 };

// The mark of every cell of a matrix with this direction: "✔", "↗" or "↙".
std::string_view matrix_cell_mark(TraceDirection direction);
// The direction a cell view's `direction` option names: "row2col",
// "col2row", anything else (or nothing) is undirected.
TraceDirection trace_direction_from_option(std::optional<std::string_view> option);

enum class TraceKind : std::uint8_t { Allocation = 0, Connection = 1 };

// The specialised matrix definition a view specializes.
enum class MatrixKind : std::uint8_t { Connection, Allocation, Derivation };

// One row or column element.
struct MatrixAxisEntry {
  std::string id;
  std::string label;
  std::string full_name;
  std::optional<SourceLocation> location;
  std::optional<std::string> hint;
  friend bool operator==(const MatrixAxisEntry&, const MatrixAxisEntry&) = default;
};

struct MatrixCellItem {
  std::string element_id;
  std::optional<SourceLocation> location;
  TraceKind kind = TraceKind::Connection;
  friend bool operator==(const MatrixCellItem&, const MatrixCellItem&) = default;
};

struct MatrixCell {
  std::string text;
  std::vector<MatrixCellItem> items;
  bool weak = false;
  bool derivation_nonrequirement = false;
  friend bool operator==(const MatrixCell&, const MatrixCell&) = default;
};

struct AllowedTraceKinds {
  bool allocation = false;
  bool connection = false;
  bool derivation = false;
  friend bool operator==(const AllowedTraceKinds&, const AllowedTraceKinds&) = default;
};

// Row id → column id → the marked cell. Only marked cells are present.
using MatrixCells = std::unordered_map<std::string, std::unordered_map<std::string, MatrixCell>>;

// Owns all its texts and holds no engine object, so it can be cached and
// written after the model has changed.
struct MatrixData {
  std::vector<MatrixAxisEntry> rows;
  std::vector<MatrixAxisEntry> columns;
  std::vector<TableNote> notes;
  MatrixCells cells;
  AllowedTraceKinds allowed_kinds;
  bool vertical_column_names = false;
  TraceDirection direction = TraceDirection::Undirected;
  friend bool operator==(const MatrixData&, const MatrixData&) = default;
};

// Writes the matrix as CSV to `target` through a staged file (behind the
// byte-order mark when `bom` is set): a header of an empty field and the
// guarded column labels, then per row its guarded label and per column the
// cell's mark or an empty field. False, touching nothing, when the matrix
// has no row or no column. A failure is the Python exception of
// `output_file_error`; the target is then untouched and no staged file
// remains. Memory stays at one record and the write buffer.
TablesResult<bool> stream_matrix_csv(MatrixData matrix, const std::filesystem::path& target, bool bom);

}  // namespace plovik::tables
