// The flat table renderer: one table view of a loaded model, found by its
// path text, rendered row by row into a table CSV sink, and the drivers that
// render a view to CSV text: of an already-loaded model, and of a session's
// warm model.
#pragma once

#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestro/utils/log.hpp"
#include "plovik/api/engine_calls.hpp"
#include "plovik/api/engine_classes.hpp"
#include "plovik/tables/chains/column_plan.hpp"
#include "plovik/tables/csv/csv_output.hpp"
#include "plovik/tables/csv/table_csv.hpp"
#include "plovik/tables/session/session_state.hpp"
#include "plovik/tables/session/warm_drivers.hpp"
#include "plovik/tables/tables/table_groups.hpp"
#include "plovik/tables/tables/table_layout.hpp"
#include "plovik/tables/tables_error.hpp"
#include "plovik/tables/views/view_library.hpp"

namespace plovik::tables {

// Where a column's declaring element is written; absent when that cannot be
// read.
std::optional<SourceLocation> column_source_location(const ColumnPlan& column);

// Makes an editable cell read-only with the reason "Library elements are
// read-only."; a read-only cell keeps its own reason.
void mark_library_read_only(TableCell& cell);

// The view's columns, resolved with the model's step and legacy vocabularies;
// column problems are appended to `notes`.
TablesResult<std::vector<ColumnPlan>> resolve_model_columns(const api::Model& model, const api::ViewUsage& view,
                                                            const ViewLibrary& library, std::vector<TableNote>& notes);

// The column infos of a header, by column name (a later column of the same
// name replaces an earlier one).
std::map<std::string, ColumnInfo> build_column_infos(const std::vector<ColumnPlan>& columns);
// The columns' names, in order.
std::vector<std::string> column_names(const std::vector<ColumnPlan>& columns);
// Whether some column's chain fans out.
bool any_column_fans_out(const std::vector<ColumnPlan>& columns);

// The id texts of the columns' declaring elements with the elements, for a
// session's registry.
void append_column_elements(const std::vector<ColumnPlan>& columns,
                            std::vector<std::pair<std::string, api::ObjectRef>>& elements);

// The cells of one table group into `cells`: column j shows the group's
// result j (absent where it has none), by index when the row holds the
// header's columns, else by column name. Every row sets the same columns,
// so a reused row's cells are overwritten in place; a group with fewer
// results than columns starts them empty. Cell failures are passed on.
TablesResult<void> evaluate_group_cells(const TableGroup& group, const std::vector<ColumnPlan>& columns,
                                        const api::Stdlib& stdlib, const api::Compiler& compiler,
                                        RowCells& cells);

// The same cells' texts put into the row `sink` has begun
// (`begin_row_cells`), in column order.
TablesResult<void> put_group_cells(const TableGroup& group, const std::vector<ColumnPlan>& columns,
                                   const api::Stdlib& stdlib, const api::Compiler& compiler, TableCsvSink& sink);

// The identity of a row: `prefix`, then "#" and the id text of each element
// of its group, outermost first.
TablesResult<std::string> table_row_key(std::string prefix, const TableGroup& group);

// Whether a temporary element of each of `classes` passes the view's
// filter, probed in the model's virtual test namespace. Without that
// namespace every answer is true and `warning_site` logs that.
TablesResult<std::vector<bool>> probe_requirement_classes(const api::Model& model, const api::ViewUsage& view,
                                                          const api::Stdlib& stdlib,
                                                          std::initializer_list<std::string_view> classes,
                                                          const kestro::log::Site& warning_site);

// Renders the table view whose `path` text is `view_path` into `sink`: its
// header, then one row per table group of every exposed element that passes
// the view's filters (standard-library elements never; an element exposed
// twice once). With a session, what the table showed is registered there.
// A view the model lacks fails with ViewNotFound; engine failures are Python
// errors. A failure may leave a header and rows in the sink; callers drop it.
TablesResult<void> render_rows(const api::Model& model, const ViewLibrary& library, std::string_view view_path,
                               SessionState* session, TableCsvSink& sink);

// The CSV of a table view of an already-loaded model, drawn by the renderer
// `layout` names; no soundness gate. With a session, what the table showed
// is recorded there.
TablesResult<TableCsv> render_table_csv(const api::Model& model, std::string_view view_path, TableLayout layout,
                                        SessionState* session = nullptr);

// The warm request, the gate and the table's CSV, drawn as `layout` says.
TablesResult<TableCsv> export_table_csv_warm(const std::vector<std::string>& paths, std::string_view view_path,
                                             TableLayout layout, SessionState& state, const SoundnessScope& scope,
                                             WarmModelSlot& slot);

}  // namespace plovik::tables
