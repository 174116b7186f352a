/*
 * Locks a project on behalf of Python and returns the lock text with its projects as a tuple.
 * lock_py_entry parses the arguments and lock_py converts the provided projects under the GIL;
 * lock_work then runs without it, finding the project, holding it if the lock is to be written,
 * and running the lock command. Failures come back as LockSyncFailure values, which lock_py raises
 * once it has the GIL again, unless an interruption takes precedence.
 */
#include "kestro_py/lock_functions.hpp"

#include "kestro/commands/setup/call_setup.hpp"
#include "kestro/commands/command_locks.hpp"
#include "kestro/commands/setup/error_class.hpp"
#include "kestro/commands/lock/lock.hpp"
#include "kestro/commands/lock/lock_setup.hpp"
#include "kestro/commands/place.hpp"
#include "kestro/utils/fs.hpp"
#include "kestro_py/call_frame.hpp"
#include "kestro_py/call_options.hpp"
#include "kestro_py/classified_exception.hpp"
#include "kestro_py/convert.hpp"
#include "kestro_py/gil.hpp"
#include "kestro_py/interruptible.hpp"
#include "kestro_py/lock_sync_failure.hpp"
#include "kestro_py/py_dict.hpp"
#include "kestro_py/py_errors.hpp"
#include "kestro_py/records.hpp"

