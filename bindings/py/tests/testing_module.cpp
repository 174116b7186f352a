// `_kestro_py_testing`: a module for the Python tests only. It reaches the
// parts of the binding layer that no package-manager function reaches yet
// (raise operations, converters, failure containment, logging from a section
// without the GIL) through the same call frame the real functions use.
#include <Python.h>

#include <array>
#include <map>
#include <optional>
#include <string_view>

#include "kestro/utils/error.hpp"
#include "kestro/utils/file_iri.hpp"
#include "kestro/project/record_files.hpp"
#include "kestro/utils/log.hpp"
#include "kestro/commands/setup/call_setup.hpp"
#include "kestro/resolve/combined_resolver.hpp"
#include "kestro/commands/setup/error_class.hpp"
#include "kestro/utils/log_targets.hpp"
#include "kestro_py/classified_exception.hpp"
#include "kestro_py/call_frame.hpp"
#include "kestro_py/call_options.hpp"
#include "kestro_py/convert.hpp"
#include "kestro_py/env_functions.hpp"
#include "kestro_py/gil.hpp"
#include "kestro_py/lock_functions.hpp"
#include "kestro_py/lock_sync_failure.hpp"
#include "kestro_py/module.hpp"
#include "kestro_py/py_errors.hpp"
#include "kestro_py/records.hpp"
#include "support/error_roads.hpp"

namespace {

using namespace kestro;
using namespace kestro::model;
using namespace kestro::project;
using namespace kestro::remote;
using namespace kestro::py;
using commands::ErrorClass;

PyResult<ErrorClass> slot_from_py(PyObject* object) {
  static constexpr std::array<std::string_view, 8> kNames = {"project", "env",            "resolution", "not_found",
                                                             "auth",    "index_protocol", "solve",      "sync"};
  auto name = str_from_py(object);
  if (!name) return std::unexpected(std::move(name.error()));
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    if (*name == kNames[i]) return static_cast<ErrorClass>(i);
  }
  return error_of(PyExc_ValueError, "unknown slot");
}

PyResult<PyRef> object_from_py(PyObject* object) { return PyRef::borrow(object); }

// A message as a `str`, or as `bytes` taken as they are (which need not be
// UTF-8, as a path in a message need not be).
PyResult<std::string> message_from_py(PyObject* object) {
  if (!PyBytes_Check(object)) return str_from_py(object);
  return std::string(PyBytes_AS_STRING(object), static_cast<std::size_t>(PyBytes_GET_SIZE(object)));
}
PyResult<std::vector<std::string>> messages_from_py(PyObject* object) {
  return sequence_from_py<std::string>(object, message_from_py);
}
PyResult<std::optional<std::string>> optional_message_from_py(PyObject* object) {
  if (object == Py_None) return std::nullopt;
  return message_from_py(object);
}

// raise_registered(slot, messages, kwargs): the chain of messages (outermost
// first; str or bytes) raised through the slot; one message is raised as a
// plain text.
constexpr std::string_view kRaiseParams[] = {"slot", "messages", "kwargs"};
constexpr Signature kRaiseRegistered{"raise_registered", kRaiseParams, 3, {}};
PyObject* raise_registered(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return call_frame<Arg<slot_from_py>, Arg<messages_from_py>, Arg<object_from_py>>(
      kRaiseRegistered, {args, nargs, kwnames},
      [](ErrorClass slot, std::vector<std::string> messages, PyRef kwargs) -> PyResult<PyRef> {
        PyObject* keywords = kwargs.get() == Py_None ? nullptr : kwargs.get();
        if (messages.size() == 1) return std::unexpected(registered_exception(slot, messages[0], keywords));
        ErrorPtr chain;
        for (auto it = messages.rbegin(); it != messages.rend(); ++it) chain = make_error<MessageError>(*it, chain);
        return std::unexpected(registered_exception(slot, *chain, keywords));
      });
}

