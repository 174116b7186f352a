// The one entry into version solving: the root usages, the directory their
// relative paths start from and a candidate source in; the chosen project of
// every identifier text, or why there is none, out.
#pragma once

#include "kestro/solve/namespace.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kestro/solve/provider.hpp"
#include "kestro/solve/pubgrub.hpp"
#include "kestro/solve/pubgrub_report.hpp"
#include "kestro/solve/solver_error.hpp"

namespace kestro::solve {

// The chosen project per identifier text; the root has no entry.
template <typename Project>
using SolvedMap = std::unordered_map<std::string, Project>;

// A term of the solver's sets holds its sign in the set's tail padding.
static_assert(sizeof(pubgrub::Term<DiscreteHashSet>) == sizeof(DiscreteHashSet));

// The words of the failure report: identifiers by their display, positions
// as numbers, sets by their text; a dependency by the usages its dependant
// declares, read from the candidates seen.
struct SolverWords {
  const CandidateMap& candidates;
  std::string package(const DependencyIdentifier& p) const { return p.display(); }
  std::string dependency(const DependencyIdentifier& p, const DiscreteHashSet& s, const DependencyIdentifier& d,
                         const DiscreteHashSet& ds) const {
    return declared_display(p, s, d, ds, candidates);
  }
  bool is_root(const DependencyIdentifier& p) const { return p.is_root(); }
  std::string version(std::uint64_t v) const { return std::to_string(v); }
  std::string set(const DiscreteHashSet& s) const { return s.text(); }
};

// The root package of the usages: one target per usage, in order, each
// with the base path as the directory it is relative to.
DependencyIdentifier root_of(const std::vector<model::InterchangeProjectUsage>& usages,
                             const std::optional<std::filesystem::path>& base_path);

// The snapshots of every retrieved list, for the failure report, with the
// usages their numbers name.
template <typename Project>
CandidateMap snapshot_candidates(const CandidateCache<Project>& cache, const UsageTable& usages) {
  CandidateMap out;
  for (const auto& [id, list] : cache) {
    std::vector<CandidateSnapshot> snaps;
    snaps.reserve(list.size());
    for (std::uint64_t i = 0; i < list.size(); ++i) {
      std::vector<DependencyIdentifier::Target> declared;
      declared.reserve(list[i].dependencies.count);
      for (const UsageTable::Id u : usages.view(list[i].dependencies)) declared.push_back(usages[u]);
      snaps.push_back(CandidateSnapshot{std::move(declared), list[i].version, i,
                                        list[i].source_may_offer_multiple_versions});
    }
    out.emplace(id, std::move(snaps));
  }
  return out;
}

// The solver's failure as a `SolverError`; a failure without solution gets
// its no-version facts folded and its report written.
SolverError solver_error_of(const DerivationTree& failure, CandidateMap candidates);

// The chosen project per identifier text, in the order the identifiers
// were first retrieved during the run (first sight): the same inputs give
// the same order.
template <typename Project>
using SolvedList = std::vector<std::pair<std::string, Project>>;

template <typename Project>
std::expected<SolvedList<Project>, SolverError> solve_usages_in_order(std::vector<model::InterchangeProjectUsage> usages,
                                                                      std::optional<std::filesystem::path> base_path,
                                                                      std::unique_ptr<CandidateSource<Project>> source) {
  ProjectDependencyProvider<Project> provider(std::move(source));
  const DependencyIdentifier root = root_of(usages, base_path);
  auto solved = pubgrub::solve(provider, root, std::uint64_t{0});
  // The chosen position of each retrieved list, the root aside.
  std::vector<std::optional<std::uint64_t>> chosen;
  if (solved)
    for (const auto& [package, position] : solved->chosen) {
      if (package->is_root()) continue;
      const auto at = provider.list_of(*package);
      if (!at) internal_error("internal solver error");
      if (chosen.size() <= *at) chosen.resize(*at + 1);
      chosen[*at] = position;
    }
  CandidateCache<Project> cache = provider.take_cache();
  if (!solved) {
    using Fail = pubgrub::FailureOf<ProjectDependencyProvider<Project>>;
    return std::unexpected(std::visit(
        [&](auto& f) -> SolverError {
          using F = std::decay_t<decltype(f)>;
          if constexpr (std::is_same_v<F, typename Fail::NoSolution>) {
            return solver_error_of(f.tree, snapshot_candidates(cache, provider.usages()));
          } else if constexpr (std::is_same_v<F, typename Fail::RetrievingDependencies>) {
            return SolverError(SolverError::RetrievingDependencies{std::move(f.package), f.version, std::move(f.err)});
          } else {
            return SolverError(SolverError::ChoosingVersion{std::move(f.package), std::move(f.err)});
          }
        },
        solved.error().value));
  }
  SolvedList<Project> out;
  for (std::size_t at = 0; at < chosen.size(); ++at) {
    if (!chosen[at]) continue;
    auto& [id, list] = cache[at];
    if (*chosen[at] >= list.size()) internal_error("a chosen position lies outside its candidate list");
    out.emplace_back(std::move(id), std::move(list[*chosen[at]].project));
  }
  return out;
}

template <typename Project>
std::expected<SolvedMap<Project>, SolverError> solve_usages(std::vector<model::InterchangeProjectUsage> usages,
                                                            std::optional<std::filesystem::path> base_path,
                                                            std::unique_ptr<CandidateSource<Project>> source) {
  auto solved = solve_usages_in_order(std::move(usages), std::move(base_path), std::move(source));
  if (!solved) return std::unexpected(std::move(solved.error()));
  SolvedMap<Project> out;
  out.reserve(solved->size());
  for (auto& [id, project] : *solved) out.emplace(std::move(id), std::move(project));
  return out;
}

}  // namespace kestro::solve
