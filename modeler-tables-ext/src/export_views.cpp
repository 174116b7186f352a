#include "plovik_ext/export_views.hpp"

#include <string>
#include <unordered_set>
#include <utility>

#include "kestro_py/convert.hpp"
#include "plovik/api/engine_readers.hpp"
#include "plovik/tables/matrices/matrix_data.hpp"
#include "plovik/tables/matrices/matrix_view.hpp"
#include "plovik/tables/tables/table_view.hpp"
#include "plovik/tables/views/view_library.hpp"
#include "plovik/tables/views/view_rows.hpp"
#include "plovik_ext/user_notes.hpp"

namespace plovik::ext {

namespace {

using kestro::py::checked;
using tables::ViewType;

// The view's `QualifiedName`, null for an anonymous view.
PyResult<api::ObjectRef> read_qualified_name(const api::ViewUsage& view) {
  auto name = api::get_qualified_name(view.get());
  if (!name) return tables_failure(tables::TablesError::from_engine(name.error()));
  if (!*name) return api::ObjectRef();
  return api::ObjectRef::borrow((*name)->get());
}

// What rendering one grid view gave: the result of the write (true when
// written, false when the view had nothing to write), and the notes its
// render told. A render that failed fails the view.
struct ExportedView {
  tables::TablesResult<bool> written;
  std::vector<UserNote> notes;
};

// Renders one grid view, warns of what the render told (the caller's
// warnings filter may turn that into an exception, which is the call's, and
// then nothing of this view is written), then writes `target`.
PyResult<ExportedView> export_one(const api::Model& model, const tables::ViewRowData& row, const fs::path& target,
                                  bool bom) {
  using Failed = std::unexpected<tables::TablesError>;
  if (row.view_type == ViewType::Matrix || row.view_type == ViewType::EditableMatrix) {
    auto matrix = tables::load_matrix_from_model(model, row.path);
    if (!matrix) return ExportedView{Failed(std::move(matrix.error())), {}};
    std::vector<UserNote> notes = matrix_user_notes(*matrix);
    if (auto warned = warn_user_notes(notes); !warned) return std::unexpected(std::move(warned.error()));
    return ExportedView{tables::stream_matrix_csv(std::move(*matrix), target, bom), std::move(notes)};
  }
  auto layout =
      row.view_type == ViewType::HierarchicalTable ? tables::TableLayout::Hierarchical : tables::TableLayout::Flat;
  auto table = tables::render_table_csv(model, row.path, layout);
  if (!table) return ExportedView{Failed(std::move(table.error())), {}};
  // Drawn with the renderer of the view's own kind: never a tree drawn flat.
  std::vector<UserNote> notes = table_user_notes(*table, "export_table_csv_from_model");
  if (auto warned = warn_user_notes(notes); !warned) return std::unexpected(std::move(warned.error()));
  if (!table->text) return ExportedView{false, std::move(notes)};
  auto written = tables::write_csv_file(*table->text, target, bom);
  if (!written) return ExportedView{Failed(std::move(written.error())), std::move(notes)};
  return ExportedView{true, std::move(notes)};
}

}  // namespace

PyResult<ExportedViews> export_views(const api::Model& model, const fs::path& output_dir,
                                     const std::optional<std::vector<PyRef>>& selection, bool bom,
                                     std::uint64_t max_file_name_length) {
  auto limit = require_file_name_length(max_file_name_length);
  if (!limit) return std::unexpected(std::move(limit.error()));
  auto views = tables::list_user_views(model);
  if (!views) return tables_failure(tables::TablesError::from_engine(views.error()));
  auto rows = tables::build_view_rows(*views, static_cast<std::size_t>(*limit));
  if (!rows) return tables_failure(rows.error());

  auto core = tables::import_engine_module("core");
  if (!core) return tables_failure(core.error());
  auto qualified_name_class = checked(PyObject_GetAttrString(core->get(), "QualifiedName"));
  if (!qualified_name_class) return std::unexpected(std::move(qualified_name_class.error()));
  auto no_segments = checked(PyList_New(0));
  if (!no_segments) return std::unexpected(std::move(no_segments.error()));
  auto empty_name = checked(PyObject_CallOneArg(qualified_name_class->get(), no_segments->get()));
  if (!empty_name) return std::unexpected(std::move(empty_name.error()));

  ExportedViews result;
  for (std::size_t i = 0; i < rows->size(); ++i) {
    ViewType type = (*rows)[i].view_type;
    if (type != ViewType::Table && type != ViewType::Matrix && type != ViewType::EditableMatrix) continue;
    auto name = read_qualified_name((*views)[i].view);
    if (!name) return std::unexpected(std::move(name.error()));
    result.suggestion_names.push_back(*name ? std::move(*name) : *empty_name);
  }

  std::optional<std::unordered_set<std::string>> selected;
  if (selection && !selection->empty()) {
    selected.emplace();
    for (const auto& name : *selection) {
      auto text = checked(PyObject_Str(name.get()));
      if (!text) return std::unexpected(std::move(text.error()));
      auto utf8 = kestro::py::str_from_py(text->get());
      if (!utf8) return std::unexpected(std::move(utf8.error()));
      selected->insert(std::move(*utf8));
    }
  }

  for (std::size_t i = 0; i < rows->size(); ++i) {
    const tables::ViewRowData& row = (*rows)[i];
    auto name = read_qualified_name((*views)[i].view);
    if (!name) return std::unexpected(std::move(name.error()));
    ExportOutcomeData outcome{std::move(*name), row.display_name, row.view_type, std::nullopt, std::nullopt, {}};
    if (selected && !selected->contains(row.qualified_name.value_or(""))) {
      outcome.skip_reason = "not_selected";
    } else if (!row.planned_file_name) {
      outcome.skip_reason = "not_a_grid_view";
    } else {
      // The folder as the caller spelled it: the writers follow its links
      // (and a link standing at the file) to where they lead, and a failure
      // names the file so.
      auto exported = export_one(model, row, output_dir / *row.planned_file_name, bom);
      if (!exported) return std::unexpected(std::move(exported.error()));
      outcome.notes = user_note_texts(exported->notes);
      auto& written = exported->written;
      if (!written) {
        // The error names the file it was writing, the outcome names it too.
        outcome.error = api::ObjectRef::borrow(tables_error_to_pyerr(written.error()).instance());
        outcome.written_file_name = row.planned_file_name;
        result.outcomes.push_back(std::move(outcome));
        break;
      }
      if (*written) {
        outcome.written_file_name = row.planned_file_name;
      } else {
        outcome.skip_reason = "empty";
      }
    }
    result.outcomes.push_back(std::move(outcome));
  }
  return result;
}

}  // namespace plovik::ext
