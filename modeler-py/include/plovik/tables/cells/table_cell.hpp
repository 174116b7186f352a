// One evaluated table cell and the records it is assembled from: where its
// value is written, the warnings about it, its documentation split into text
// runs and images, and what one element of a chain result contributes. The
// three constructors build the cells of rows without a value of their own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plovik/api/engine_classes.hpp"
#include "plovik/tables/cells/value_kinds.hpp"
#include "plovik/tables/model/element_locations.hpp"

namespace plovik::tables {

struct ColumnPlan;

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
  // How a single attribute value is typed in; only for an attribute value
  // without enumeration choices.
  std::optional<ValueInputKind> input_kind;
};

// What one element of a chain result contributes to its cell.
struct ElementValue {
  std::string text;
  bool has_value = false;
  // The elements whose text this is.
  std::vector<api::ObjectRef> sources;
  std::vector<DocSegment> segments;
  std::vector<CellIssue> issues;
  std::optional<std::vector<std::string>> choice_labels;
  std::optional<std::vector<std::string>> choice_values;
  bool multiple_allowed = false;
  bool non_default = false;
  bool quantity = false;
  // The representation's own precondition for editing.
  bool editable_kind = false;
  MultiValueConformance conformance = MultiValueConformance::Conforming;
  std::optional<ValueInputKind> input_kind;
};

// The separator of the texts of several elements in one cell of a column of
// this representation kind (the index of `ColRep`).
std::string_view representation_separator(std::uint8_t representation);

// A column that can hold editable cells: its chain resolved, it shows an
// attribute value, a named documentation or a textual representation, and
// its last step (if any) is not a list.
bool is_editable_column(const ColumnPlan& column);

// Sets the flags that follow from the cell's lists (documentation conflict,
// has warnings, has locations, multiplicity conflict).
void derive_cell_flags(TableCell& cell);

TableCell make_read_only_cell(std::string text, std::string reason);
// "N/A" (or the column's text for it), read-only, not applicable.
TableCell make_not_applicable_cell(const ColumnPlan& column);
// The column's default text; editable only with an element value in an
// editable column.
TableCell make_default_cell(const ColumnPlan& column, const ElementValue* value);

inline constexpr std::string_view kNotEditableInView = "Not editable in this view";
inline constexpr std::string_view kNotApplicableToRow = "Not applicable to this row";

}  // namespace plovik::tables
