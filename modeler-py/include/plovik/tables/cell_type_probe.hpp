// Which traceability kinds the cell view of a matrix would show, found out
// by trying: temporary traceabilities are made in the model's virtual test
// namespace, filtered and removed again.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "plovik/api/engine_classes.hpp"
#include "plovik/tables/matrix_data.hpp"
#include "plovik/tables/matrix_notes.hpp"
#include "plovik/tables/tables_error.hpp"

namespace plovik::tables {

struct CellKindProbe {
  AllowedTraceKinds allowed_kinds;
  // Present when the cell type is not exposed; no kind is allowed then.
  std::optional<FilteredNamespace> filtered_namespace;
};

// The kinds the cell view's filters admit. With a cell type id, first
// whether the cell view exposes that type (among `exposed_ids` when given).
TablesResult<CellKindProbe> probe_cell_types(const api::ViewUsage& cell_view, const api::Model& model,
                                             const api::Stdlib& stdlib, std::optional<std::string_view> cell_type_id,
                                             const std::unordered_set<std::string>* exposed_ids);

}  // namespace plovik::tables