// raise_error_road(name): the failure of the road so named (the core tests'
// table of roads, support/error_roads.hpp) raised through the project slot.
constexpr std::string_view kRoadParams[] = {"name"};
constexpr Signature kRaiseErrorRoad{"raise_error_road", kRoadParams, 1, {}};
PyObject* raise_error_road(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return call_frame<Arg<str_from_py>>(kRaiseErrorRoad, {args, nargs, kwnames}, [](std::string name) -> PyResult<PyRef> {
    for (const auto& road : test_support::error_roads())
      if (road.name == name) return std::unexpected(registered_exception(ErrorClass::Project, *road.error));
    return error_of(PyExc_ValueError, "no such road");
  });
}

// raise_from_released(slot, message): a registered failure made while the
// GIL is released, as the network functions do.
constexpr std::string_view kReleasedParams[] = {"slot", "message"};
constexpr Signature kRaiseFromReleased{"raise_from_released", kReleasedParams, 2, {}};
PyObject* raise_from_released(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return call_frame<Arg<slot_from_py>, Arg<str_from_py>>(
      kRaiseFromReleased, {args, nargs, kwnames}, [](ErrorClass slot, std::string message) -> PyResult<PyRef> {
        std::optional<PyException> failure;
        {
          GilRelease released;
          if (slot == ErrorClass::Resolution) failure.emplace(resolution_error(message));
          if (slot == ErrorClass::Auth) failure.emplace(auth_error(message));
          if (slot == ErrorClass::IndexProtocol) failure.emplace(index_protocol_error(message));
        }
        if (!failure) return error_of(PyExc_ValueError, "slot without a GIL-taking raise operation");
        return std::unexpected(std::move(*failure));
      });
}

// fail_internally(message): a C++ exception thrown from a body, its message a
// str or bytes; None throws one that is not a std::exception.
constexpr std::string_view kFailParams[] = {"message"};
constexpr Signature kFailInternally{"fail_internally", kFailParams, 1, {}};
PyObject* fail_internally(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return call_frame<Arg<optional_message_from_py>>(kFailInternally, {args, nargs, kwnames},
                                               [](std::optional<std::string> message) -> PyResult<PyRef> {
                                                 if (!message) throw 42;
                                                 internal_error(*message);
                                               });
}

// echo(text, flag, items=None): the converted arguments back as a tuple.
constexpr std::string_view kEchoParams[] = {"text", "flag", "items"};
constexpr Signature kEcho{"echo", kEchoParams, 2, {}};
PyResult<std::optional<std::vector<std::string>>> optional_str_list(PyObject* object) {
  if (object == nullptr || object == Py_None) return std::nullopt;
  return str_list_from_py(object);
}
PyObject* echo(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return call_frame<Arg<str_from_py>, Arg<bool_from_py>, Arg<optional_str_list>>(
      kEcho, {args, nargs, kwnames},
      [](std::string text, bool flag, std::optional<std::vector<std::string>> items) -> PyResult<PyRef> {
        auto py_text = str_to_py(text);
        if (!py_text) return py_text;
        PyRef py_items = none();
        if (items) {
          auto list = str_list_to_py(*items);
          if (!list) return list;
          py_items = std::move(*list);
        }
        return checked(PyTuple_Pack(3, py_text->get(), flag ? Py_True : Py_False, py_items.get()));
      });
}

// do_log_released(level, target, message): a `do_` function (so it installs
// the logging bridge) that logs while the GIL is released.
constexpr std::string_view kLogParams[] = {"level", "target", "message"};
constexpr Signature kDoLogReleased{"do_log_released", kLogParams, 3, {}};
PyResult<log::Level> level_from_py(PyObject* object) {
  long value = PyLong_AsLong(object);
  if (value == -1 && PyErr_Occurred()) return fetch_error();
  return static_cast<log::Level>(value);
}
PyObject* do_log_released(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return call_frame<Arg<level_from_py>, Arg<str_from_py>, Arg<str_from_py>>(
      kDoLogReleased, {args, nargs, kwnames},
      [](log::Level level, std::string target, std::string message) -> PyResult<PyRef> {
        {
          GilRelease released;
          log::write(level, target, "{}", message);
        }
        return none();
      });
}

