#include "plovik/tables/views/view_rows.hpp"

#include <utility>

#include "plovik/api/engine_readers.hpp"
#include "plovik/tables/model/model_services.hpp"
#include "plovik/tables/views/file_names.hpp"

namespace plovik::tables {

TablesResult<ViewRowData> read_view_row(const ListedView& listed) {
  PyObject* view = listed.view.get();
  ViewRowData row;
  row.view_type = listed.type;
  auto qualified = api::get_qualified_name(view);
  if (!qualified) return std::unexpected(TablesError::from_engine(qualified.error()));
  if (*qualified) {
    auto text = api::py_str((*qualified)->get());
    if (!text) return std::unexpected(TablesError::from_engine(text.error()));
    row.qualified_name = std::move(*text);
  }
  auto display = from_engine(name_by_name_type(listed.view));
  if (!display) return std::unexpected(std::move(display.error()));
  row.display_name = std::move(*display);
  auto path = api::get_path(view);
  if (!path) return std::unexpected(TablesError::from_engine(path.error()));
  auto path_text = api::py_str(path->get());
  if (!path_text) return std::unexpected(TablesError::from_engine(path_text.error()));
  row.path = std::move(*path_text);
  return row;
}

TablesResult<std::vector<ViewRowData>> build_view_rows(std::span<const ListedView> views, std::size_t limit) {
  std::vector<ViewRowData> rows;
  rows.reserve(views.size());
  for (const auto& listed : views) {
    auto row = read_view_row(listed);
    if (!row) return std::unexpected(std::move(row.error()));
    rows.push_back(std::move(*row));
  }
  std::vector<NamePlanRequest> requests;
  requests.reserve(rows.size());
  for (const auto& row : rows) {
    requests.push_back({choose_name_source(row.qualified_name, row.display_name), row.path, row.view_type});
  }
  FileNamePlan plan = plan_file_names(requests, limit);
  for (std::size_t i = 0; i < rows.size(); ++i) rows[i].planned_file_name = std::move(plan.names[i]);
  for (const auto& group : plan.groups) {
    if (group.members.empty()) continue;
    auto first = group.members.front().position;
    if (first < rows.size()) rows[first].contention_note = contention_notes(group);
  }
  return rows;
}

}  // namespace plovik::tables
