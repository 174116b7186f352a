// The resolver chains the solver runs over, highest priority first, and the
// policy that turns their answers into solver candidates:
// - lock: the configured overrides, the in-memory projects (standard
//   libraries and provided projects), then the combined resolver;
// - clone: the in-memory projects, then the combined resolver;
// - sources: the in-memory projects, then the installed environment, or an
//   environment that holds nothing.
#pragma once

#include "kestro/solve/namespace.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "kestro/resolve/combined_resolver.hpp"
#include "kestro/resolve/local_resolver.hpp"
#include "kestro/resolve/memory_resolver.hpp"
#include "kestro/solve/resolver_source.hpp"

namespace kestro::solve {

// The project of one configured source; every key it serves shares it.
using OverrideHandle = std::shared_ptr<const resolve::SourceProject>;
// Identifier text to the projects configured or held in memory for it.
using OverrideMap = std::unordered_map<std::string, std::vector<OverrideHandle>>;
using InMemoryMap = std::unordered_map<std::string, std::vector<project::InMemoryProject>>;

using OverrideResolver = resolve::MemoryResolver<OverrideHandle>;
using InMemoryResolver = resolve::MemoryResolver<project::InMemoryProject>;

using LockResolver = resolve::PriorityResolver<resolve::PriorityResolver<OverrideResolver, InMemoryResolver>, resolve::CombinedResolver>;
using LockProject = resolve::PriorityProject<resolve::PriorityProject<OverrideHandle, project::InMemoryProject>, resolve::CombinedProject>;
using CloneResolver = resolve::PriorityResolver<InMemoryResolver, resolve::CombinedResolver>;
using CloneProject = resolve::PriorityProject<project::InMemoryProject, resolve::CombinedProject>;
using EnvSourcesResolver = resolve::PriorityResolver<InMemoryResolver, resolve::LocalResolver<env::LocalDirectoryEnv>>;
using NullSourcesResolver = resolve::PriorityResolver<InMemoryResolver, resolve::LocalResolver<env::NullEnvironment>>;
using SourcesProject = resolve::PriorityProject<project::InMemoryProject, project::LocalSrcProject>;

// Whether a candidate stands for one version of several its source offers:
// an index's version (found by the combined resolver, configured as an
// index KPAR, or held in memory with the index flag). Such candidates admit
// only releases under a usage without a version constraint.
bool offers_multiple_versions(const resolve::CombinedProject& project);
bool offers_multiple_versions(const resolve::SourceProject& project);
bool offers_multiple_versions(const project::InMemoryProject& project);
bool offers_multiple_versions(const project::LocalSrcProject& project);
template <typename H, typename L>
bool offers_multiple_versions(const resolve::PriorityProject<H, L>& project) {
  return std::visit([](const auto& k) { return offers_multiple_versions(resolve::held_project(k.project)); },
                    project.kind);
}

// The policy of every chain above: resolver and project errors become the
// solver's (a pair of resolvers or projects shows the side that failed as
// that side's own error), a candidate read in place from a local directory
// has that directory as the base of its usages' relative paths, and index
// versions offer several versions.
struct SolverChain {
  static SolverResolverError resolver_error(resolve::CombinedResolverError err);
  static SolverResolverError resolver_error(env::LocalDirectoryEnvReadError err);
  static SolverResolverError resolver_error(env::NullEnvironmentError err);

  static SolverProjectError project_error(resolve::CombinedProjectError err);
  static SolverProjectError project_error(project::LocalSrcError err);
  static SolverProjectError project_error(resolve::SourceProjectError err);
  static SolverProjectError project_error(project::InMemoryProjectError err);
  template <typename H, typename L>
  static SolverProjectError project_error(const resolve::PriorityError<H, L>& err) {
    return err.visit([](const auto& side) { return project_error(side.err); });
  }

  template <typename P>
  static std::optional<std::filesystem::path> base_path(const P& project) {
    auto root = local_project_root(project);
    if (!root) return std::nullopt;
    return std::filesystem::path(std::move(*root));
  }
  template <typename P>
  static bool offers_multiple_versions(const P& project) {
    return solve::offers_multiple_versions(project);
  }
};

using LockSource = ResolverCandidateSource<LockResolver, SolverChain, LockProject>;
using CloneSource = ResolverCandidateSource<CloneResolver, SolverChain, CloneProject>;
using EnvSourcesSource = ResolverCandidateSource<EnvSourcesResolver, SolverChain, SourcesProject>;
using NullSourcesSource = ResolverCandidateSource<NullSourcesResolver, SolverChain, SourcesProject>;

// The chains, assembled from their members.
LockResolver lock_resolver(OverrideMap overrides, InMemoryMap in_memory, resolve::CombinedResolver combined);
CloneResolver clone_resolver(InMemoryMap in_memory, resolve::CombinedResolver combined);
EnvSourcesResolver env_sources_resolver(InMemoryMap in_memory, env::LocalDirectoryEnv env);
NullSourcesResolver null_sources_resolver(InMemoryMap in_memory);

}  // namespace kestro::solve
