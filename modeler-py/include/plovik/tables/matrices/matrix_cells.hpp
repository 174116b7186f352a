// The rows, columns and marked cells of a matrix: one axis entry per row or
// column element, labelled by the axis view's `representation`, and the
// traceability links (connection and allocation usages) between them.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "plovik/api/engine_classes.hpp"
#include "plovik/tables/matrices/matrix_data.hpp"
#include "plovik/tables/matrices/matrix_notes.hpp"
#include "plovik/tables/model/feature_tree.hpp"
#include "plovik/tables/tables_error.hpp"

namespace plovik::tables {

// The progress of a matrix load that another thread may watch and cancel.
// Nothing in this system hands one in; the populations accept it all the
// same and report through it when it is there.
struct MatrixLoadProgress {
  std::atomic<bool> cancelled{false};
  std::atomic<std::uint32_t> phase{0};
  std::atomic<std::uint64_t> done{0};
  std::atomic<std::uint64_t> total{0};
};

// Sets the phase and its number of steps, nothing done yet.
void start_progress_phase(MatrixLoadProgress* progress, std::uint32_t phase, std::uint64_t total);
// Counts one step; the aborted error when the load was cancelled.
TablesResult<void> progress_step(MatrixLoadProgress* progress);

// The representation of an axis view without a `representation` option.
inline constexpr std::string_view default_representation() { return "name"; }

// The entry of one row or column element, its label chosen by
// `representation` ("shortName", "qualifiedName", anything else: the name).
TablesResult<MatrixAxisEntry> make_axis_entry(const api::Element& element, std::string_view representation);
// The entries of the elements in order; stops at the first failing one.
TablesResult<std::vector<MatrixAxisEntry>> build_axis_entries(const std::vector<api::Element>& elements,
                                                              std::string_view representation);

// One traceability usage behind one cell, while the cells are built.
struct TraceLink {
  std::string element_id;
  std::optional<SourceLocation> location;
  TraceKind kind = TraceKind::Connection;
  bool is_weak = false;
  bool derivation_nonrequirement = false;
};

struct CellKeyHash {
  std::size_t operator()(const std::pair<std::string, std::string>& key) const noexcept {
    std::size_t a = std::hash<std::string>{}(key.first);
    return a ^ (std::hash<std::string>{}(key.second) + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
  }
};

using CellKey = std::pair<std::string, std::string>;
// (row id, column id) → the links of that cell, in the order of the cell
// view's elements.
using TraceLinkMap = std::unordered_map<CellKey, std::vector<TraceLink>, CellKeyHash>;

struct TraceLinks {
  TraceLinkMap links;
  // Id text → every connection or allocation usage looked at.
  ElementRegistry registry;
};

// The links of the cell view's connection and allocation usages between the
// row and column entries, read in `direction`. Weak links (through the
// owners of nested ends) only with `show_weak`; a port end stands for its
// owner with `ports_transparent` (never for allocations).
TablesResult<TraceLinks> build_trace_links(const std::vector<api::Element>& cell_elements,
                                           const std::vector<MatrixAxisEntry>& rows,
                                           const std::vector<MatrixAxisEntry>& columns, TraceDirection direction,
                                           bool show_weak, bool ports_transparent, MatrixLoadProgress* progress);

// (source id, target id, weak) as the usage declares it.
struct EndpointPair {
  std::string source;
  std::string target;
  bool is_weak = false;
  friend bool operator==(const EndpointPair&, const EndpointPair&) = default;
};

struct UsageEndpoints {
  // The strong pairs first, then the weak ones; each pair once.
  std::vector<EndpointPair> pairs;
  // A derivation connection with an end that is not a requirement.
  bool derivation_nonrequirement = false;
};

// The ids of a matrix's row and column entries.
struct AxisIds {
  const std::unordered_set<std::string>& rows;
  const std::unordered_set<std::string>& columns;
  // Whether one of `ids` is a row or a column.
  bool reaches(const std::vector<std::string>& ids) const;
};

TablesResult<UsageEndpoints> trace_links_of_element(const api::Element& usage, bool show_weak, bool ports_transparent,
                                                    const AxisIds& axes);
// The element a connection end feature points at (its `feature_target`).
// With `ports_transparent` a port stands for its owner. When that owner
// reaches neither axis (a port declared in a part definition that is on no
// axis) and the end is a feature chain (`engine.flyWheelPort`), the port
// stands for the chain's feature before it (`engine`), the usage that has the
// port; only one level is replaced.
TablesResult<api::Element> resolve_trace_end(const api::Feature& end_feature, bool ports_transparent,
                                             const AxisIds& axes);
// The end's id, then the ids of its definitions when it is a usage.
TablesResult<std::vector<std::string>> trace_end_ids(const api::Element& end);

// The cells a directed (source, target) pair marks in a matrix read in
// `direction`: at most two, the second only for an undirected matrix.
std::vector<CellKey> cell_pairs(const std::string& source, const std::string& target, TraceDirection direction,
                                const std::unordered_set<std::string>& row_ids,
                                const std::unordered_set<std::string>& column_ids);

// Whether a prefix or owned metadata usage of the element has a definition
// whose declared short name is `short_name`.
TablesResult<bool> has_metadata_with_short_name(const api::Element& element, std::string_view short_name);
TablesResult<bool> metadata_short_name_equals(const api::ObjectRef& metadata_usage, std::string_view short_name);
// A requirement usage or definition; a failing test counts as not.
bool is_requirement(const api::ObjectRef& element);

struct AssembledCells {
  MatrixCells cells;
  MatrixCellSet multi_connection_cells;
  MatrixCellSet nonrequirement_derivation_cells;
};

// The cells of the links, each showing the mark of `direction`, and the
// cells that need a note.
AssembledCells assemble_matrix_cells(TraceLinkMap links, TraceDirection direction);

}  // namespace plovik::tables
