// The embedded Python module `plovik_modeler_workspace` (its class
// `Workspace` keeps an incrementally rebuilt set of documents; its
// exception `WorkspaceError` says a workspace must be discarded) and one
// build of a fresh `Workspace`, as the session's warm model uses it. The
// module's source is carried by the library and compiled on first use.
#pragma once

#include <Python.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plovik/api/engine_classes.hpp"
#include "plovik/tables/tables_error.hpp"

namespace plovik::tables {

inline constexpr std::string_view kWorkspaceModuleName = "plovik_modeler_workspace";
inline constexpr std::string_view kWorkspaceModuleFileName = "plovik_modeler_workspace.py";

// The module's source text, as embedded at build time.
std::string_view workspace_module_source();

// `text` as a NUL-terminated string for the interpreter; a NUL byte inside
// it is a ValueError ("embedded NUL in Python source: nul byte found in
// provided data at position: N"). Needs the GIL.
TablesResult<std::string> source_text_to_cstring(std::string_view text);

// A module made from Python source text: compiled under `file_name` and
// executed as `module_name` (which registers it among the loaded modules) on
// the first successful `get`, then kept for the life of the process. A
// failed load hands back its Python error and the next `get` tries again;
// concurrent first uses wait for one load. Needs the GIL.
class SourceModuleCell {
 public:
  constexpr SourceModuleCell(std::string_view source, std::string_view file_name, std::string_view module_name)
      : source_(source), file_name_(file_name), module_name_(module_name) {}
  TablesResult<api::ObjectRef> get();

 private:
  std::string_view source_;
  std::string_view file_name_;
  std::string_view module_name_;
  std::mutex load_mutex_;
  // Written once, under `load_mutex_`; never released.
  std::atomic<PyObject*> module_{nullptr};
};

// The executed module, compiled and executed on first use (and registered
// under its name among the loaded modules); kept for the life of the
// process. A failed load hands back its Python error and the next call
// tries again. Needs the GIL.
TablesResult<api::ObjectRef> load_workspace_module();

// What one workspace build gives: the `Workspace` instance and its result.
struct WorkspaceBuild {
  api::ObjectRef workspace;
  api::Model model;
  api::Diagnostics diagnostics;
};

// `Workspace([Path...], sysml_source=..., attach_comments=..., stdlib_dir=Path|None).build()`.
// A Python exception of the constructor or the build is handed back
// unchanged; a result that is not a (Model, Diagnostics) pair is a
// TypeError. Needs the GIL.
TablesResult<WorkspaceBuild> run_workspace_build(const std::vector<std::filesystem::path>& paths,
                                                 const std::optional<std::string>& sysml_source,
                                                 bool attach_comments,
                                                 const std::optional<std::filesystem::path>& stdlib_dir);

}  // namespace plovik::tables
