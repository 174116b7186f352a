#include "kestro/solve/chains.hpp"

namespace kestro::solve {

using env::LocalDirectoryEnv;
using env::LocalDirectoryEnvReadError;
using env::NullEnvironment;
using env::NullEnvironmentError;
using project::InMemoryProject;
using project::InMemoryProjectError;
using project::LocalSrcError;
using project::LocalSrcProject;
using resolve::CombinedProject;
using resolve::CombinedProjectError;
using resolve::CombinedResolver;
using resolve::CombinedResolverError;
using resolve::LocalResolver;
using resolve::PriorityResolver;
using resolve::SourceProject;
using resolve::SourceProjectError;

bool offers_multiple_versions(const CombinedProject& project) {
  return std::holds_alternative<CombinedProject::IndexProject>(project.kind) ||
         std::holds_alternative<CombinedProject::CachedIndexProject>(project.kind);
}

bool offers_multiple_versions(const SourceProject& project) {
  return std::holds_alternative<SourceProject::IndexKpar>(project.kind);
}

bool offers_multiple_versions(const InMemoryProject& project) { return project.from_index; }

bool offers_multiple_versions(const LocalSrcProject&) { return false; }

SolverResolverError SolverChain::resolver_error(CombinedResolverError err) {
  return SolverResolverError::Combined{std::move(err)};
}
SolverResolverError SolverChain::resolver_error(LocalDirectoryEnvReadError err) {
  return SolverResolverError::LocalEnvironment{std::move(err)};
}
SolverResolverError SolverChain::resolver_error(NullEnvironmentError err) {
  return SolverResolverError::NullEnvironment{std::move(err)};
}

SolverProjectError SolverChain::project_error(CombinedProjectError err) {
  return SolverProjectError::Combined{std::move(err)};
}
SolverProjectError SolverChain::project_error(LocalSrcError err) {
  return SolverProjectError::LocalEnvironment{std::move(err)};
}
SolverProjectError SolverChain::project_error(SourceProjectError err) {
  return SolverProjectError::Configured{std::move(err)};
}
SolverProjectError SolverChain::project_error(InMemoryProjectError err) {
  return SolverProjectError::InMemory{std::move(err)};
}

LockResolver lock_resolver(OverrideMap overrides, InMemoryMap in_memory, CombinedResolver combined) {
  return LockResolver(
      PriorityResolver<OverrideResolver, InMemoryResolver>(OverrideResolver(std::move(overrides)),
                                                           InMemoryResolver(std::move(in_memory))),
      std::move(combined));
}

CloneResolver clone_resolver(InMemoryMap in_memory, CombinedResolver combined) {
  return CloneResolver(InMemoryResolver(std::move(in_memory)), std::move(combined));
}

EnvSourcesResolver env_sources_resolver(InMemoryMap in_memory, LocalDirectoryEnv env) {
  return EnvSourcesResolver(InMemoryResolver(std::move(in_memory)), LocalResolver<LocalDirectoryEnv>(std::move(env)));
}

NullSourcesResolver null_sources_resolver(InMemoryMap in_memory) {
  return NullSourcesResolver(InMemoryResolver(std::move(in_memory)), LocalResolver<NullEnvironment>(NullEnvironment{}));
}

}  // namespace kestro::solve
