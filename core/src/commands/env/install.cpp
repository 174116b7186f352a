#include "kestro/commands/env/install.hpp"

#include <algorithm>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "kestro/commands/command_locks.hpp"
#include "kestro/commands/env/install_path.hpp"
#include "kestro/commands/info/info_candidates.hpp"
#include "kestro/commands/lock/lock_input.hpp"
#include "kestro/commands/lock/lock_setup.hpp"
#include "kestro/commands/lock/sync.hpp"
#include "kestro/commands/lock/sync_environment.hpp"
#include "kestro/commands/usage/std_library_note.hpp"
#include "kestro/commands/usage/version_choice.hpp"
#include "kestro/env/install.hpp"
#include "kestro/solve/do_lock.hpp"
#include "kestro/utils/log.hpp"
#include "kestro/utils/log_targets.hpp"

namespace kestro::commands {

using model::InterchangeProjectUsage;
using project::LocalKparProject;
using project::LocalPathProject;
using project::LocalSrcProject;

// The install error names a chosen project's error by the lock error's name
// for it, which its header has without the resolver chains.
static_assert(std::is_same_v<solve::LockProject::error_type, solve::DependencyProjectError>);

namespace {

using InstallResult = std::expected<void, EnvInstallCommandError>;

// Where relative overrides and, outside a workspace, the sync step are
// anchored: the project root, else the current directory.
fs::path base_path(const EnvInstallRequest& request) {
  const Run& run = request.run;
  return run.place.project ? run.place.project->project_path : run.place.dir;
}

// True, after the warning, when `iri` is a key of the standard-library
// table held in `memory` (empty with `--include-std`): installing it would
// give the tooling a second copy of its own library.
bool refuse_standard_library(const std::string& iri, const solve::InMemoryMap& memory) {
  if (!memory.contains(iri)) return false;
  log::warn(log::targets::kCliEnv,
            "it's not recommended to install SysML v2/KerML standard\n"
            "         library package `{}`,\n"
            "         as installing it may break other tooling, since standard library\n"
            "         is usually provided by default, and the tool will therefore see two\n"
            "         conflicting copies of the same library;\n"
            "         to proceed anyway, pass `--include-std`",
            iri);
  return true;
}

// The lock resolver over the configured overrides (relative to the base
// path), `memory` and the combined resolver without a local environment.
std::expected<solve::LockResolver, EnvInstallCommandError> install_resolver(const EnvInstallRequest& request,
                                                                            const solve::InMemoryMap& memory) {
  // The sync reads relative lock paths against the workspace root, so the
  // overrides of a member below it are rebased onto that root.
  const Run& run = request.run;
  auto resolver = build_lock_resolver(run.resolution, run.config, base_path(request), memory, run.client, run.policy,
                                      std::nullopt, run.place.roots().workspace_root);
  if (!resolver) return std::unexpected(EnvInstallCommandError::Resolver{std::move(resolver.error())});
  return std::move(*resolver);
}

// Installs `lock` into the place's environment, held by `hold`, without
// pruning what it does not hold; provided (standard-library) projects are
// left out.
InstallResult sync_dependencies(const lock::Lock& lock, EnvInstallRequest& request, const EnvironmentHold& hold) {
  const fs::path base = base_path(request);
  auto synced = sync_locked_project(lock, project_sync_request(std::move(request.run), base, true), hold);
  if (!synced) return std::unexpected(EnvInstallCommandError::Sync{std::make_shared<const SyncCommandError>(std::move(synced.error()))});
  return {};
}

// The project named by the IRI (within the version, a requirement) and all
// it depends on, solved into a lock held in memory and synced.
InstallResult install_with_dependencies(EnvInstallRequest& request, const solve::InMemoryMap& memory,
                                        solve::LockResolver resolver, const EnvironmentHold& hold) {
  std::optional<semver::VersionReq> requirement;
  if (request.version) {
    auto parsed = semver::VersionReq::parse(*request.version);
    if (!parsed) return std::unexpected(EnvInstallCommandError::Requirement{std::move(parsed.error())});
    requirement = std::move(*parsed);
  }
  std::vector<InterchangeProjectUsage> usages;
  usages.emplace_back(model::ResourceUsageG<iri::Iri, semver::VersionReq>{request.iri, std::move(requirement)});
  auto locked = solve::do_lock(lock::Lock::create(), std::move(usages), std::move(resolver), memory,
                               request.run.place.roots());
  if (!locked)
    return std::unexpected(
        EnvInstallCommandError::Lock{LockProjectsError(LockProjectsError::LockError{std::move(locked.error())})});
  if (!memory.empty() && locks_provided_project(locked->lock, memory)) note_std_libraries_skipped();
  return sync_dependencies(locked->lock, request, hold);
}

// `--no-deps`: the one project the IRI names, in the version chosen among
// the candidates (as `clone` chooses), installed without its usages.
InstallResult install_alone(const EnvInstallRequest& request, solve::LockResolver& resolver,
                            env::LocalDirectoryEnv& env) {
  auto chosen = choose_project_version(resolver, detail::info_usage(request.iri), request.version);
  if (!chosen) return std::unexpected(EnvInstallCommandError::Choose{std::move(chosen.error())});
  auto checksum = chosen->project.checksum_hex();
  if (!checksum) return std::unexpected(EnvInstallCommandError::Checksum{std::move(checksum.error())});
  auto installed = env::install_project(request.iri.as_str(), chosen->version.to_string(), chosen->project,
                                        std::move(*checksum), env, request.allow_overwrite, request.allow_multiple);
  if (!installed) return std::unexpected(EnvInstallCommandError::Install{std::move(installed.error())});
  return {};
}

// The same project as a lock input.
resolve::SourceProject as_source(const LocalPathProject& project) {
  if (const LocalSrcProject* src = project.src()) return resolve::SourceProject(resolve::SourceProject::LocalSrc{*src});
  return resolve::SourceProject(resolve::SourceProject::LocalKpar{std::get<LocalKparProject>(project.kind)});
}

InstallResult install_path(EnvInstallRequest& request, const std::string& path, const EnvironmentHold& hold) {
  auto project = open_path_project(path, PathInstallStyle::CommandLine);
  if (!project) return std::unexpected(EnvInstallCommandError::Path{std::move(project.error())});
  const std::string iri = request.iri.as_str();
  const solve::InMemoryMap memory = in_memory_projects(request.run.resolution.include_std, {});
  if (refuse_standard_library(iri, memory)) return {};
  // Index locations are checked before the project is read, though they
  // are only used once its dependencies are resolved.
  if (auto locations = resolution_index_locations(request.run.resolution, request.run.config); !locations)
    return std::unexpected(
        EnvInstallCommandError::Resolver{LockRunError(LockRunError::IndexLocation{std::move(locations.error())})});

  auto installed = command_env_install_path(EnvInstallPathRequest{
      .env = *request.run.place.environment,
      .iri = iri,
      .version = request.version,
      .path = path,
      .project = *project,
      .allow_overwrite = request.allow_overwrite,
      .allow_multiple = request.allow_multiple,
      .style = PathInstallStyle::CommandLine,
  });
  if (!installed) return std::unexpected(EnvInstallCommandError::Path{std::move(installed.error())});
  if (request.no_deps) return {};

  auto resolver = install_resolver(request, memory);
  if (!resolver) return std::unexpected(std::move(resolver.error()));
  auto locked = lock_input_projects(LockInput{std::vector<std::string>{iri}, as_source(*project)},
                                    std::move(*resolver), memory, request.run.place.roots());
  if (!locked) return std::unexpected(EnvInstallCommandError::Lock{std::move(locked.error())});
  // The first entry is the project itself, installed above; the last entry
  // takes its place.
  lock::Lock& lock = *locked;
  if (!lock.project.empty()) {
    if (lock.project.size() > 1) lock.project.front() = std::move(lock.project.back());
    lock.project.pop_back();
  }
  return sync_dependencies(lock, request, hold);
}

}  // namespace

std::expected<void, EnvInstallCommandError> command_env_install(EnvInstallRequest request) {
  Place& place = request.run.place;
  // Held until the last install; the environment is read again once held.
  auto held = hold_environment(place);
  if (!held) return std::unexpected(EnvInstallCommandError::Sync{std::make_shared<const SyncCommandError>(sync_hold_error(held.error()))});
  // The environment found, or a new one in the directory the hold made,
  // writes through the hold's tree.
  auto environment = get_or_create_env(std::move(place.environment), *held);
  if (!environment) return std::unexpected(EnvInstallCommandError::Environment{std::move(environment.error())});
  place.environment = std::move(*environment);
  if (request.path) {
    const std::string path = *request.path;
    return install_path(request, path, *held);
  }
  const solve::InMemoryMap memory = in_memory_projects(request.run.resolution.include_std, {});
  if (refuse_standard_library(request.iri.as_str(), memory)) return {};
  auto resolver = install_resolver(request, memory);
  if (!resolver) return std::unexpected(std::move(resolver.error()));
  if (request.no_deps) return install_alone(request, *resolver, *place.environment);
  return install_with_dependencies(request, memory, std::move(*resolver), *held);
}

}  // namespace kestro::commands

// The error sums of install.hpp, compiled here once.
template class kestro::ErrorSum<kestro::commands::EnvInstallCommandError, kestro::commands::EnvInstallCommandVariants>;

// The errors of installing a chosen project, compiled here once.
template class kestro::ErrorSum<kestro::env::EnvInstallError<kestro::solve::DependencyProjectError>, kestro::env::EnvInstallVariants<kestro::solve::DependencyProjectError>>;
