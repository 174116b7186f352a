/*
 * Solves a list of usages and returns the source projects that the solution installs. Both public
 * overloads go through listed_sources and differ only in the resolver they hand it: one is built
 * over a local directory environment, the other takes no environment. The mode decides what the
 * resolver is given beforehand and which solved projects are kept. A failed solve is passed on to
 * the caller as its SolverError.
 */
#include "kestro/solve/solve_for_sources.hpp"

#include "kestro/project/stdlib.hpp"
#include "kestro/solve/chains.hpp"
#include "kestro/solve/solve_usages.hpp"

namespace kestro::solve {

using env::LocalDirectoryEnv;
using model::InterchangeProjectUsage;
using project::LocalSrcProject;
using project::standard_library_projects;

namespace {

template <typename Source, typename MakeResolver>
std::expected<std::vector<LocalSrcProject>, SolverError> listed_sources(std::vector<InterchangeProjectUsage> usages,
                                                                        DependencySources mode,
                                                                        MakeResolver make_resolver) {
  if (mode == DependencySources::None) return std::vector<LocalSrcProject>{};
  InMemoryMap table = standard_library_projects();
  // Only Deps hands the standard library table to the resolver. In Std mode the table stays out of
  // the solve and serves below as a filter on the solved identifiers.
  InMemoryMap answered = mode == DependencySources::Deps ? table : InMemoryMap{};
  auto solved = solve_usages_in_order<SourcesProject>(std::move(usages), std::nullopt,
                                                      std::make_unique<Source>(make_resolver(std::move(answered))));
  if (!solved) return std::unexpected(std::move(solved.error()));
  std::vector<LocalSrcProject> out;
  for (auto& [id, project] : *solved) {
    auto* installed = std::get_if<SourcesProject::Lower>(&project.kind);
    // Projects held in another form than Lower have no installed sources to list, so they are left
    // out in every mode.
    if (!installed) continue;
    if (mode == DependencySources::Std && !table.contains(id)) continue;
    out.push_back(std::move(installed->project));
  }
  return out;
}

}  // namespace

std::expected<std::vector<LocalSrcProject>, SolverError> solve_for_sources(std::vector<InterchangeProjectUsage> usages,
                                                                           LocalDirectoryEnv env,
                                                                           DependencySources mode) {
  // The lambda moves `env` out, so it may run once only; listed_sources calls it at most once, and
  // not at all for None.
  return listed_sources<EnvSourcesSource>(std::move(usages), mode, [&](InMemoryMap answered) {
    return env_sources_resolver(std::move(answered), std::move(env));
  });
}

std::expected<std::vector<LocalSrcProject>, SolverError> solve_for_sources(std::vector<InterchangeProjectUsage> usages,
                                                                           DependencySources mode) {
  return listed_sources<NullSourcesSource>(std::move(usages), mode, [](InMemoryMap answered) {
    return null_sources_resolver(std::move(answered));
  });
}

}  // namespace kestro::solve
