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
#include "plovik/tables/table_note.hpp"
#include "plovik/tables/tables_error.hpp"

namespace plovik::tables {

// Where an element is written: a document URL and 1-based positions.
struct SourceLocation {
  std::string document;
  std::uint32_t start_line = 0;
  std::uint32_t start_character = 0;
  std::optional<std::uint32_t> end_line;
  std::optional<std::uint32_t> end_character;
  friend bool operator==(const SourceLocation&, const SourceLocation&) = default;
};

// One warning about a cell's value; every kind carries its message first.
struct CellIssue {
  enum class Kind : std::uint8_t {
    InvalidMultiplicity,
    MultipleValues,
    MultipleDocumentation,
    InheritedNonDefault,
    InheritedWithoutName,
  };
  Kind kind;
  std::string message;
  // InvalidMultiplicity: the bounds.
  std::int32_t lower = 0;
  std::int32_t upper = 0;
  // MultipleValues: the attribute's name; MultipleDocumentation: the
  // representation name as the message shows it.
  std::string name;
  friend bool operator==(const CellIssue&, const CellIssue&) = default;
};

// A piece of a documentation text: a run of text, or an image reference.
struct DocSegment {
  enum class Kind : std::uint8_t { TextRun, Image };
  Kind kind = Kind::TextRun;
  // The run's text, or the image's alternative text.
  std::string text;
  std::string target;
  std::optional<std::string> title;
  friend bool operator==(const DocSegment&, const DocSegment&) = default;
};

// One evaluated cell. The CSV writes only its text.
struct TableCell {
  std::string text;
  std::vector<SourceLocation> locations;
  std::vector<CellIssue> issues;
  std::vector<DocSegment> segments;
  // Why the cell cannot be edited; absent exactly when it is editable.
  std::optional<std::string> reason;
  std::optional<std::vector<std::string>> choice_labels;
  std::optional<std::vector<std::string>> choice_values;
  bool shows_default = false;
  bool not_applicable = false;
  bool documentation_conflict = false;
  bool has_warnings = false;
  bool editable = false;
  bool reason_flagged = false;
  bool inherited = false;
  bool non_default = false;
  bool has_locations = false;
  bool multiple_allowed = false;
  bool multiplicity_conflict = false;
  // How a single attribute value is typed in, by its number.
  std::optional<std::uint8_t> input_kind;
};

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

}  // namespace plovik::tables
