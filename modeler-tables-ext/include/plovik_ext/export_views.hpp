// The export of many views of one loaded model into a directory: which
// views are selected, which producer renders each, what each file is called
// and what happened to every view, in the engine's order.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "plovik/api/engine_classes.hpp"
#include "plovik_ext/classes.hpp"
#include "plovik_ext/conversions.hpp"

namespace plovik::ext {

struct ExportedViews {
  // One per view handled, in listing order; a failed view ends the list.
  std::vector<ExportOutcomeData> outcomes;
  // The qualified names of the table, matrix and editable matrix views (the
  // empty name for anonymous ones), for a "Did you mean" suggestion.
  std::vector<PyRef> suggestion_names;
};

// Exports the views whose qualified-name text is the `str()` of one of
// `selection` (every view when it is absent or empty). A failure before or
// between the views' work is the call's failure; a view whose export fails
// ends the run with the failure in its outcome. What each render told is
// issued as warnings before its file is written and kept in its outcome; an
// exception a warnings filter makes of one is the call's failure, with that
// view's file unwritten and the files of the views before it complete.
PyResult<ExportedViews> export_views(const api::Model& model, const fs::path& output_dir,
                                     const std::optional<std::vector<PyRef>>& selection, bool bom,
                                     std::uint64_t max_file_name_length);

}  // namespace plovik::ext
