/*
 * Gives Python four ways to change a project on disk, creating one and adding, constraining or
 * removing its usages, each a thin layer over a core command. A call arrives at a C entry,
 * `call_frame` converts the arguments by the entry's signature table, and a body runs the command
 * and turns its value or failure into a Python object or exception. The three kinds of edit share
 * `edit_held`, which holds the project around the command and reports the command's failure as
 * ProjectError. Creation goes straight to its command and raises built-in exceptions instead.
 * Nothing is kept between calls except the static method definitions.
 */
#include "kestro_py/usage_functions.hpp"

#include <string>
#include <type_traits>

#include "kestro/commands/argument_values.hpp"
#include "kestro/commands/command_locks.hpp"
#include "kestro/commands/project/init.hpp"
#include "kestro/commands/usage/add.hpp"
#include "kestro/commands/usage/remove.hpp"
#include "kestro/commands/usage/set_constraint.hpp"
#include "kestro_py/call_frame.hpp"
#include "kestro_py/call_locks.hpp"
#include "kestro_py/convert.hpp"
#include "kestro_py/py_errors.hpp"
#include "kestro_py/records.hpp"

namespace kestro::py {

using model::InterchangeProjectUsageRaw;
using model::ProjectValidationError;
using model::ResourceUsageRaw;
using project::LocalSrcError;
using project::LocalSrcProject;

namespace {

using commands::AddError;
using commands::InitError;
using commands::RemoveError;
using commands::expand_purl_shorthand;

// The project at `path`, the text exactly as passed.
LocalSrcProject project_at(const std::string& path) { return LocalSrcProject(std::filesystem::path(path)); }

// The built-in class an init failure raises.
PyObject* init_exception_type(const commands::InitCommandError& failure) {
  // The failure is unwrapped from the outside in: command error, then init error, then the
  // project's own error. Each `get_if` yields null when another alternative is held, and that
  // decides the class at that level. The classes returned are borrowed interpreter globals, so the
  // caller has no reference to release.
  const auto* init = failure.get_if<commands::InitCommandError::Init>();
  if (init == nullptr) return PyExc_OSError;  // the directory, which this road never touches
  const InitError<LocalSrcError>& error = init->err;
  const auto* project = error.get_if<InitError<LocalSrcError>::Project>();
  if (project == nullptr) return PyExc_ValueError;  // the version or the licence
  const LocalSrcError& err = project->err;
  // FileExistsError and FileNotFoundError are subclasses of OSError, so Python code that catches
  // OSError sees these cases as well as the path and I/O ones below.
  if (err.holds<LocalSrcError::AlreadyExists>()) return PyExc_FileExistsError;
  if (err.holds<LocalSrcError::MissingMeta>() || err.holds<LocalSrcError::MissingInfoMeta>())
    return PyExc_FileNotFoundError;
  if (err.holds<LocalSrcError::Path>() || err.holds<LocalSrcError::Io>()) return PyExc_OSError;
  // This also catches any alternative not named above, so a new kind of LocalSrcError becomes a
  // ValueError unless it gets its own test.
  return PyExc_ValueError;
}

PyResult<PyRef> init_py_local_file(const std::string& name, const std::string& publisher, const std::string& version,
                                   const std::string& path, const std::optional<std::string>& license) {
  auto project = commands::command_init(commands::InitRequest{.path = path,
                                                        .name = name,
                                                        .publisher = publisher,
                                                        .version = version,
                                                        .no_semver = false,
                                                        .license = license,
                                                        .no_spdx = false,
                                                        .around_cwd = {},
                                                        .style = commands::InitStyle::Python});
  // The class and the text come from the same error: `init_exception_type` looks inside it for the
  // class, while the whole error is handed over for the message.
  if (!project) return std::unexpected(builtin_exception(init_exception_type(project.error()), project.error()));
  return none();
}

// `<publisher>/<name>` expanded to its package IRI; anything else as passed.
// A malformed shorthand is the validation failure of the command `E`.
template <typename E>
std::expected<std::string, E> expanded_locator(const std::string& locator) {
  // The result has two layers: an outer error means a malformed shorthand, and an inner empty
  // optional means the text is no shorthand at all. Only the second falls back to `locator` at the
  // end.
  auto expanded = expand_purl_shorthand(locator);
  if (!expanded) {
    // `E` must have a `Validation` alternative that takes a ProjectValidationError, as the add and
    // remove errors do. The locator goes in as typed, beside the reason it was refused.
    return std::unexpected(E(typename E::Validation{ProjectValidationError(
        ProjectValidationError::MalformedUsageKestroPurl{locator, std::move(expanded.error())})}));
  }
  return expanded->value_or(locator);
}

// A usage edit through its command entry in the Python style: the project
// at `path` held here for the call (waiting with the GIL released), then
// `.project.json` edited by the entry alone. `call` takes the entry's run;
// a failure is the entry's error chain as a ProjectError.
template <typename Call>
auto edit_held(const std::string& path, Call&& call) -> PyResult<typename std::invoke_result_t<
    Call, commands::UsageEditRun>::value_type> {
  // `held` has to stay a named local: it lasts until this function returns, so the whole edit runs
  // inside the hold. A failure to get the hold is passed on as it is, before any command runs.
  auto held = hold_for_call(commands::hold_project, path, project_hold_error);
  if (!held) return std::unexpected(std::move(held.error()));
  commands::UsageEditRun run;
  run.where.place.project = project_at(path);
  run.where.place.dir = path;
  run.style = commands::UsageEditStyle::Python;
  // `call` is run exactly once and takes `run` by move. Callers rely on that, since the lambda in
  // `remove_py` moves its captured identifier away and could not be run again.
  auto done = call(std::move(run));
  if (!done) return std::unexpected(registered_exception(commands::ErrorClass::Project, done.error()));
  return std::move(*done);
}

// Serves both as the body of `do_add_usage_py` and as the last step of `add_py`. The usage is
// passed on without expanding a shorthand; `add_py` does that beforehand for its plain text
// locator.
PyResult<PyRef> add_usage(const std::string& path, const InterchangeProjectUsageRaw& usage) {
  auto changed = edit_held(path, [&](commands::UsageEditRun run) {
    return commands::command_add(commands::AddRequest{usage, std::nullopt, std::nullopt, std::move(run)});
  });
  if (!changed) return std::unexpected(std::move(changed.error()));
  return py_bool(*changed);
}

PyResult<PyRef> add_py(const std::string& path, const std::string& iri,
                       const std::optional<std::string>& version_constraint) {
  // Expansion comes before the hold, so a malformed shorthand raises ProjectError without waiting
  // for the project.
  auto resource = expanded_locator<AddError<LocalSrcError>>(iri);
  if (!resource) return std::unexpected(registered_exception(commands::ErrorClass::Project, resource.error()));
  return add_usage(path, ResourceUsageRaw{std::move(*resource), version_constraint});
}

// Unlike add and remove, the identifier goes to the command unexpanded, and the outcome's
// `matched_identifier` is what Python gets back. A usage that is not found still takes the success
// path, with `found` false in the tuple.
PyResult<PyRef> set_usage_constraint_py(const std::string& path, const std::string& identifier,
                                        const std::optional<std::string>& constraint) {
  auto outcome = edit_held(path, [&](commands::UsageEditRun run) {
    return commands::command_set_usage_constraint(
        commands::SetUsageConstraintRequest{identifier, constraint, std::move(run)});
  });
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  // By now the edit is finished and the hold is gone; the rest only builds Python objects. Each
  // conversion is checked before the next, so no Python call is made with an exception pending.
  auto matched = iri_to_py(outcome->matched_identifier);
  if (!matched) return matched;
  auto old_constraint = optional_str_to_py(outcome->old_constraint);
  if (!old_constraint) return old_constraint;
  auto new_constraint = optional_str_to_py(outcome->new_constraint);
  if (!new_constraint) return new_constraint;
  // PyTuple_Pack takes its own references to the items. The two `py_bool` temporaries live until
  // the end of this full expression, so their pointers are valid during the call. Python unpacks
  // by position, so the order must match the docstring of `set_usage_constraint_py_method`.
  return checked(PyTuple_Pack(5, matched->get(), py_bool(outcome->found).get(), py_bool(outcome->changed).get(),
                              old_constraint->get(), new_constraint->get()));
}

PyResult<PyRef> remove_py(const std::string& path, const std::string& iri) {
  auto identifier = expanded_locator<RemoveError<LocalSrcError>>(iri);
  if (!identifier) return std::unexpected(registered_exception(commands::ErrorClass::Project, identifier.error()));
  auto removed = edit_held(path, [&](commands::UsageEditRun run) {
    // Moving the identifier out is possible because the lambda captures by reference and
    // `identifier` is not read again afterwards.
    return commands::command_remove(commands::RemoveRequest{std::move(*identifier), std::nullopt, std::move(run)});
  });
  if (!removed) return std::unexpected(std::move(removed.error()));
  return list_to_py(*removed, [](const InterchangeProjectUsageRaw& u) { return usage_to_dict(u); });
}

using Str = Arg<str_from_py>;
using OptionalStr = Arg<optional_str_from_py>;

constexpr std::string_view kInitParams[] = {"name", "publisher", "version", "path", "license"};
// The number counts the leading parameters that must be given: 4 of the 5 names here, so `license`
// may be left out. `kAdd` requires 3 of 3, so `version_constraint` must be passed even when it is
// None.
constexpr Signature kInit{"do_init_py_local_file", kInitParams, 4, {}};
constexpr std::string_view kAddParams[] = {"path", "iri", "version_constraint"};
constexpr Signature kAdd{"do_add_py", kAddParams, 3, {}};
constexpr std::string_view kAddUsageParams[] = {"path", "usage"};
constexpr Signature kAddUsage{"do_add_usage_py", kAddUsageParams, 2, {}};
constexpr std::string_view kSetConstraintParams[] = {"path", "identifier", "constraint"};
constexpr Signature kSetConstraint{"do_set_usage_constraint_py", kSetConstraintParams, 3, {}};
constexpr std::string_view kRemoveParams[] = {"path", "iri"};
constexpr Signature kRemove{"do_remove_py", kRemoveParams, 2, {}};

// The entries have CPython's fast-call shape with keywords: `args` holds the `nargs` positional
// values followed by the keyword values, whose names are in `kwnames`.
PyObject* init_entry(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // Converters, parameter names and the body's parameters must agree in order. Four of them are
  // plain strings here, so swapping two, say `version` and `path`, would still compile.
  return call_frame<Str, Str, Str, Str, OptionalStr>(kInit, {args, nargs, kwnames}, init_py_local_file);
}
PyObject* add_entry(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return call_frame<Str, Str, OptionalStr>(kAdd, {args, nargs, kwnames}, add_py);
}
PyObject* add_usage_entry(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // `usage_from_dict` builds the usage while the arguments are converted, so a dict it rejects
  // never reaches `add_usage` or the project hold.
  return call_frame<Str, Arg<usage_from_dict>>(kAddUsage, {args, nargs, kwnames}, add_usage);
}
PyObject* set_constraint_entry(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return call_frame<Str, Str, OptionalStr>(kSetConstraint, {args, nargs, kwnames}, set_usage_constraint_py);
}
PyObject* remove_entry(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return call_frame<Str, Str>(kRemove, {args, nargs, kwnames}, remove_py);
}

}  // namespace

// The definition is static because CPython keeps a pointer to it in the function object instead of
// copying it. In the docstring, the part up to `--` and the blank line is what CPython reads as
// the signature for `inspect`; it must start with the function's own name to be recognised.
PyMethodDef* init_py_local_file_method() {
  static PyMethodDef def = method_def("do_init_py_local_file", init_entry,
                                      "do_init_py_local_file(name, publisher, version, path, license=None)\n--\n\n");
  return &def;
}

// The signature shows no default for `version_constraint`, in step with `kAdd`, which requires all
// three arguments.
PyMethodDef* add_py_method() {
  static PyMethodDef def = method_def("do_add_py", add_entry, "do_add_py(path, iri, version_constraint)\n--\n\n");
  return &def;
}

PyMethodDef* add_usage_py_method() {
  static PyMethodDef def = method_def("do_add_usage_py", add_usage_entry,
                                      "do_add_usage_py(path, usage)\n--\n\n"
                                      "Add a usage of any kind, given as the model dict itself rather than an\n"
                                      "IRI, so that a new usage kind needs no new entry point here.");
  return &def;
}

PyMethodDef* set_usage_constraint_py_method() {
  // The escaped bytes are a dash in UTF-8. A hex escape takes in every hex digit that follows, so
  // text starting with a digit or a to f must not come directly after it.
  static PyMethodDef def = method_def(
      "do_set_usage_constraint_py", set_constraint_entry,
      "do_set_usage_constraint_py(path, identifier, constraint)\n--\n\n"
      "Returns `(matched_identifier, found, changed, old_constraint, new_constraint)`.\n"
      "\n"
      "Every failure raises `ProjectError` (`wrote` stays `False`: nothing is\n"
      "written unless the edit succeeds), matching `do_add_py` and\n"
      "`do_remove_py`, which reject a malformed shorthand or an invalid version\n"
      "requirement the same way. A missing usage is *not* an error here \xE2\x80\x94\n"
      "`found` is `False` and the Python side decides.");
  return &def;
}

// The name is written here, in `kRemove` and in the docstring's signature, so a rename has to
// change all three.
PyMethodDef* remove_py_method() {
  static PyMethodDef def = method_def("do_remove_py", remove_entry,
                                      "do_remove_py(path, iri)\n--\n\n"
                                      "Returns the usages that were removed, in declaration order.");
  return &def;
}

}  // namespace kestro::py
