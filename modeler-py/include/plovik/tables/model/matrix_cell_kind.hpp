// The traceability kind of a usage in a matrix cell.
#pragma once

#include <cstdint>

#include "plovik/api/engine_classes.hpp"

namespace plovik::tables {

enum class MatrixCellKind : std::uint8_t { Allocation, Connection, Other };
// Allocation is asked first: an allocation usage is never a Connection.
api::EngineResult<MatrixCellKind> matrix_cell_kind(const api::ObjectRef& element);

}  // namespace plovik::tables