// do_log_fields(message, fields): a record with named fields, written
// through an event site at INFO with the target `kestro_py::testing`;
// `fields` is a list of (name, value) pairs whose values are str, bool, int
// (negative ones signed) or float.
constexpr std::string_view kLogFieldsParams[] = {"message", "fields"};
constexpr Signature kDoLogFields{"do_log_fields", kLogFieldsParams, 2, {}};
constinit log::Site g_fields_site(log::Level::Info, log::targets::kPyTesting, log::targets::kPyTesting, __FILE__,
                                  __LINE__);
PyResult<log::Field> field_from_py(PyObject* pair) {
  PyObject* name = nullptr;
  PyObject* value = nullptr;
  if (!PyArg_ParseTuple(pair, "UO", &name, &value)) return fetch_error();
  auto text = str_from_py(name);
  if (!text) return std::unexpected(std::move(text.error()));
  if (PyBool_Check(value)) return log::Field{*text, value == Py_True};
  if (PyFloat_Check(value)) return log::Field{*text, PyFloat_AsDouble(value)};
  if (PyLong_Check(value)) {
    long long signed_value = PyLong_AsLongLong(value);
    if (signed_value == -1 && PyErr_Occurred()) return fetch_error();
    if (signed_value < 0) return log::Field{*text, static_cast<std::int64_t>(signed_value)};
    return log::Field{*text, static_cast<std::uint64_t>(signed_value)};
  }
  auto string = str_from_py(value);
  if (!string) return std::unexpected(std::move(string.error()));
  return log::Field{*text, *string};
}
PyResult<std::vector<log::Field>> fields_from_py(PyObject* object) {
  return sequence_from_py<log::Field>(object, field_from_py);
}
PyObject* do_log_fields(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return call_frame<Arg<str_from_py>, Arg<fields_from_py>>(
      kDoLogFields, {args, nargs, kwnames}, [](std::string message, std::vector<log::Field> fields) -> PyResult<PyRef> {
        if (log::enabled(g_fields_site)) log::emit(g_fields_site, std::move(message), std::move(fields));
        return none();
      });
}

// env_checksum(kind, hex): the installed-project checksum of kind "src" or
// "kpar" as the dict Python sees.
constexpr std::string_view kEnvChecksumParams[] = {"kind", "hex"};
constexpr Signature kEnvChecksum{"env_checksum", kEnvChecksumParams, 2, {}};
PyObject* env_checksum(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return call_frame<Arg<str_from_py>, Arg<str_from_py>>(
      kEnvChecksum, {args, nargs, kwnames}, [](std::string kind, std::string hex) -> PyResult<PyRef> {
        if (kind == "src") return env_checksum_to_py(EnvProjectChecksum::src(std::move(hex)));
        if (kind == "kpar") return env_checksum_to_py(EnvProjectChecksum::kpar(std::move(hex)));
        return error_of(PyExc_ValueError, "unknown checksum kind");
      });
}

// file_iri(path): the IRI `add --path` and `remove --path` record for the
// path, or ValueError with the failure's text.
constexpr std::string_view kFileIriParams[] = {"path"};
constexpr Signature kFileIri{"file_iri", kFileIriParams, 1, {}};
PyObject* file_iri(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return call_frame<Arg<str_from_py>>(kFileIri, {args, nargs, kwnames}, [](std::string path) -> PyResult<PyRef> {
    auto iri = path_to_file_iri(std::nullopt, fs::path(path));
    if (!iri) return error_of(PyExc_ValueError, iri.error().message());
    return str_to_py(iri->as_str());
  });
}

