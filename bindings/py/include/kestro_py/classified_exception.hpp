// The Python exception of a failure the commands sorted: the registered
// class they sort it into (the registry's slot of the same name), with their
// message, which holds the hint for a refused index read.
#pragma once

#include "kestro_py/namespace.hpp"

#include "kestro/commands/setup/error_class.hpp"
#include "kestro_py/py_errors.hpp"

namespace kestro::py {

// The exception of a sorted failure. Takes the GIL itself.
PyException raise_classified(const commands::ClassifiedError& error);

}  // namespace kestro::py
