// The rows of a view listing: what each listed view is called, where it
// lives in the model and which CSV file it exports to. The listing
// functions and the export of many views build them the same way, so a
// front-end that lists views and one that exports them agree on every name.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "plovik/api/engine_classes.hpp"
#include "plovik/tables/tables_error.hpp"
#include "plovik/tables/views/view_library.hpp"

namespace plovik::tables {

struct ViewRowData {
  // The text of the view element's `path`: present for anonymous views too,
  // and the key the export producers look a view up by.
  std::string path;
  std::optional<std::string> qualified_name;
  // The declared name, else the declared short name, else the qualified
  // name text.
  std::optional<std::string> display_name;
  // Absent exactly for views that are not grid views.
  std::optional<std::string> planned_file_name;
  // Set on the row that kept the plain name of a group of views whose names
  // reduce to one file name.
  std::optional<std::string> contention_note;
  ViewType view_type = ViewType::General;

  bool operator==(const ViewRowData&) const = default;
};

// The fields of one listed view read from the engine, without the planned
// file name and note: the qualified name must be the engine's QualifiedName
// and the path its Path (a TypeError otherwise), and both texts come from
// their `__str__`.
TablesResult<ViewRowData> read_view_row(const ListedView& view);

// One row per listed view, in listing order, with the file names planned
// for the whole listing at once under `limit` (which the caller has checked,
// 16 to 255). The first failure ends the listing; no partial list.
TablesResult<std::vector<ViewRowData>> build_view_rows(std::span<const ListedView> views, std::size_t limit);

}  // namespace plovik::tables
