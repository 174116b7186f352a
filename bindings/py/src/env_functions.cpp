#include "kestro_py/env_functions.hpp"

#include <string>

#include "kestro/commands/command_locks.hpp"
#include "kestro/commands/env/create.hpp"
#include "kestro/commands/env/install_path.hpp"
#include "kestro/commands/env/list.hpp"
#include "kestro/commands/env/print_root.hpp"
#include "kestro/commands/env/uninstall.hpp"
#include "kestro/env/discover.hpp"
#include "kestro/utils/fs.hpp"
#include "kestro_py/call_frame.hpp"
#include "kestro_py/call_locks.hpp"
#include "kestro_py/convert.hpp"
#include "kestro_py/interruptible.hpp"
#include "kestro_py/py_dict.hpp"
#include "kestro_py/py_errors.hpp"
#include "kestro_py/records.hpp"

namespace kestro::py {

using commands::ErrorClass;

namespace {

using env::LocalDirectoryEnv;

PyResult<LocalDirectoryEnv> open_env(const std::string& env_path) {
  auto env = LocalDirectoryEnv::open(env_path);
  if (!env) return std::unexpected(registered_exception(ErrorClass::Env, env.error()));
  return std::move(*env);
}

PyResult<PyRef> env_py_local_dir(const std::string& path) {
  auto created = commands::command_env_create(path);
  if (!created) {
    PyObject* type =
        created.error().holds<env::EnvCreateError::AlreadyExists>() ? PyExc_FileExistsError : PyExc_OSError;
    return std::unexpected(builtin_exception(type, created.error()));
  }
  return none();
}

// The project at `location` installed with both install options on; a
// failure to look at the path is an OSError, every other a RuntimeError.
PyResult<PyRef> env_install_path_py(const std::string& env_path, const std::string& iri, const std::string& location) {
  // Held for the install; the environment is read once held, and written
  // through the hold's tree.
  auto held = hold_environment_for_call(
      env_path, [](const FsIoError& error) { return builtin_exception(PyExc_OSError, error); });
  if (!held) return std::unexpected(std::move(held.error()));
  auto env = open_env(env_path);
  if (!env) return std::unexpected(std::move(env.error()));
  if (*held) env->tree = (*held)->tree;
  constexpr auto style = commands::PathInstallStyle::Python;
  auto raise = [](const commands::EnvInstallPathError& error) {
    PyObject* type = error.holds<commands::EnvInstallPathError::Metadata>() ? PyExc_OSError : PyExc_RuntimeError;
    return std::unexpected(builtin_exception(type, error));
  };
  auto project = commands::open_path_project(location, style);
  if (!project) return raise(project.error());
  auto installed = commands::command_env_install_path(commands::EnvInstallPathRequest{
      .env = *env,
      .iri = iri,
      .version = std::nullopt,
      .path = location,
      .project = *project,
      .allow_overwrite = true,
      .allow_multiple = true,
      .style = style,
  });
  if (!installed) return raise(installed.error());
  return none();
}

// The removal as `kestro env uninstall` makes it, of the environment at
// `env_path`: nothing where there is none (with the same warning). A failure
// to hold the environment is an OSError, a failed removal a RuntimeError.
PyResult<PyRef> env_uninstall_py(const std::string& env_path, const std::string& iri,
                                 const std::optional<std::string>& version) {
  std::optional<std::expected<void, commands::EnvUninstallError>> removed;
  {
    InterruptibleRelease released;
    removed.emplace(commands::command_env_uninstall(
        commands::EnvUninstallRequest{.env_dir = env_path, .environment = std::nullopt, .iri = iri, .version = version}));
  }
  if (auto stopped = take_interruption()) return std::unexpected(std::move(*stopped));
  if (!*removed) {
    PyObject* type =
        removed->error().holds<commands::EnvUninstallError::Hold>() ? PyExc_OSError : PyExc_RuntimeError;
    return std::unexpected(builtin_exception(type, removed->error()));
  }
  return none();
}

PyResult<PyRef> env_projects_py(const std::string& env_path) {
  auto env = open_env(env_path);
  if (!env) return std::unexpected(std::move(env.error()));
  auto listed = commands::command_env_list(commands::EnvListRequest{std::move(*env), commands::EnvListStyle::Python});
  if (!listed) return std::unexpected(builtin_exception(PyExc_RuntimeError, listed.error()));
  return list_to_py(listed->entries, env_project_to_py);
}

// The canonical root of the project containing `path`, or none, as the
// print-root command finds it.
std::expected<std::optional<std::string>, FsIoError> project_root(const std::string& path) {
  auto root = commands::command_print_root(path);
  if (!root) return std::unexpected(std::move(root.error()));
  if (!*root) return std::nullopt;
  return (*root)->string();
}

PyResult<PyRef> root_py(const std::string& path) {
  auto root = project_root(path);
  if (!root) return std::unexpected(builtin_exception(PyExc_OSError, root.error()));
  return optional_str_to_py(*root);
}

// The project walk comes first: its failure is raised without looking for a
// workspace.
PyResult<PyRef> discover_py(const std::string& path) {
  auto root = project_root(path);
  if (!root) return std::unexpected(registered_exception(ErrorClass::Project, root.error()));
  auto workspace = env::discover_workspace_root(path);
  if (!workspace) return std::unexpected(registered_exception(ErrorClass::Project, workspace.error()));
  std::optional<std::string> workspace_root;
  if (*workspace) {
    auto canonical = canonicalize_utf8_path((*workspace)->root);
    if (!canonical) return std::unexpected(registered_exception(ErrorClass::Project, canonical.error()));
    workspace_root = canonical->string();
  }
  auto project_py = optional_str_to_py(*root);
  if (!project_py) return project_py;
  auto workspace_py = optional_str_to_py(workspace_root);
  if (!workspace_py) return workspace_py;
  return checked(PyTuple_Pack(2, project_py->get(), workspace_py->get()));
}

constexpr std::string_view kEnvPathParam[] = {"env_path"};
constexpr std::string_view kInstallParams[] = {"env_path", "iri", "location"};
constexpr std::string_view kUninstallParams[] = {"env_path", "iri", "version"};
constexpr Signature kLocalDir{"do_env_py_local_dir", kPathParam, 1, {}};
constexpr Signature kInstallPath{"do_env_install_path_py", kInstallParams, 3, {}};
constexpr Signature kUninstall{"do_env_uninstall_py", kUninstallParams, 3, {}};
constexpr Signature kProjects{"do_env_projects_py", kEnvPathParam, 1, {}};
constexpr Signature kRoot{"do_root_py", kPathParam, 1, {}};
constexpr Signature kDiscover{"do_discover_py", kPathParam, 1, {}};

PyObject* local_dir_entry(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return call_frame<Arg<str_from_py>>(kLocalDir, {args, nargs, kwnames}, env_py_local_dir);
}
PyObject* install_path_entry(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return call_frame<Arg<str_from_py>, Arg<str_from_py>, Arg<str_from_py>>(kInstallPath, {args, nargs, kwnames},
                                                                          env_install_path_py);
}
PyObject* uninstall_entry(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return call_frame<Arg<str_from_py>, Arg<str_from_py>, Arg<optional_str_from_py>>(
      kUninstall, {args, nargs, kwnames}, env_uninstall_py);
}
PyObject* projects_entry(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return call_frame<Arg<str_from_py>>(kProjects, {args, nargs, kwnames}, env_projects_py);
}
PyObject* root_entry(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return call_frame<Arg<str_from_py>>(kRoot, {args, nargs, kwnames}, root_py);
}
PyObject* discover_entry(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return call_frame<Arg<str_from_py>>(kDiscover, {args, nargs, kwnames}, discover_py);
}

}  // namespace

PyMethodDef* env_py_local_dir_method() {
  static PyMethodDef def = method_def("do_env_py_local_dir", local_dir_entry, "do_env_py_local_dir(path)\n--\n\n");
  return &def;
}

PyMethodDef* env_install_path_py_method() {
  static PyMethodDef def = method_def("do_env_install_path_py", install_path_entry,
                                      "do_env_install_path_py(env_path, iri, location)\n--\n\n");
  return &def;
}

PyMethodDef* env_uninstall_py_method() {
  static PyMethodDef def = method_def("do_env_uninstall_py", uninstall_entry,
                                      "do_env_uninstall_py(env_path, iri, version)\n--\n\n"
                                      "Removes `version` of the project installed under `iri` from the environment\n"
                                      "at `env_path`, or every version of it when `version` is None, as\n"
                                      "`kestro env uninstall` does.");
  return &def;
}

PyMethodDef* env_projects_py_method() {
  static PyMethodDef def = method_def("do_env_projects_py", projects_entry,
                                      "do_env_projects_py(env_path)\n--\n\n"
                                      "Returns the entries of the environment's `env.toml`, each converted to a dict\n"
                                      "(publisher, name, version, path, identifiers, usages, editable, workspace,\n"
                                      "checksum); `path` is returned verbatim (relative to the environment directory,\n"
                                      "or to the workspace or project root for editable entries).");
  return &def;
}

PyMethodDef* root_py_method() {
  static PyMethodDef def = method_def("do_root_py", root_entry, "do_root_py(path)\n--\n\n");
  return &def;
}

PyMethodDef* discover_py_method() {
  static PyMethodDef def = method_def("do_discover_py", discover_entry,
                                      "do_discover_py(path)\n--\n\n"
                                      "`(project_root, workspace_root)`, both canonicalized as `do_root_py` does,\n"
                                      "found by walking up from `path` exactly as the CLI does before every\n"
                                      "command.");
  return &def;
}

}  // namespace kestro::py
