// Bringing an environment directory in line with a lock: every locked
// project is either provided by the tooling, already installed with the
// recorded checksum, or installed from the sources the lock lists; then
// whatever the lock no longer holds is pruned. Installs and removals write
// `env.toml` themselves, so after a failure the file shows the work done.
// Apart from the sync command's entry: only the commands' own sources (and
// their tests) run it directly.
#pragma once

#include "kestro/commands/namespace.hpp"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestro/auth/policy.hpp"
#include "kestro/commands/lock/sync_error.hpp"
#include "kestro/env/install.hpp"
#include "kestro/env/install_error.hpp"
#include "kestro/env/local_directory.hpp"
#include "kestro/env/workspace.hpp"
#include "kestro/http/client.hpp"
#include "kestro/lock/lock.hpp"
#include "kestro/project/env_checksum.hpp"
#include "kestro/project/local_src.hpp"
#include "kestro/solve/chains.hpp"
#include "kestro/utils/error.hpp"

namespace kestro::commands {

// The environment a command holds (command_locks.hpp): named here, not needed whole.
struct EnvironmentHold;

// "src:{hex}" or "kpar:{hex}".
std::string checksum_text(const project::EnvProjectChecksum& checksum);

// Installs a locked project whose checksum is settled already (`recorded`,
// the lock's): with overwriting and several versions allowed (InstallFail
// with the failure and its causes). `staged`: the copy made ahead, as
// put_project takes it.
template <typename P>
std::expected<void, SyncInstallError> install_checked_project(std::string_view iri, std::string_view version,
                                                              const std::optional<project::EnvProjectChecksum>& recorded,
                                                              const P& project, env::LocalDirectoryEnv& env,
                                                              env::StagedTree<typename P::error_type>* staged = nullptr) {
  auto installed = env::install_project(iri, version, project, recorded, env, true, true, staged);
  if (!installed)
    return std::unexpected(SyncInstallError::InstallFail{std::string(iri), shared_error(std::move(installed.error()))});
  return {};
}

// Installs one locked project: its checksum must equal the recorded one
// (BadChecksum; ProjectRead when it cannot be computed, which for a
// downloaded archive is also where a digest that differs from the lock's
// shows), then install_checked_project.
template <typename P>
std::expected<void, SyncInstallError> install_locked_project(std::string_view iri, std::string_view version,
                                                      const std::optional<project::EnvProjectChecksum>& recorded,
                                                      const P& project, env::LocalDirectoryEnv& env,
                                                      env::StagedTree<typename P::error_type>* staged = nullptr) {
  if (recorded) {
    auto actual = project.checksum_hex();
    if (!actual) return std::unexpected(SyncInstallError::ProjectRead{shared_error(std::move(actual.error()))});
    if (*actual != *recorded)
      return std::unexpected(SyncInstallError::BadChecksum{std::string(iri), *recorded, std::move(*actual)});
  }
  return install_checked_project(iri, version, recorded, project, env, staged);
}

// What a sync works with besides the lock and the environment.
struct SyncSettings {
  // Where `src_path` and `kpar_path` sources are taken from: the workspace
  // root in a workspace, else the project root.
  std::filesystem::path base_dir;
  // Needed by the sources read over HTTP only.
  const http::Client* client = nullptr;
  auth::AuthPolicy policy;
  // Projects the tooling provides, by IRI.
  const solve::InMemoryMap* provided = nullptr;
  bool no_prune = false;
  // The workspace the sync runs in, if any: a `src_path` naming one of its
  // members is that member, used where it lies like an editable project,
  // never copied.
  const env::LoadedWorkspace* workspace = nullptr;
};

// The sync proper. Fills `outcome` as it goes; nothing is rolled back.
// Before anything is installed, the local directories the sync would use
// must be there from `settings.base_dir` (a directory for each `src_path`
// source up to a project's first `editable` one, a project directory for
// an `editable` first source but the own project's "."), else
// MissingLocalSource for the first that is not, and nothing is changed.
std::expected<void, SyncInstallError> install_projects(const std::vector<lock::Project>& projects, env::LocalDirectoryEnv& env,
                                       const SyncSettings& settings, SyncOutcome& outcome);

// Drops every entry not installed under `lib` and appends one editable
// entry per lock project whose first source is `editable` or a `src_path`
// naming a member of `workspace`, in lock order; the lock's own project
// (editable ".") gets `own_path`. An entry is a workspace entry when its
// path names a member (same_member_path). Changes the metadata in memory
// only.
void retain_env_projects(env::LocalDirectoryEnv& env, const lock::Lock& lock,
                         const std::optional<env::LoadedWorkspace>& workspace, const std::string& own_path);

// install_projects, then on success the editable entries rebuilt from the lock of
// the project at `project_dir` and `env.toml` written.
std::expected<void, SyncEnvironmentError> sync_environment(const lock::Lock& lock, env::LocalDirectoryEnv& env,
                                                   const SyncSettings& settings,
                                                   const std::optional<env::LoadedWorkspace>& workspace,
                                                   const std::filesystem::path& project_dir, SyncOutcome& outcome);

// The environment a command installs into, in the directory `hold` holds:
// `found` when there is one (the environment read there once held);
// otherwise a new environment started in the hold's directory. Either writes
// through the hold's tree, never through the directory opened again by its
// path. An `env.toml` already there is refused ("refusing to overwrite
// `{}`").
std::expected<env::LocalDirectoryEnv, env::EnvCreateError> get_or_create_env(
    std::optional<env::LocalDirectoryEnv> found, const EnvironmentHold& hold);

}  // namespace kestro::commands
