#include "kestro_py/sync_functions.hpp"

#include <fmt/format.h>

#include "kestro/commands/sync.hpp"
#include "kestro/env/maintenance.hpp"
#include "kestro/lock/lock_read.hpp"
#include "kestro/utils/fs.hpp"
#include "kestro_py/call_frame.hpp"
#include "kestro_py/call_options.hpp"
#include "kestro_py/convert.hpp"
#include "kestro_py/env_functions.hpp"
#include "kestro_py/gil.hpp"
#include "kestro_py/lock_functions.hpp"
#include "kestro_py/py_errors.hpp"
#include "kestro_py/records.hpp"

namespace kestro::py {

namespace {

using lock::kLockFileName;

std::unexpected<LockSyncFailure> raised_project_error(std::string_view message) {
  GilAcquire gil;
  return std::unexpected(LockSyncFailure{LockSyncFailure::Raised{project_error(message)}});
}

// The sync command's failure as the caller sees it: the environment's own
// read and write failures are `env`, the rest `sync` with what was done.
LockSyncFailure sync_failure_to_error(const commands::SyncCommandError& failure, SyncOutcome outcome) {
  const std::string message = message_with_causes(failure);
  const bool wrote = !outcome.installed.empty() || !outcome.pruned.empty();
  bool environment = failure.holds<commands::SyncCommandError::WriteMetadata>();
  if (const auto* sync = failure.get_if<commands::SyncCommandError::Sync>())
    environment = sync->err.holds<commands::SyncError::EnvRead>() || sync->err.holds<commands::SyncError::EnvWrite>();
  if (environment) return {LockSyncFailure::Env{message, wrote}};
  return {LockSyncFailure::Sync{message, std::move(outcome), wrote}};
}

struct Synced {
  SyncOutcome outcome;
  std::vector<env::EnvProject> entries;
};

// Runs without the GIL.
std::expected<Synced, LockSyncFailure> sync_work(const std::string& path, const std::optional<std::string>& lock_text,
                                                 const ResolutionSpec& resolution, const AuthSpec& spec,
                                                 commands::InMemoryMap provided, bool no_prune) {
  auto opened = open_project_and_env(path);
  if (!opened) return std::unexpected(LockSyncFailure{LockSyncFailure::Raised{std::move(opened.error())}});
  std::string text;
  if (lock_text) {
    text = *lock_text;
  } else {
    const auto lock_path = opened->project_root / kLockFileName;
    auto read = read_file(lock_path);
    if (!read)
      return raised_project_error(fmt::format("no lockfile at `{}`; run `lock` first ({})", lock_path.string(),
                                              render_error_chain(read.error())));
    text = std::move(*read);
  }
  auto lock = lock::parse_lock(text);
  if (!lock) return raised_project_error(fmt::format("invalid lockfile: {}", render_error_chain(lock.error())));
  const commands::InMemoryMap table = commands::in_memory_projects(resolution.include_std, std::move(provided));
  if (!opened->context.environment) {
    auto created = env::do_env_local_dir(opened->environment_dir());
    if (!created) return std::unexpected(LockSyncFailure{LockSyncFailure::Env{message_with_causes(created.error()), false}});
    opened->context.environment = std::move(*created);
  }
  auto policy = build_auth_policy_py(spec);
  if (!policy) return std::unexpected(LockSyncFailure{LockSyncFailure::Raised{std::move(policy.error())}});
  auto shared_client = build_http_client_py();
  if (!shared_client) return std::unexpected(LockSyncFailure{LockSyncFailure::Raised{std::move(shared_client.error())}});
  const http::Client client = std::move(*shared_client);
  const auto& workspace = opened->context.workspace;
  commands::SyncSettings settings{workspace ? workspace->root : opened->project_root, &client, *policy, &table,
                                  no_prune};
  env::LocalDirectoryEnv& environment = *opened->context.environment;
  SyncOutcome outcome;
  if (auto synced = commands::command_sync(*lock, environment, settings, workspace, outcome); !synced)
    return std::unexpected(sync_failure_to_error(synced.error(), std::move(outcome)));
  return Synced{std::move(outcome), std::move(environment.metadata.projects)};
}

PyResult<PyRef> sync_py(std::string path, std::optional<std::string> lock_text, ResolutionSpec resolution,
                        AuthSpec spec, std::vector<ProvidedSpec> provided, bool no_prune) {
  auto table = provided_projects_from_py(std::move(provided));
  if (!table) return std::unexpected(std::move(table.error()));
  std::optional<std::expected<Synced, LockSyncFailure>> synced;
  {
    GilRelease released;
    synced.emplace(sync_work(path, lock_text, resolution, spec, std::move(*table), no_prune));
  }
  if (!*synced) return std::unexpected(lock_sync_error_to_py(std::move(synced->error())));
  auto outcome = sync_outcome_to_py((*synced)->outcome);
  if (!outcome) return outcome;
  auto entries = list_to_py((*synced)->entries, env_project_to_py);
  if (!entries) return entries;
  return checked(PyTuple_Pack(2, outcome->get(), entries->get()));
}

constexpr std::string_view kSyncParams[] = {"path", "lock_text", "resolution", "auth", "provided", "no_prune"};
constexpr Signature kSyncPy{"do_sync_py", kSyncParams, 6, {}};

PyObject* sync_py_entry(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return call_frame<Arg<str_from_py>, Arg<optional_str_from_py>, Arg<resolution_spec_from_py>,
                    Arg<optional_auth_spec_from_py>, Arg<provided_specs_from_py>, Arg<bool_from_py>>(
      kSyncPy, {args, nargs, kwnames}, sync_py);
}

}  // namespace

PyMethodDef* sync_py_method() {
  static PyMethodDef def = method_def("do_sync_py", sync_py_entry,
                                      "do_sync_py(path, lock_text, resolution, auth, provided, no_prune)\n--\n\n"
                                      "The outcome as a `SyncOutcome` dict, and the environment's entries once\n"
                                      "it is written, from which the Python side takes each synced project's\n"
                                      "install path.");
  return &def;
}

}  // namespace kestro::py
