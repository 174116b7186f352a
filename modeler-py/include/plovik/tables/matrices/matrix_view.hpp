// Matrix views: finding the row, column and cell views of a matrix view,
// collecting their elements, the read-only population and the driver that
// chooses between it and the editable one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <variant>
#include <vector>

#include "plovik/api/engine_classes.hpp"
#include "plovik/tables/matrices/editable_matrix.hpp"
#include "plovik/tables/matrices/matrix_cells.hpp"
#include "plovik/tables/matrices/matrix_data.hpp"
#include "plovik/tables/tables_error.hpp"
#include "plovik/tables/views/view_library.hpp"

namespace plovik::tables {

struct MatrixSubviews {
  api::ViewUsage row_view;
  api::ViewUsage column_view;
  api::ViewUsage cell_view;
};

// The row, column and cell views among the matrix view's owned children and
// inherited view features: each the first candidate that specializes the
// library's feature or is named like it. A missing one is an internal error
// naming `view_label`.
TablesResult<MatrixSubviews> find_matrix_subviews(const api::ViewUsage& matrix_view, std::string_view view_label,
                                                  const ViewLibrary& library);

struct AxisElements {
  std::vector<api::Element> elements;
  // Elements whose filter evaluation failed (saturating).
  std::uint32_t filter_error_count = 0;
  // The id texts of all exposed elements, before filtering (only on request).
  std::optional<std::unordered_set<std::string>> exposed_ids;
};

// The elements a child view exposes under its own content options and keeps
// through its filters, without standard-library elements.
TablesResult<AxisElements> collect_view_elements(const api::Model& model, const api::ViewUsage& view, bool with_ids);
inline TablesResult<AxisElements> collect_axis_elements(const api::Model& model, const api::ViewUsage& view) {
  return collect_view_elements(model, view, false);
}

// The cell view's `direction`: exactly "row2col" or "col2row", else
// undirected.
TablesResult<TraceDirection> read_trace_direction(const api::ViewUsage& cell_view);

// Populates the matrix view whose path text is `view_path` for reading only.
TablesResult<MatrixData> populate_readonly_matrix(const api::Model& model, const ViewLibrary& library,
                                                  std::string_view view_path, MatrixLoadProgress* progress);

// A read-only matrix, or an editable one with its edit context.
using MatrixOutcome = std::variant<MatrixData, EditableMatrix>;

// Finds the matrix view and populates it: editable when it specializes the
// library's `EditableMatrixView`, read-only otherwise.
TablesResult<MatrixOutcome> populate_matrix(const api::Model& model, std::string_view view_path,
                                            MatrixLoadProgress* progress);

// The matrix of a view of an already-loaded model; an editable matrix's
// edit context is dropped.
TablesResult<MatrixData> load_matrix_from_model(const api::Model& model, std::string_view view_path);

}  // namespace plovik::tables
