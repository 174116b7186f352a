// The Python exception of a failure the commands sorted: the registered
// class they sort it into, with their hint for a refused index read.
#pragma once

#include "kestro_py/namespace.hpp"

#include <string>
#include <string_view>

#include "kestro/commands/setup/error_class.hpp"
#include "kestro_py/py_errors.hpp"

namespace kestro::py {

// The registered class of a sorted failure.
ExceptionSlot exception_slot(commands::ErrorClass kind);

// The exception of a sorted failure. Takes the GIL itself.
PyException raise_classified(const commands::ClassifiedError& error);

}  // namespace kestro::py
