// Reads of engine attributes that have no generated reader, by name, with
// the checks of the generated ones: optional and text attributes. (Boolean
// and integer reads, and the engine's `isinstance` against any engine class,
// are in plovik/api/python_objects.hpp.)
#pragma once

#include <Python.h>

#include <cstdint>
#include <optional>
#include <string>

#include "plovik/api/engine_classes.hpp"
#include "plovik/api/python_objects.hpp"

namespace plovik::tables {

// The attribute; absent when it is None.
api::EngineResult<std::optional<api::ObjectRef>> read_optional_attribute(api::BorrowedRef object, const char* name);
// The attribute, which must be a Python str.
api::EngineResult<std::string> read_text_attribute(api::BorrowedRef object, const char* name);
// The attribute: None is absent, anything else must be a Python str.
api::EngineResult<std::optional<std::string>> read_optional_text_attribute(api::BorrowedRef object, const char* name);

}  // namespace plovik::tables
