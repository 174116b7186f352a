// The in-process command line: `_run_cli(args)` runs `kestro` with the
// process's descriptors 1 and 2 as its output, `_render_long_help(prog,
// args)` returns the long help of a command as a string.
#pragma once

#include "kestro_py/namespace.hpp"

#include <Python.h>

namespace kestro::py {

PyMethodDef* run_cli_method();
PyMethodDef* render_long_help_method();

}  // namespace kestro::py
