// How the command line locks a project and installs a lock: the resolver
// the solver asks, the lock of one input project over its usages, the lock
// of the current project written to `kestro-lock.toml` in its root (the one
// place that writes that file), and the one sync step every command that
// installs a lock goes through. None of these prints anything itself.
#pragma once

#include "kestro/cli/namespace.hpp"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestro/auth/policy.hpp"
#include "kestro/cli/command_result.hpp"
#include "kestro/cli/context.hpp"
#include "kestro/commands/lock_command_error.hpp"
#include "kestro/commands/lock_setup.hpp"
#include "kestro/commands/sync.hpp"
#include "kestro/env/local_directory.hpp"
#include "kestro/env/workspace.hpp"
#include "kestro/http/client.hpp"
#include "kestro/lock/lock.hpp"
#include "kestro/model/config.hpp"
#include "kestro/resolve/source_project.hpp"
#include "kestro/utils/error.hpp"
#include "kestro/utils/fs_error.hpp"

namespace kestro::cli {

using lock::kLockFileName;

// The error of locking one input project: reading it, its three lock
// kinds (incomplete, invalid, input/output), or the solve over its usages.
using LockProjectsError = commands::LockCommandError<resolve::SourceProjectError>;

// The projects a command-line run answers from memory and never installs:
// the standard-library table, or nothing with `include_std`.
InMemoryMap memory_projects(bool include_std);

// The parts of the command context a lock run reads.
LockContext lock_context(const CommandContext& context);

// The resolver the solver asks: configured overrides (local paths taken
// against `project_root`; a later entry naming an identifier again
// replaces the earlier one), then `memory`, then the combined resolver over
// a copy of the context's environment and the index locations (none with
// `no_index`). The first failure is returned unchanged.
std::expected<solve::LockResolver, LockRunError> build_lock_resolver(const ResolutionOptions& options,
                                                                     const model::Config& config,
                                                                     const std::filesystem::path& project_root,
                                                                     const CommandContext& context, InMemoryMap memory,
                                                                     const http::Client& client,
                                                                     const auth::AuthPolicy& policy);

// One project to lock and the identifiers it is known by (none, or an
// empty list, are both allowed).
struct LockInput {
  std::optional<std::vector<std::string>> identifiers;
  resolve::SourceProject project;
};

// A new lock holding the input project's entry (when given) and one entry
// per dependency the solve over its usages chose, in the solver's order.
// Labels of the incomplete-project error: "`name` version", or before the
// information is read the first identifier in backticks, else
// "<unknown input project>".
std::expected<lock::Lock, LockProjectsError> lock_input_projects(std::optional<LockInput> input,
                                                                 solve::LockResolver resolver,
                                                                 const InMemoryMap& memory,
                                                                 const CommandContext& context);

// The `iris` of the first workspace member whose path, taken against the
// workspace root, names `project_root` (compared part by part); none when
// no member does.
std::optional<std::vector<std::string>> find_workspace_member(const env::LoadedWorkspace& workspace,
                                                              const std::filesystem::path& project_root);

// The current project as a lock input: an editable project over the
// canonical `project_root`, recorded as `editable = "."`.
std::expected<resolve::SourceProject, FsIoError> editable_input(const std::filesystem::path& project_root);

// Writes `lock` as it is (no reordering) to `kestro-lock.toml` in
// `project_root`, through the atomic writer: the old file or the new one,
// never a part. A failure is the input/output lock error "failed to write
// file" naming that path.
std::expected<void, ErrorPtr> write_lock_file(const std::filesystem::path& project_root, const lock::Lock& lock);

// Locks the project in `project_root` under `identifiers` with the
// resolver of `build_lock_resolver`, puts the lock in canonical order and
// writes it to `kestro-lock.toml` there. Returns the canonical lock.
std::expected<lock::Lock, ErrorPtr> lock_project_at(const ResolutionOptions& options, const model::Config& config,
                                                    const std::filesystem::path& project_root,
                                                    const std::optional<std::vector<std::string>>& identifiers,
                                                    const InMemoryMap& memory, const CommandContext& context,
                                                    const http::Client& client, const auth::AuthPolicy& policy);

// lock_project_at with the run's memory projects and, in a workspace, the
// identifiers of the member that names the project root.
std::expected<lock::Lock, ErrorPtr> lock_current_project(const ResolutionOptions& options, const model::Config& config,
                                                         const std::filesystem::path& project_root,
                                                         const CommandContext& context, const http::Client& client,
                                                         const auth::AuthPolicy& policy);

// Installs `lock` into `env`: `src_path` and `kpar_path` sources are taken
// against the workspace root when there is a workspace, else `base`;
// `provided` projects are not installed; unless `no_prune`, what the lock
// no longer holds is removed. Then the editable entries are rebuilt from
// the lock and `env.toml` is written. Neither reads nor writes the lock
// file.
std::expected<void, SyncCommandError> run_sync(const lock::Lock& lock, const std::filesystem::path& base,
                                               env::LocalDirectoryEnv& env, const auth::AuthPolicy& policy,
                                               const InMemoryMap& provided, const http::Client& client,
                                               const std::optional<env::LoadedWorkspace>& workspace, bool no_prune);

// `kestro lock`: the lock of the current project, written into its root
// (also when run from a subdirectory); prints nothing on success. Outside
// a project it fails with "not inside a project - …".
CommandResult run_lock_command(const ResolutionOptions& options, const model::Config& config,
                               const CommandContext& context, const http::Client& client,
                               const auth::AuthPolicy& policy);

// `kestro sync`: `kestro-lock.toml` of the project root (else the current
// directory) read and parsed, or, when there is none, the lock made first;
// then the environment found at start-up, or a new one, brought in line
// with it by run_sync.
CommandResult run_sync_command(const ResolutionOptions& options, bool no_prune, const model::Config& config,
                               CommandContext& context, const http::Client& client,
                               const auth::AuthPolicy& policy);

}  // namespace kestro::cli