// auth_hint(failure, status, url, kind, url_glob, env): a resolver failure
// of the named shape raised with its authentication hint. `env` lists the
// configured pairs as "pattern|label|token", an empty label making a basic
// pair.
constexpr std::string_view kAuthHintParams[] = {"failure", "status", "url", "kind", "url_glob", "env"};
constexpr Signature kAuthHint{"auth_hint", kAuthHintParams, 6, {}};
PyResult<long> long_from_py(PyObject* object) {
  long value = PyLong_AsLong(object);
  if (value == -1 && PyErr_Occurred()) return fetch_error();
  return value;
}
PyResult<resolve::CombinedResolverError> resolver_failure(const std::string& failure, long status, const std::string& url) {
  using C = resolve::CombinedResolverError;
  using I = IndexEnvError;
  using F = FetchJsonError;
  const F bad_status(F::BadHttpStatus{url, static_cast<std::uint16_t>(status)});
  const auto index = [](I err) { return C(C::Index{std::move(err)}); };
  if (failure == "versions_status") return index(I(I::Fetch{bad_status}));
  if (failure == "versions_request")
    return index(I(I::Fetch{F(F::Request{url, http::HttpError::Connect{url, "connection refused"}})}));
  if (failure == "versions_body")
    return index(I(I::Fetch{F(F::Body{url, http::HttpError::Transfer{url, "connection reset"}})}));
  if (failure == "discovery_status")
    return index(I(I::Discovery{DiscoveryError(DiscoveryError::Fetch{bad_status})}));
  if (failure == "discovery_value")
    return index(I(I::Discovery{DiscoveryError(DiscoveryError::RelativeUrl{url, "api_root", "v1/"})}));
  if (failure == "project_status") return index(I(I::ProjectFetch{bad_status}));
  if (failure == "not_in_index") return index(I(I::ProjectNotInIndex{url, "pkg:kestro/p"}));
  if (failure == "file") return C(C::File{resolve::FileResolverError::FailedPathExtract{}});
  return error_of(PyExc_ValueError, "unknown failure");
}
PyObject* auth_hint(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return call_frame<Arg<str_from_py>, Arg<long_from_py>, Arg<str_from_py>, Arg<str_from_py>,
                    Arg<optional_message_from_py>, Arg<str_list_from_py>>(
      kAuthHint, {args, nargs, kwnames},
      [](std::string failure, long status, std::string url, std::string kind, std::optional<std::string> url_glob,
         std::vector<std::string> env) -> PyResult<PyRef> {
        auth::UrlGlobMapBuilder<auth::ConfiguredCredential> builder;
        for (const std::string& pair : env) {
          const auto a = pair.find('|'), b = pair.rfind('|');
          const std::string label = pair.substr(a + 1, b - a - 1), token = pair.substr(b + 1);
          if (label.empty())
            auth::push_credential(builder, pair.substr(0, a), {auth::ConfiguredCredential::Basic{"u", token}});
          else
            auth::push_credential(builder, pair.substr(0, a), {auth::ConfiguredCredential::Bearer{token, label}});
        }
        auto configured = auth::build_url_glob_map(std::move(builder));
        if (!configured) return error_of(PyExc_ValueError, configured.error().message());
        auto error = resolver_failure(failure, status, url);
        if (!error) return std::unexpected(std::move(error.error()));
        return std::unexpected(raise_classified(commands::classify_resolver_error(
            *error, with_chain_hints(render_error_chain(*error), *error), {std::move(kind), std::move(url_glob)},
            *configured)));
      });
}