namespace kestro::py {

using project::Source;

namespace {

// Takes the GIL just long enough to build the exception, so lock_work can report a failure while
// the GIL is released.
std::unexpected<PyException> project_error_without_gil(const HintedText& message) {
  GilAcquire gil;
  return std::unexpected(project_error(message.text, nullptr, message.hints));
}

// The failure of the lock command as the commands sort it: the lock file
// not written, a solver failure with its report and conflicts, or the
// exception of its class. Runs without the GIL.
LockSyncFailure lock_failure(const commands::LockRunError& error, const AuthSpec& spec,
                             const commands::ConfiguredCredentials& configured) {
  const HintedText message = message_with_causes(error);
  // Sorted out before classification, so a failed write keeps a kind of its own and carries only
  // its message.
  if (error.holds<commands::LockRunError::WriteLockFile>()) return {LockSyncFailure::LockFileWrite{message}};
  commands::ClassifiedLockError sorted = commands::classify_lock_error(error, message, spec.description(), configured);
  // The solve part is present for a solver failure; its report, kind and conflicts are moved out
  // as plain data, and no exception is built here.
  if (sorted.solve)
    return {LockSyncFailure::Solve{std::move(sorted.error.message), std::move(sorted.solve->report),
                                   std::move(sorted.solve->kind), std::move(sorted.solve->conflicts)}};
  return {LockSyncFailure::Raised{raise_classified(sorted.error)}};
}

// The lock of the call, its text, and the file when asked. Runs without the
// GIL.
std::expected<lock::Lock, LockSyncFailure> lock_work(const std::string& path, const ResolutionSpec& resolution,
                                                     const AuthSpec& spec, std::vector<commands::ProvidedProject> provided, bool write,
                                                     std::string& text) {
  auto raised = [](PyException exception) { return std::unexpected(LockSyncFailure{LockSyncFailure::Raised{std::move(exception)}}); };
  auto place = open_project_place(path);
  if (!place) return raised(std::move(place.error()));
  // A copy, because `place` is moved into the run below while the lock request still needs the
  // path.
  const std::filesystem::path project_root = place->project->project_path;
  // Only a lock that is written holds the project: a lock in memory reads.
  std::optional<FileLock> held;
  if (write) {
    auto hold = commands::hold_project(project_root);
    if (!hold) return raised(project_error_without_gil(hold.error().message()).error());
    // Stored outside the block so that the hold lasts through the lock command, until this
    // function returns.
    held.emplace(std::move(*hold));
  }
  auto run = commands::set_up_call_run(std::move(*place), {resolution.options(), resolution.use_config}, spec);
  if (!run) return raised(call_setup_exception(run.error()));
  // Copied out now: `run` is moved into the request, and a failure afterwards still needs the
  // configured credentials.
  const auth::AuthPolicy policy = run->policy;
  // Read before the request is built, since its first initializer moves `run` away.
  std::optional<std::vector<std::string>> identifiers = commands::workspace_identifiers(run->place);
  auto locked = commands::command_lock(
      commands::LockRequest{std::move(*run), project_root, std::move(identifiers), std::move(provided), write});
  if (!locked) return std::unexpected(lock_failure(locked.error(), spec, policy.configured()));
  // Set on success only; after a failure the caller's string stays empty.
  text = std::move(locked->text);
  return std::move(locked->lock);
}

PyResult<PyRef> lock_py(std::string path, ResolutionSpec resolution, AuthSpec spec, std::vector<ProvidedSpec> provided,
                        bool write) {
  // Done while the GIL is still held; a bad entry ends the call before the project is looked up.
  auto table = provided_projects_from_py(std::move(provided));
  if (!table) return std::unexpected(std::move(table.error()));
  std::string text;
  // Optional so that the result can be filled inside the block below and read after the GIL is
  // back.
  std::optional<std::expected<lock::Lock, LockSyncFailure>> locked;
  {
    InterruptibleRelease released;
    locked.emplace(lock_work(path, resolution, spec, std::move(*table), write, text));
  }
  // Checked before the result: an interruption wins over a failure and over a finished lock alike.
  if (auto stopped = take_interruption()) return std::unexpected(std::move(*stopped));
  if (!*locked) return std::unexpected(lock_sync_error_to_py(std::move(locked->error())));
  auto projects = list_to_py((*locked)->project, lock_project_to_py);
  if (!projects) return projects;
  auto py_text = str_to_py(text);
  if (!py_text) return py_text;
  // PyTuple_Pack takes references of its own, so both locals still release theirs.
  return checked(PyTuple_Pack(2, py_text->get(), projects->get()));
}

// The order must match the Arg converters in lock_py_entry and the parameters of lock_py.
constexpr std::string_view kLockParams[] = {"path", "resolution", "auth", "provided", "write"};
constexpr Signature kLockPy{"do_lock_py", kLockParams, 5, {}};

PyObject* lock_py_entry(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return call_frame<Arg<str_from_py>, Arg<resolution_spec_from_py>, Arg<optional_auth_spec_from_py>,
                    Arg<provided_specs_from_py>, Arg<bool_from_py>>(kLockPy, {args, nargs, kwnames}, lock_py);
}

}  // namespace

PyResult<commands::Place> open_project_place(const std::string& path) {
  auto canonical = canonicalize_utf8_path(path);
  if (!canonical) return project_error_without_gil(render_error_chain(canonical.error()));
  // Required makes a missing project an error here, which is why lock_work can use
  // `place->project` unchecked.
  auto place = commands::discover_place(*canonical, commands::ProjectNeed::Required);
  if (!place) {
    // The environment's metadata error is told on one line, its causes
    // after ": "; every other one with its causes below it.
    const commands::PlaceError& error = place.error();
    return project_error_without_gil(error.holds<commands::PlaceError::Environment>()
                                         ? message_with_causes(error)
                                         : with_chain_hints(render_error_chain(error), error));
  }
  return std::move(*place);
}

PyResult<PyRef> lock_project_to_py(const lock::Project& project) {
  // Rendered before the dict is started, as a source that has no TOML form ends the conversion
  // with a ValueError.
  std::vector<std::string> sources;
  sources.reserve(project.sources.size());
  for (const Source& source : project.sources) {
    auto text = lock::lock_source_to_toml(source);
    if (!text) return error_of(PyExc_ValueError, render_error_chain(text.error()));
    sources.push_back(std::move(*text));
  }
  // Seven counts the optional publisher and the six keys that follow it.
  DictBuilder dict(7);
  py_set_optional_publisher(dict, project.publisher);
  dict.set("name", str_to_py(project.name));
  dict.set("version", str_to_py(project.version));
  dict.set("exports", str_list_to_py(project.exports));
  dict.set("identifiers", str_list_to_py(project.identifiers));
  dict.set("usages", str_list_to_py(project.usages));
  dict.set("sources", str_list_to_py(sources));
  return std::move(dict).finish();
}

PyMethodDef* lock_py_method() {
  // Static because function objects made from a PyMethodDef keep pointing to it. The docstring's
  // first line, up to `--` and the blank line, is what Python shows as the signature.
  static PyMethodDef def = method_def("do_lock_py", lock_py_entry,
                                      "do_lock_py(path, resolution, auth, provided, write)\n--\n\n"
                                      "Returns `(canonical lockfile text, projects)`");
  return &def;
}

}  // namespace kestro::py
