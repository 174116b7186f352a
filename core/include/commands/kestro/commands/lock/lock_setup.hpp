// What a lock run is set up from: the caller's resolution options, the
// configuration, the projects it provides itself and the project it works
// on become the resolver stack the solver asks, the in-memory projects, and
// a new lock holding the entry of the project being locked together with
// that project's usages; the set-up fetches and solves nothing. The lock
// command then builds the lock over it. Nothing is written here.
#pragma once

#include "kestro/commands/namespace.hpp"

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "kestro/auth/policy.hpp"
#include "kestro/commands/lock/config_override_error.hpp"
#include "kestro/commands/run.hpp"
#include "kestro/commands/lock/lock_error.hpp"
#include "kestro/commands/lock/lock_request.hpp"
#include "kestro/commands/lock/lock_run_error.hpp"
#include "kestro/env/local_directory.hpp"
#include "kestro/env/workspace.hpp"
#include "kestro/http/client.hpp"
#include "kestro/index/index_location.hpp"
#include "kestro/lock/lock.hpp"
#include "kestro/lock/lock_error.hpp"
#include "kestro/model/config.hpp"
#include "kestro/model/usage.hpp"
#include "kestro/project/local_src.hpp"
#include "kestro/project/memory.hpp"
#include "kestro/resolve/source_project.hpp"
#include "kestro/solve/chains.hpp"
#include "kestro/utils/error_sum.hpp"
#include "kestro/utils/fs_error.hpp"
#include "kestro/utils/iri.hpp"

namespace kestro::commands {

// What the lock builder is handed: a new lock with the entry of the project
// being locked, that project's usages, the resolver stack, the in-memory
// projects (locked without sources) and the roots.
struct LockSetup {
  lock::Lock lock;
  std::vector<model::InterchangeProjectUsage> usages;
  solve::LockResolver resolver;
  solve::InMemoryMap in_memory;
  project::ProjectContext roots;
};

// The indexes a resolution asks, in order: none with `no_index` (the lists
// are then not looked at); otherwise the explicit URLs, the configured
// indexes, and the explicit default URLs or, when there are none, the
// built-in default index.
std::expected<std::optional<std::vector<index::IndexLocation>>, index::IndexLocationError> resolution_index_locations(
    const ResolutionOptions& options, const model::Config& config);

// The standard-library table, unless `include_std`; then every provided
// entry, replacing a table entry with the same identifier.
solve::InMemoryMap in_memory_projects(bool include_std, std::vector<ProvidedProject> provided);

// The configured overrides: for each [[project]] entry and each of its
// identifiers, one new project per source (paths joined to `project_dir`,
// named as written; a relative local path of a member below
// `workspace_root` is named from that root, where the sync reads it), then
// the identifier checked as an IRI. A later entry with an equal identifier
// replaces the earlier list. Builds fetch nothing; only a git source
// creates its temporary directory.
std::expected<solve::OverrideMap, LockRunError> override_projects(const model::Config& config,
                                                                  const fs::path& project_dir,
                                                             const http::Client& client, const auth::AuthPolicy& policy,
                                                             const std::optional<fs::path>& workspace_root = std::nullopt);

// The resolver stack the solver asks: the configured overrides (paths
// joined to `project_dir`, lock paths as `override_projects` names them
// for `workspace_root`), then `in_memory`, then the combined resolver
// over a copy of `environment` and the index locations (none with
// `no_index`). Index locations are checked before the overrides.
std::expected<solve::LockResolver, LockRunError> build_lock_resolver(const ResolutionOptions& options,
                                                                     const model::Config& config, const fs::path& project_dir,
                                                                     solve::InMemoryMap in_memory, http::Client client,
                                                                     auth::AuthPolicy policy,
                                                                     const std::optional<env::LocalDirectoryEnv>& environment,
                                                                     const std::optional<fs::path>& workspace_root = std::nullopt);

// The identifiers of the workspace member that is the project in
// `project_root`: the first member whose path, taken against the workspace
// root, names that directory. Both sides are absolute paths compared part by
// part after their `.` and `..` parts are resolved lexically, so a member
// reached through a relative or an absolute path is found the same way;
// symbolic links are not followed. None when no member names it.
std::optional<std::vector<std::string>> find_workspace_member(const env::LoadedWorkspace& workspace,
                                                              const fs::path& project_root);

// find_workspace_member for the place's project; none outside a
// workspace.
std::optional<std::vector<std::string>> workspace_identifiers(const Place& place);

// The current project as a lock input: an editable project over the
// canonical `project_root`, recorded as `editable = "."`.
std::expected<resolve::SourceProject, FsIoError> editable_input(const std::filesystem::path& project_root);

// Reads the project being locked into `lock` (its entry: records as read,
// the given identifiers, its sources for `roots`) and appends its usages.
// Labels in errors: "`name` version", or before the information record is
// read the first identifier in backticks, else "<unknown input project>".
std::expected<void, LockCommandError<resolve::SourceProjectError>> read_input_project(
    const std::optional<std::vector<std::string>>& identifiers, const resolve::SourceProject& project,
    const project::ProjectContext& roots, lock::Lock& lock, std::vector<model::InterchangeProjectUsage>& usages);

// The whole set-up of locking the project in `project_dir`: in-memory
// projects, index locations (none with `no_index`, whose lists are then not
// looked at), overrides, the combined resolver over the place's
// environment, and the project itself under the request's identifiers,
// read as an editable "." source of its canonical directory. The request's
// `write` is not looked at. Checks come in that
// order; the first failure ends the set-up.
std::expected<LockSetup, LockRunError> lock_setup(LockRequest request);

}  // namespace kestro::commands
