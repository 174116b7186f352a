// The flat table renderer: one table view of a loaded model, found by its
// path text, rendered row by row into a table CSV sink, and the driver that
// renders a view of an already-loaded model to CSV text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "plovik/api/engine_classes.hpp"
#include "plovik/tables/column_plan.hpp"
#include "plovik/tables/csv_output.hpp"
#include "plovik/tables/session_state.hpp"
#include "plovik/tables/table_csv.hpp"
#include "plovik/tables/tables_error.hpp"
#include "plovik/tables/view_library.hpp"

namespace plovik::tables {

inline constexpr std::string_view kTableViewTarget = "plovik_modeler_py::tables::table_view";

// Where users are asked to write when filter evaluation failed.
inline constexpr std::string_view kSupportAddress = "support@plovik.dev";

// The note a table carries when some element's filter evaluation failed.
TableNote filter_error_note();

// Where a column's declaring element is written; absent when that cannot be
// read.
std::optional<SourceLocation> column_source_location(const ColumnPlan& column);

// Makes an editable cell read-only with the reason "Library elements are
// read-only."; a read-only cell keeps its own reason.
void mark_library_read_only(TableCell& cell);

// Renders the table view whose `path` text is `view_path` into `sink`: its
// header, then one row per table group of every exposed element that passes
// the view's filters (standard-library elements never; an element exposed
// twice once). With a session, what the table showed is registered there.
// A view the model lacks fails with ViewNotFound; engine failures are Python
// errors. A failure may leave a header and rows in the sink; callers drop it.
TablesResult<void> render_rows(const api::Model& model, const ViewLibrary& library, std::string_view view_path,
                               SessionState* session, TableCsvSink& sink);

// The CSV of a flat table view of an already-loaded model: no session, no
// soundness gate.
TablesResult<TableCsv> render_table_csv_from_model(const api::Model& model, std::string_view view_path);

}  // namespace plovik::tables
