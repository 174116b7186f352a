#include "kestro_py/sources_functions.hpp"

#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "kestro/commands/installed_project.hpp"
#include "kestro/commands/sources.hpp"
#include "kestro/env/local_directory.hpp"
#include "kestro/project/sources.hpp"
#include "kestro/utils/log_targets.hpp"
#include "kestro/utils/semver.hpp"
#include "kestro_py/call_frame.hpp"
#include "kestro_py/convert.hpp"
#include "kestro_py/py_errors.hpp"

namespace kestro::py {

namespace {

using env::LocalDirectoryEnv;
using commands::DependencyMode;
using Paths = std::vector<std::string>;

PyResult<DependencyMode> parse_mode(const std::string& text) {
  if (auto mode = commands::dependency_mode_named(text)) return *mode;
  return error_of(PyExc_ValueError, fmt::format("invalid dependencies mode `{}`", text));
}

PyResult<LocalDirectoryEnv> open_env(const std::string& env_path) {
  auto env = LocalDirectoryEnv::open(env_path);
  if (!env) return std::unexpected(registered_exception(ExceptionSlot::Env, env.error()));
  return std::move(*env);
}

// Appends the project's own source files.
PyResult<void> append_sources(const LocalSrcProject& project, Paths& out) {
  auto listed = project::list_project_sources(project);
  if (!listed) return std::unexpected(builtin_exception(PyExc_RuntimeError, listed.error()));
  for (const auto& path : *listed) out.push_back(path.string());
  return {};
}

// The sources of the dependencies `mode` keeps, solved against `env` from
// the usages of `project`'s information.
PyResult<void> collect_dependency_sources(LocalDirectoryEnv env, const InterchangeProjectInfoRaw& raw,
                                          DependencyMode mode, Paths& out) {
  auto solved = commands::dependency_source_projects(raw, std::move(env), mode);
  if (!solved) return std::unexpected(builtin_exception(PyExc_RuntimeError, solved.error()));
  for (const LocalSrcProject& dependency : *solved) {
    auto appended = append_sources(dependency, out);
    if (!appended) return appended;
  }
  return {};
}

PyResult<InterchangeProjectInfoRaw> required_info(const LocalSrcProject& project) {
  auto records = project.get_project();
  if (!records) return std::unexpected(builtin_exception(PyExc_RuntimeError, records.error()));
  if (!records->first) return error_of(PyExc_RuntimeError, "project is missing project information");
  return std::move(*records->first);
}

// The installed project chosen for `iri`: the first candidate, or with a
// requirement the first whose declared version satisfies it.
PyResult<LocalSrcProject> choose_installed(const LocalDirectoryEnv& env, const std::string& iri,
                                           const std::optional<semver::VersionReq>& requirement) {
  using Choice = commands::InstalledChoiceError;
  auto chosen = commands::choose_installed_project(env, iri, requirement, log::targets::kPy);
  if (chosen) return std::move(*chosen);
  if (const auto* listing = chosen.error().get_if<Choice::Env>()) {
    PyObject* type =
        listing->err.holds<env::LocalDirectoryEnvReadError::ProjectNotFound>() ? PyExc_ValueError : PyExc_OSError;
    return std::unexpected(builtin_exception(type, listing->err));
  }
  if (const auto* read = chosen.error().get_if<Choice::Project>())
    return std::unexpected(builtin_exception(PyExc_RuntimeError, read->err));
  return std::unexpected(builtin_exception(PyExc_RuntimeError, chosen.error()));
}

PyResult<PyRef> sources_env_py(const std::string& env_path, const std::string& iri,
                               const std::optional<std::string>& version, bool no_own,
                               const std::string& dependencies) {
  auto mode = parse_mode(dependencies);
  if (!mode) return std::unexpected(std::move(mode.error()));
  std::optional<semver::VersionReq> requirement;
  if (version) {
    auto parsed = semver::VersionReq::parse(*version);
    if (!parsed) return std::unexpected(builtin_exception(PyExc_ValueError, parsed.error()));
    requirement = std::move(*parsed);
  }
  auto env = open_env(env_path);
  if (!env) return std::unexpected(std::move(env.error()));
  auto chosen = choose_installed(*env, iri, requirement);
  if (!chosen) return std::unexpected(std::move(chosen.error()));
  Paths out;
  if (!no_own) {
    auto appended = append_sources(*chosen, out);
    if (!appended) return std::unexpected(std::move(appended.error()));
  }
  if (mode->any()) {
    auto info = required_info(*chosen);
    if (!info) return std::unexpected(std::move(info.error()));
    auto collected = collect_dependency_sources(std::move(*env), *info, *mode, out);
    if (!collected) return std::unexpected(std::move(collected.error()));
  }
  return str_list_to_py(out);
}

PyResult<PyRef> sources_project_py(const std::string& path, bool no_own, const std::string& dependencies,
                                   const std::optional<std::string>& env_path) {
  auto mode = parse_mode(dependencies);
  if (!mode) return std::unexpected(std::move(mode.error()));
  const LocalSrcProject project(path);
  Paths out;
  if (!no_own) {
    auto appended = append_sources(project, out);
    if (!appended) return std::unexpected(std::move(appended.error()));
  }
  if (!mode->any()) return str_list_to_py(out);
  auto info = required_info(project);
  if (!info) return std::unexpected(std::move(info.error()));
  if (!env_path) return error_of(PyExc_RuntimeError, "unable to identify local environment");
  auto env = open_env(*env_path);
  if (!env) return std::unexpected(std::move(env.error()));
  auto collected = collect_dependency_sources(std::move(*env), *info, *mode, out);
  if (!collected) return std::unexpected(std::move(collected.error()));
  return str_list_to_py(out);
}

using Str = Arg<str_from_py>;
using OptionalStr = Arg<optional_str_from_py>;
using Bool = Arg<bool_from_py>;

constexpr std::string_view kEnvParams[] = {"env_path", "iri", "version", "no_own", "dependencies"};
constexpr std::string_view kProjectParams[] = {"path", "no_own", "dependencies", "env_path"};
constexpr Signature kSourcesEnv{"do_sources_env_py", kEnvParams, 5, {}};
constexpr Signature kSourcesProject{"do_sources_project_py", kProjectParams, 4, {}};

PyObject* sources_env_entry(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return call_frame<Str, Str, OptionalStr, Bool, Str>(kSourcesEnv, {args, nargs, kwnames}, sources_env_py);
}
PyObject* sources_project_entry(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return call_frame<Str, Bool, Str, OptionalStr>(kSourcesProject, {args, nargs, kwnames}, sources_project_py);
}

}  // namespace

PyMethodDef* sources_env_py_method() {
  static PyMethodDef def = method_def("do_sources_env_py", sources_env_entry,
                                      "do_sources_env_py(env_path, iri, version, no_own, dependencies)\n--\n\n"
                                      "The absolute paths of the source files of the project `iri` installed\n"
                                      "in the environment at `env_path` (`version` a constraint or None),\n"
                                      "unless `no_own`, and of its installed dependencies as `dependencies`\n"
                                      "chooses: \"NONE\", \"DEPS\", \"DEPS_STD\" or \"STD\".");
  return &def;
}

PyMethodDef* sources_project_py_method() {
  static PyMethodDef def = method_def("do_sources_project_py", sources_project_entry,
                                      "do_sources_project_py(path, no_own, dependencies, env_path)\n--\n\n"
                                      "The absolute paths of the source files of the project in the directory\n"
                                      "`path`, unless `no_own`, and of its dependencies installed in the\n"
                                      "environment at `env_path` as `dependencies` chooses: \"NONE\",\n"
                                      "\"DEPS\", \"DEPS_STD\" or \"STD\" (`env_path` may be None with \"NONE\").");
  return &def;
}

}  // namespace kestro::py
