// The namespace the probes of allowed cell types are built in.
#pragma once

#include <optional>

#include "plovik/api/engine_classes.hpp"
#include "plovik/tables/tables_error.hpp"

namespace plovik::tables {

// The package whose declared name is the virtual test namespace's name;
// absent when the model has none.
TablesResult<std::optional<api::Namespace>> find_virtual_test_namespace(const api::Model& model);

}  // namespace plovik::tables