// call_options(resolution, auth, provided): the three option records read
// as the resolving functions read them, the provided projects turned into
// their table and the policy built with the GIL released. Returns
// ((index, default_index, no_index, include_std, use_config), [credential
// as "glob: basic user/password" or "glob: bearer token (label)"],
// has stored source, {iri: [project names]}).
constexpr std::string_view kCallOptionsParams[] = {"resolution", "auth", "provided"};
constexpr Signature kCallOptions{"call_options", kCallOptionsParams, 3, {}};
PyObject* call_options(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return call_frame<Arg<resolution_spec_from_py>, Arg<optional_auth_spec_from_py>, Arg<provided_specs_from_py>>(
      kCallOptions, {args, nargs, kwnames},
      [](ResolutionSpec resolution, AuthSpec auth_spec, std::vector<ProvidedSpec> provided) -> PyResult<PyRef> {
        auto table = provided_projects_from_py(std::move(provided));
        if (!table) return std::unexpected(std::move(table.error()));
        std::optional<std::expected<auth::AuthPolicy, commands::CallSetupError>> policy;
        {
          GilRelease released;
          policy.emplace(commands::call_auth_policy(auth_spec));
        }
        if (!*policy) return std::unexpected(call_setup_exception(policy->error()));
        const auth::AuthPolicy& built = **policy;
        std::vector<std::string> credentials;
        for (std::size_t i = 0; i < built.configured().patterns.size(); ++i) {
          const auto& kind = built.configured().values[i].kind;
          const std::string& glob = built.configured().patterns[i];
          if (const auto* basic = std::get_if<auth::ConfiguredCredential::Basic>(&kind))
            credentials.push_back(glob + ": basic " + basic->user + "/" + basic->password);
          else {
            const auto& bearer = std::get<auth::ConfiguredCredential::Bearer>(kind);
            credentials.push_back(glob + ": bearer " + bearer.token + " (" + bearer.label + ")");
          }
        }
        PyRef projects = PyRef::steal(PyDict_New());
        if (!projects) return fetch_error();
        std::map<std::string, std::vector<std::string>> by_iri;
        for (const auto& project : *table) by_iri[project.iri].push_back(project.info.name);
        for (const auto& [iri, names] : by_iri) {
          auto py_names = str_list_to_py(names);
          if (!py_names) return py_names;
          if (PyDict_SetItemString(projects.get(), iri.c_str(), py_names->get()) < 0) return fetch_error();
        }
        auto index = str_list_to_py(resolution.index);
        if (!index) return index;
        auto default_index = str_list_to_py(resolution.default_index);
        if (!default_index) return default_index;
        auto py_credentials = str_list_to_py(credentials);
        if (!py_credentials) return py_credentials;
        return checked(Py_BuildValue("((OOOOO)OOO)", index->get(), default_index->get(),
                                     resolution.no_index ? Py_True : Py_False,
                                     resolution.include_std ? Py_True : Py_False,
                                     resolution.use_config ? Py_True : Py_False, py_credentials->get(),
                                     built.has_stored_source() ? Py_True : Py_False, projects.get()));
      });
}

// open_project(path): the project a lock or sync call on `path` works in,
// found with the GIL released: (canonical path, project root, workspace
// root or None, environment directory or None).
constexpr std::string_view kOpenProjectParams[] = {"path"};
constexpr Signature kOpenProject{"open_project", kOpenProjectParams, 1, {}};
PyObject* open_project(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return call_frame<Arg<str_from_py>>(kOpenProject, {args, nargs, kwnames}, [](std::string path) -> PyResult<PyRef> {
    std::optional<PyResult<commands::Place>> opened;
    {
      GilRelease released;
      opened.emplace(open_project_place(path));
    }
    if (!*opened) return std::unexpected(std::move(opened->error()));
    const commands::Place& found = **opened;
    auto workspace =
        optional_str_to_py(found.workspace ? std::optional(found.workspace->root.string()) : std::nullopt);
    auto environment = optional_str_to_py(
        found.environment ? std::optional(found.environment->environment_path.string()) : std::nullopt);
    if (!workspace) return workspace;
    if (!environment) return environment;
    return checked(Py_BuildValue("(ssOO)", found.dir.c_str(), found.project->project_path.c_str(), workspace->get(),
                                 environment->get()));
  });
}

