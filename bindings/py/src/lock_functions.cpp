#include "kestro_py/lock_functions.hpp"

#include <fmt/format.h>

#include "kestro/env/discover.hpp"
#include "kestro/utils/fs.hpp"
#include "kestro_py/convert.hpp"
#include "kestro_py/gil.hpp"
#include "kestro_py/py_dict.hpp"
#include "kestro_py/py_errors.hpp"

namespace kestro::py {

namespace {

constexpr std::string_view kEnvName = ".kestro";

std::unexpected<PyException> project_error_without_gil(std::string_view message) {
  GilAcquire gil;
  return std::unexpected(project_error(message));
}

PyResult<PyRef> bool_to_py(bool value) { return PyRef::borrow(value ? Py_True : Py_False); }

PyResult<PyRef> records_to_py(const std::vector<SyncRecord>& records) {
  return list_to_py(records, [](const SyncRecord& record) {
    DictBuilder dict(2);
    dict.set("iri", str_to_py(record.iri));
    dict.set("version", str_to_py(record.version));
    return std::move(dict).finish();
  });
}

PyResult<PyRef> conflict_to_py(const solve::SolverFact& fact) {
  return std::visit(
      [](const auto& f) -> PyResult<PyRef> {
        using F = std::decay_t<decltype(f)>;
        DictBuilder dict(6);
        if constexpr (std::is_same_v<F, solve::SolverFact::Constraint>) {
          dict.set("kind", str_to_py("Constraint"));
          dict.set("iri", str_to_py(f.iri));
          dict.set("constraint", str_to_py(f.constraint));
          dict.set("required_by", optional_str_to_py(f.required_by));
        } else if constexpr (std::is_same_v<F, solve::SolverFact::NoVersions>) {
          dict.set("kind", str_to_py("NoVersions"));
          dict.set("iri", str_to_py(f.iri));
          dict.set("constraint", str_to_py(f.constraint));
          dict.set("defaulted", bool_to_py(f.defaulted));
          dict.set("found", str_list_to_py(f.found));
          dict.set("required_by", optional_str_to_py(f.required_by));
        } else {
          dict.set("kind", str_to_py("NotFound"));
          dict.set("iri", str_to_py(f.iri));
          dict.set("reason", str_to_py(f.reason));
        }
        return std::move(dict).finish();
      },
      fact.value);
}

// The class of `slot` called with the message and the keywords, or the
// failure to build the keywords.
PyException raise_with(ExceptionSlot slot, std::string_view message, PyResult<PyRef> kwargs) {
  if (!kwargs) return std::move(kwargs.error());
  return registered_exception(slot, message, kwargs->get());
}

}  // namespace

std::filesystem::path ProjectAndEnv::environment_dir() const {
  return (context.workspace ? context.workspace->root : project_root) / kEnvName;
}

PyResult<ProjectAndEnv> open_project_and_env(const std::string& path) {
  auto canonical = canonicalize_utf8_path(path);
  if (!canonical) return project_error_without_gil(render_error_chain(canonical.error()));
  auto project = env::discover_project_root(*canonical);
  if (!project) return project_error_without_gil(render_error_chain(project.error()));
  auto workspace = env::discover_workspace_root(*canonical);
  if (!workspace) return project_error_without_gil(render_error_chain(workspace.error()));
  if (!*project)
    return project_error_without_gil(fmt::format(
        "`{}` is not inside a project - neither it nor any of its parent directories contain a SysML v2 or KerML "
        "project",
        canonical->string()));
  ProjectAndEnv out;
  out.canonical_path = canonical->string();
  out.project_root = (*project)->project_path;
  out.context.project = std::move(**project);
  out.context.workspace = std::move(*workspace);
  auto environment = env::LocalDirectoryEnv::try_open(out.environment_dir());
  if (!environment) return project_error_without_gil(message_with_causes(environment.error()));
  out.context.environment = std::move(*environment);
  return out;
}

PyResult<PyRef> solve_conflicts_to_py(const std::vector<solve::SolverFact>& conflicts) {
  return list_to_py(conflicts, conflict_to_py);
}

PyResult<PyRef> sync_outcome_to_py(const SyncOutcome& outcome) {
  DictBuilder dict(3);
  dict.set("installed", records_to_py(outcome.installed));
  dict.set("pruned", records_to_py(outcome.pruned));
  dict.set("kept", records_to_py(outcome.kept));
  return std::move(dict).finish();
}

PyException lock_sync_error_to_py(LockSyncFailure failure) {
  return std::visit(
      [](auto& f) -> PyException {
        using F = std::decay_t<decltype(f)>;
        if constexpr (std::is_same_v<F, LockSyncFailure::Raised>) {
          return std::move(f.exception);
        } else if constexpr (std::is_same_v<F, LockSyncFailure::Solve>) {
          DictBuilder kwargs(3);
          kwargs.set("conflicts", solve_conflicts_to_py(f.conflicts));
          kwargs.set("report", str_to_py(f.report));
          kwargs.set("kind", str_to_py(f.kind));
          return raise_with(ExceptionSlot::Solve, f.message, std::move(kwargs).finish());
        } else if constexpr (std::is_same_v<F, LockSyncFailure::LockFileWrite>) {
          DictBuilder kwargs(1);
          kwargs.set("wrote", bool_to_py(true));
          return raise_with(ExceptionSlot::Project, f.message, std::move(kwargs).finish());
        } else if constexpr (std::is_same_v<F, LockSyncFailure::Sync>) {
          DictBuilder kwargs(2);
          kwargs.set("partial", sync_outcome_to_py(f.partial));
          kwargs.set("wrote", bool_to_py(f.wrote));
          return raise_with(ExceptionSlot::Sync, f.message, std::move(kwargs).finish());
        } else {
          DictBuilder kwargs(1);
          kwargs.set("wrote", bool_to_py(f.wrote));
          return raise_with(ExceptionSlot::Env, f.message, std::move(kwargs).finish());
        }
      },
      failure.value);
}

}  // namespace kestro::py
