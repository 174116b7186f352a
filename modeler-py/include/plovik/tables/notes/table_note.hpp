// The notes that travel with a rendered table or matrix (never written into
// a CSV): one record for every kind, from the matrix notes (kinds 1 to 10)
// to the column notes of a table (kinds 11 and 12). Each kind carries its own
// part of the payload; the other fields stay empty.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plovik/tables/orderings.hpp"

namespace plovik::tables {

enum class TableNoteKind : std::uint64_t {
  EditableMatrixReadOnly = 1,
  SeveralMatrixKinds = 2,
  MultiConnectionCells = 3,
  NonRequirementDerivation = 4,
  DefinitionsWithoutUsage = 5,
  DefinitionsWithSeveralUsages = 6,
  CircularFeatures = 7,
  DepthLimit = 8,
  EmptyAxis = 9,
  FilterErrors = 10,
  ColumnProblem = 11,
  ColumnNotApplicable = 12,
};

// A matrix cell a note is about, by its row and column labels.
struct CellMention {
  std::string row_label;
  std::string column_label;
  friend bool operator==(const CellMention&, const CellMention&) = default;
};

enum class MatrixAxis : std::uint8_t { Rows, Columns };

struct TableNote {
  TableNoteKind kind;
  // The column a column note is about (kinds 11, 12).
  std::string column_title;
  // The column's problem (kind 11) or the label of its first step (kind 12).
  std::string detail;
  std::string message;
  // Fixed per kind (`table_note_flag`).
  bool flag = false;
  // Kinds 3 and 4.
  std::vector<CellMention> cells;
  // Kinds 5, 6 and 7.
  std::vector<ElementMention> mentions;
  // The number of items the note is about (kinds 3 to 8), saturating.
  std::uint32_t count = 0;
  // Kind 9.
  std::optional<MatrixAxis> axis;
  friend bool operator==(const TableNote&, const TableNote&) = default;
};

// The flag every note of a kind carries.
constexpr bool table_note_flag(TableNoteKind kind) {
  switch (kind) {
    case TableNoteKind::MultiConnectionCells:
    case TableNoteKind::NonRequirementDerivation:
    case TableNoteKind::DefinitionsWithoutUsage:
    case TableNoteKind::DefinitionsWithSeveralUsages:
    case TableNoteKind::DepthLimit:
    case TableNoteKind::EmptyAxis:
    case TableNoteKind::ColumnNotApplicable:
      return true;
    case TableNoteKind::EditableMatrixReadOnly:
    case TableNoteKind::SeveralMatrixKinds:
    case TableNoteKind::CircularFeatures:
    case TableNoteKind::FilterErrors:
    case TableNoteKind::ColumnProblem:
      return false;
  }
  return false;
}

// A note of `kind` with its message and its kind's flag; the caller adds the
// payload.
TableNote make_table_note(TableNoteKind kind, std::string message);

// "Column `{title}`: {problem}": a column whose navigation chain is invalid.
TableNote column_problem_note(std::string_view title, std::string_view problem);
// "Column `{title}`: `{step}` is not applicable for any row.": a column whose
// first step applies to no row.
TableNote column_not_applicable_note(std::string_view title, std::string_view first_step_label);

// A column written in a notation that is deprecated, with the advice on
// what to write instead (a column plan's `hint`). It travels beside the
// notes, never in the CSV.
struct ColumnHint {
  std::string column_title;
  std::string hint;
  friend bool operator==(const ColumnHint&, const ColumnHint&) = default;
};

// "Column `{title}`: {hint}", the form a column's note takes.
std::string column_hint_message(const ColumnHint& hint);

// Where users are asked to write when filter evaluation failed.
inline constexpr std::string_view kSupportAddress = "support@plovik.dev";

// The note a table carries when some element's filter evaluation failed.
TableNote filter_error_note();

// A count of items for a note, saturating at the largest 32-bit value.
std::uint32_t saturated_note_count(std::size_t items);
// The sum of two counts, saturating at the largest 32-bit value.
inline std::uint32_t saturating_add(std::uint32_t a, std::uint32_t b) {
  constexpr std::uint32_t most = std::numeric_limits<std::uint32_t>::max();
  return b > most - a ? most : a + b;
}

}  // namespace plovik::tables
