// The installed projects a project's usages reach: the usages solved against
// the local environment alone (the standard libraries possibly answered
// from the built-in table), and the chosen installed copies listed.
#pragma once

#include "kestro/solve/namespace.hpp"

#include <expected>
#include <vector>

#include "kestro/env/local_directory.hpp"
#include "kestro/solve/dependency_sources.hpp"
#include "kestro/solve/solver_error.hpp"

namespace kestro::solve {

// The installed copies chosen for `usages` (whose relative paths have no
// base), in the order the solve first met their identifiers.
std::expected<std::vector<project::LocalSrcProject>, SolverError> solve_for_sources(std::vector<model::InterchangeProjectUsage> usages,
                                                                           env::LocalDirectoryEnv env,
                                                                           DependencySources mode);

// The same where there is no environment: only what the built-in table
// answers succeeds, and it lists nothing; any other usage fails with
// "environment does not contain this project".
std::expected<std::vector<project::LocalSrcProject>, SolverError> solve_for_sources(std::vector<model::InterchangeProjectUsage> usages,
                                                                           DependencySources mode);

}  // namespace kestro::solve