// records_read_in_core(path): both records of the project at `path` read
// into the core's records and then converted, as (info, meta); a failure
// is RuntimeError with its text. The reference `do_info_py_path` must agree
// with.
constexpr std::string_view kRecordsInCoreParams[] = {"path"};
constexpr Signature kRecordsInCore{"records_read_in_core", kRecordsInCoreParams, 1, {}};
PyObject* records_read_in_core(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return call_frame<Arg<str_from_py>>(kRecordsInCore, {args, nargs, kwnames}, [](std::string path) -> PyResult<PyRef> {
    LocalSrcProject project;
    project.project_path = path;
    auto records = read_local_src_project(project);
    if (!records) return std::unexpected(builtin_exception(PyExc_RuntimeError, records.error()));
    if (!records->first || !records->second) return error_of(PyExc_ValueError, "both records are needed");
    return project_to_dicts(*records->first, *records->second);
  });
}

// lock_sync_failure(kind, message): the exception of a lock or sync failure
// of that kind ("raised", "solve", "write", "sync", "env") with fixed data.
constexpr std::string_view kLockSyncParams[] = {"kind", "message"};
constexpr Signature kLockSyncFailure{"lock_sync_failure", kLockSyncParams, 2, {}};
PyObject* lock_sync_failure(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return call_frame<Arg<str_from_py>, Arg<str_from_py>>(
      kLockSyncFailure, {args, nargs, kwnames}, [](std::string kind, std::string message) -> PyResult<PyRef> {
        using F = LockSyncFailure;
        using commands::SolveConflict;
        F failure{F::LockFileWrite{message}};
        if (kind == "raised") failure = F{F::Raised{PyException::make(PyExc_ValueError, message)}};
        if (kind == "solve")
          failure = F{F::Solve{message, "the report", "no_solution",
                               {SolveConflict{SolveConflict::Constraint{"urn:a", "^1", std::nullopt}},
                                SolveConflict{SolveConflict::NoVersions{"urn:b", "^2", {"1.0.0", "1.1.0"}, "urn:a", true}},
                                SolveConflict{SolveConflict::NotFound{"urn:c", "gone"}}}}};
        if (kind == "sync")
          failure = F{F::Sync{message, SyncOutcome{{{"urn:a", "1.0.0"}}, {{"urn:old", "0.1.0"}}, {}}, true}};
        if (kind == "env") failure = F{F::Env{message, false}};
        return std::unexpected(lock_sync_error_to_py(std::move(failure)));
      });
}

PyMethodDef kMethods[] = {
    method_def("open_project", open_project, "open_project(path)\n--\n\n"),
    method_def("lock_sync_failure", lock_sync_failure, "lock_sync_failure(kind, message)\n--\n\n"),
    method_def("call_options", call_options, "call_options(resolution, auth, provided)\n--\n\n"),
    method_def("auth_hint", auth_hint, "auth_hint(failure, status, url, kind, url_glob, env)\n--\n\n"),
    method_def("raise_registered", raise_registered, "raise_registered(slot, messages, kwargs)\n--\n\n"),
    method_def("raise_error_road", raise_error_road, "raise_error_road(name)\n--\n\n"),
    method_def("raise_from_released", raise_from_released, "raise_from_released(slot, message)\n--\n\n"),
    method_def("fail_internally", fail_internally, "fail_internally(message)\n--\n\n"),
    method_def("echo", echo, "echo(text, flag, items=None)\n--\n\n"),
    method_def("do_log_released", do_log_released, "do_log_released(level, target, message)\n--\n\n"),
    method_def("do_log_fields", do_log_fields, "do_log_fields(message, fields)\n--\n\n"),
    method_def("env_checksum", env_checksum, "env_checksum(kind, hex)\n--\n\n"),
    method_def("file_iri", file_iri, "file_iri(path)\n--\n\n"),
    method_def("records_read_in_core", records_read_in_core, "records_read_in_core(path)\n--\n\n"),
    // The commands layer's uninstall entry, which the public module does not
    // offer: the front-end agreement tests call it beside the command line.
    *env_uninstall_py_method(),
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef kModuleDef = {
    PyModuleDef_HEAD_INIT, "_kestro_py_testing", "", 0, kMethods, nullptr, nullptr, nullptr, nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit__kestro_py_testing() { return PyModuleDef_Init(&kModuleDef); }
