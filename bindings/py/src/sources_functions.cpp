#include "kestro_py/sources_functions.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "kestro/commands/env/installed_project.hpp"
#include "kestro/commands/env/sources.hpp"
#include "kestro/env/local_directory.hpp"
#include "kestro/utils/semver.hpp"
#include "kestro_py/call_frame.hpp"
#include "kestro_py/convert.hpp"
#include "kestro_py/py_errors.hpp"

namespace kestro::py {

using commands::ErrorClass;

using project::LocalSrcProject;

namespace {

using commands::DependencyMode;
using commands::SourcesCommandError;
using Paths = std::vector<std::string>;

PyResult<DependencyMode> parse_mode(const std::string& text) {
  if (auto mode = commands::dependency_mode_named(text)) return *mode;
  return error_of(PyExc_ValueError, fmt::format("invalid dependencies mode `{}`", text));
}

// Collects every path handed on; the call lists them all.
struct PathCollector {
  Paths* out;
  bool operator()(const std::vector<std::filesystem::path>& paths) const {
    for (const auto& path : paths) out->push_back(path.string());
    return true;
  }
};

// A failed listing as its exception: the environment that could not be
// opened is the registered env class; an environment entry that names no
// installed directory a ValueError, one that could not be looked at an
// OSError; everything else a RuntimeError.
PyException sources_exception(const SourcesCommandError& error) {
  using Choice = commands::InstalledChoiceError;
  if (const auto* open = error.get_if<SourcesCommandError::OpenEnv>())
    return registered_exception(ErrorClass::Env, open->err);
  if (const auto* choice = error.get_if<SourcesCommandError::Choice>()) {
    if (const auto* listing = choice->err.get_if<Choice::Env>()) {
      PyObject* type =
          listing->err.holds<env::LocalDirectoryEnvReadError::ProjectNotFound>() ? PyExc_ValueError : PyExc_OSError;
      return builtin_exception(type, listing->err);
    }
  }
  return builtin_exception(PyExc_RuntimeError, error);
}

PyResult<PyRef> listed(const std::expected<bool, SourcesCommandError>& outcome, const Paths& out) {
  if (!outcome) return std::unexpected(sources_exception(outcome.error()));
  return str_list_to_py(out);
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
  auto env = env::LocalDirectoryEnv::open(env_path);
  if (!env) return std::unexpected(registered_exception(ErrorClass::Env, env.error()));
  Paths out;
  auto outcome = commands::command_env_sources(
      commands::EnvSourcesRequest{std::move(*env), iri, std::move(requirement), no_own, mode->sources,
                                  commands::SourcesStyle::Python},
      PathCollector{&out});
  return listed(outcome, out);
}

PyResult<PyRef> sources_project_py(const std::string& path, bool no_own, const std::string& dependencies,
                                   const std::optional<std::string>& env_path) {
  auto mode = parse_mode(dependencies);
  if (!mode) return std::unexpected(std::move(mode.error()));
  Paths out;
  std::optional<std::filesystem::path> env_dir;
  if (env_path) env_dir = *env_path;
  auto outcome = commands::command_sources(commands::SourcesRequest{LocalSrcProject(path), std::nullopt, no_own,
                                                               mode->sources, commands::SourcesStyle::Python,
                                                               std::move(env_dir)},
                                      PathCollector{&out});
  return listed(outcome, out);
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
                                      "do_sources_env_py(env_path, iri, version, no_own, dependencies)\n--\n\n");
  return &def;
}

PyMethodDef* sources_project_py_method() {
  static PyMethodDef def = method_def("do_sources_project_py", sources_project_entry,
                                      "do_sources_project_py(path, no_own, dependencies, env_path)\n--\n\n");
  return &def;
}

}  // namespace kestro::py
