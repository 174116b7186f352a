// The embedded Python module `plovik_modeler_workspace` (its class
// `Workspace` keeps an incrementally rebuilt set of documents; its
// exception `WorkspaceError` says a workspace must be discarded) and one
// build of a fresh `Workspace`, as the session's warm model uses it. The
// module's source is carried by the library and compiled on first use.
#pragma once

#include <filesystem>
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
