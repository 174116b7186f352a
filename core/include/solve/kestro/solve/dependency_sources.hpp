// Which of a project's dependency sources a listing reaches.
#pragma once

#include "kestro/solve/namespace.hpp"

namespace kestro::solve {

// Which dependency sources to list:
// - None: nothing, and nothing is resolved;
// - Deps: the dependencies, the standard libraries answered from the
//   built-in table and so left out;
// - DepsStd: every dependency, the standard libraries taken from the
//   environment too;
// - Std: only the standard libraries, taken from the environment.
enum class DependencySources { None, Deps, DepsStd, Std };

}  // namespace kestro::solve
