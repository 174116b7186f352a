/*
 * Prepares what goes into a solve and what comes out of a failed one: root_of wraps the requested
 * usages as the root package, and solver_error_of turns the failure tree into a SolverError.
 */
#include "kestro/solve/solve_usages.hpp"

#include "kestro/model/usage_match.hpp"

namespace kestro::solve {

using model::InterchangeProjectUsage;
using resolve::UsageInContext;

DependencyIdentifier root_of(const std::vector<InterchangeProjectUsage>& usages,
                             const std::optional<std::filesystem::path>& base_path) {
  DependencyIdentifier::Root root;
  root.usages.reserve(usages.size());
  for (const auto& usage : usages)
    root.usages.push_back(DependencyIdentifier::Target{usage_identifier(usage), UsageInContext{usage, base_path}});
  return DependencyIdentifier{std::move(root)};
}

SolverError solver_error_of(const DerivationTree& failure, CandidateMap candidates) {
  DerivationTree tree = pubgrub::collapse_no_versions(failure);
  // The report reads the tree and the candidates, so it is rendered before both are moved into the
  // error.
  std::string report = pubgrub::report(tree, SolverWords{candidates});
  return SolverError(SolverError::NoSolution{std::move(tree), std::move(report), std::move(candidates)});
}

}  // namespace kestro::solve
