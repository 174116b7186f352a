// The bridge from the logging facade to Python's `logging`: each record goes
// to the Python logger named after its target, "::" turned into ".", as plain
// text: no terminal sequence and no status column's padding, whatever style
// table is in place. A record's named fields follow its message as "name=value" and are set on the
// LogRecord as attributes of those names (fields named like LogRecord's own
// attributes only in the text).
#pragma once

#include "kestro_py/namespace.hpp"

#include <string>
#include <string_view>

#include "kestro_py/py_exception.hpp"

namespace kestro::py {

// "kestro_py::py_errors" -> "kestro_py.py_errors".
std::string python_logger_name(std::string_view target);

// Builds the bridge and installs it as the process-wide sink unless a sink is
// installed already (then the bridge is dropped). Needs the GIL. An
// interruption raised while Python's `logging` is imported is the failure;
// any other failure to import it throws kestro::InternalError.
PyResult<void> install_logging_bridge();

}  // namespace kestro::py
