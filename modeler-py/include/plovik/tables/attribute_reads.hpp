// Reads of engine attributes that have no generated reader, by name, with
// the checks of the generated ones: the engine's `isinstance` against any
// engine class, and optional, boolean, integer and text attributes.
#pragma once

#include <Python.h>

#include <cstdint>
#include <optional>
#include <string>

#include "plovik/api/engine_classes.hpp"

namespace plovik::tables {

// `object.isinstance(<class of cell>)`; the answer must be a bool.
api::EngineResult<bool> engine_isinstance(api::EngineClassCell& cell, PyObject* object);
// The attribute; absent when it is None.
api::EngineResult<std::optional<api::ObjectRef>> read_optional_attribute(PyObject* object, const char* name);
// The attribute, which must be a Python bool.
api::EngineResult<bool> read_bool_attribute(PyObject* object, const char* name);
// A Python int as a signed 64-bit integer (an OverflowError beyond it).
api::EngineResult<std::int64_t> int_value(const api::ObjectRef& value);
// The attribute, which must be a Python str.
api::EngineResult<std::string> read_text_attribute(PyObject* object, const char* name);
// The attribute: None is absent, anything else must be a Python str.
api::EngineResult<std::optional<std::string>> read_optional_text_attribute(PyObject* object, const char* name);

}  // namespace plovik::tables
