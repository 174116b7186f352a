#include "kestro_py/sync_functions.hpp"

#include <fmt/format.h>

#include "kestro/commands/setup/call_setup.hpp"
#include "kestro/commands/setup/error_class.hpp"
#include "kestro/commands/lock/sync.hpp"
#include "kestro_py/call_frame.hpp"
#include "kestro_py/call_options.hpp"
#include "kestro_py/convert.hpp"
#include "kestro_py/env_functions.hpp"
#include "kestro_py/gil.hpp"
#include "kestro_py/interruptible.hpp"
#include "kestro_py/lock_functions.hpp"
#include "kestro_py/lock_sync_failure.hpp"
#include "kestro_py/py_errors.hpp"
#include "kestro_py/records.hpp"

namespace kestro::py {

namespace {

std::unexpected<LockSyncFailure> raised_project_error(const HintedText& message) {
  GilAcquire gil;
  return std::unexpected(
      LockSyncFailure{LockSyncFailure::Raised{project_error(message.text, nullptr, message.hints)}});
}

// The sync command's failure as the commands sort it: `project` for the
// lock (an invalid one named without its path), `env` with `wrote` for the
// environment, `sync` with what was done.
std::unexpected<LockSyncFailure> sync_failure_to_error(commands::SyncCommandError failure) {
  using commands::ErrorClass;
  using commands::SyncCommandError;
  const ErrorClass kind = commands::classify_sync_error(failure);
  if (const auto* parse = failure.get_if<SyncCommandError::ParseLockFile>())
    return raised_project_error(with_chain_hints(fmt::format("invalid lockfile: {}", render_error_chain(parse->err)), parse->err));
  auto* sync = failure.get_if<SyncCommandError::Sync>();
  if (!sync) {
    if (kind == ErrorClass::Env) return std::unexpected(LockSyncFailure{LockSyncFailure::Env{message_with_causes(failure), false}});
    return raised_project_error(message_with_causes(failure));
  }
  HintedText message = message_with_causes(sync->err);
  const bool wrote = !sync->partial.installed.empty() || !sync->partial.pruned.empty();
  if (kind == ErrorClass::Env) return std::unexpected(LockSyncFailure{LockSyncFailure::Env{std::move(message), wrote}});
  return std::unexpected(LockSyncFailure{LockSyncFailure::Sync{std::move(message), std::move(sync->partial), wrote}});
}

// Runs without the GIL.
std::expected<commands::SyncCommandOutcome, LockSyncFailure> sync_work(const std::string& path,
                                                                      const std::optional<std::string>& lock_text,
                                                                      const ResolutionSpec& resolution,
                                                                      const AuthSpec& spec,
                                                                      std::vector<commands::ProvidedProject> provided, bool no_prune) {
  auto place = open_project_place(path);
  if (!place) return std::unexpected(LockSyncFailure{LockSyncFailure::Raised{std::move(place.error())}});
  const std::filesystem::path project_root = place->project->project_path;
  // The lock is never made here, so the configuration is not read.
  auto run = commands::set_up_call_run(std::move(*place), {resolution.options(), false}, spec);
  if (!run) return std::unexpected(LockSyncFailure{LockSyncFailure::Raised{call_setup_exception(run.error())}});
  commands::LockRequest lock{std::move(*run), project_root, std::nullopt, std::move(provided), false};
  auto synced = commands::command_sync(
      commands::SyncRequest{std::move(lock), lock_text, commands::MissingLockFile::Fail, no_prune});
  if (!synced) return sync_failure_to_error(std::move(synced.error()));
  return std::move(*synced);
}

PyResult<PyRef> sync_py(std::string path, std::optional<std::string> lock_text, ResolutionSpec resolution,
                        AuthSpec spec, std::vector<ProvidedSpec> provided, bool no_prune) {
  auto table = provided_projects_from_py(std::move(provided));
  if (!table) return std::unexpected(std::move(table.error()));
  std::optional<std::expected<commands::SyncCommandOutcome, LockSyncFailure>> synced;
  {
    InterruptibleRelease released;
    synced.emplace(sync_work(path, lock_text, resolution, spec, std::move(*table), no_prune));
  }
  if (auto stopped = take_interruption()) return std::unexpected(std::move(*stopped));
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
