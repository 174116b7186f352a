#include "plovik/tables/workspace_module.hpp"

#include <cstddef>

namespace plovik::tables {

namespace {
#include "plovik/tables/workspace_module_text.inc"
}  // namespace

std::string_view workspace_module_source() { return {kWorkspaceModuleText, kWorkspaceModuleText_size}; }

TablesResult<api::ObjectRef> load_workspace_module() {
  return std::unexpected(TablesError(TablesError::Internal{"the workspace module is not available yet"}));
}

TablesResult<WorkspaceBuild> run_workspace_build(const std::vector<std::filesystem::path>&,
                                                 const std::optional<std::string>&, bool,
                                                 const std::optional<std::filesystem::path>&) {
  return std::unexpected(TablesError(TablesError::Internal{"the workspace module is not available yet"}));
}

}  // namespace plovik::tables
