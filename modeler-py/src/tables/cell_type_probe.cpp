#include "plovik/tables/cell_type_probe.hpp"

namespace plovik::tables {

// Until the probe runs, every kind counts as allowed (what it answers when
// the model has no virtual test namespace).
TablesResult<CellKindProbe> probe_cell_types(const api::ViewUsage&, const api::Model&, const api::Stdlib&,
                                             std::optional<std::string_view>, const std::unordered_set<std::string>*) {
  return CellKindProbe{AllowedTraceKinds{true, true, true}, std::nullopt};
}

}  // namespace plovik::tables
