// The owning types of a feature, which the weak ends of a matrix cell name.
#pragma once

#include <string>
#include <vector>

#include "plovik/api/engine_classes.hpp"

namespace plovik::tables {

// The id texts of the owning types of a feature, nearest first, each once;
// empty for anything that is not a feature.
api::EngineResult<std::vector<std::string>> weak_end_ids(const api::ObjectRef& object);

}  // namespace plovik::tables
