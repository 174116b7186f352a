#include "plovik/tables/model/matrix_cell_kind.hpp"

#include "plovik/api/python_objects.hpp"

namespace plovik::tables {

api::EngineResult<MatrixCellKind> matrix_cell_kind(const api::ObjectRef& element) {
  auto allocation = api::engine_isinstance(api::allocation_usage_cell(), element.get());
  if (!allocation) return passed(allocation);
  if (*allocation) return MatrixCellKind::Allocation;
  auto connection = api::engine_isinstance(api::connection_usage_cell(), element.get());
  if (!connection) return passed(connection);
  return *connection ? MatrixCellKind::Connection : MatrixCellKind::Other;
}

}  // namespace plovik::tables
