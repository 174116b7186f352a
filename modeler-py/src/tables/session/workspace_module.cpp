#include "plovik/tables/session/workspace_module.hpp"

#include <fmt/format.h>

#include <cstddef>

#include "plovik/api/engine_calls.hpp"
#include "plovik/api/python_objects.hpp"

namespace plovik::tables {

namespace {
#include "plovik/tables/session/workspace_module_text.inc"

TablesResult<api::ObjectRef> compile_and_exec(std::string_view source, std::string_view file_name,
                                              std::string_view module_name) {
  auto source_text = source_text_to_cstring(source);
  if (!source_text) return handed_on(source_text);
  auto file_text = source_text_to_cstring(file_name);
  if (!file_text) return handed_on(file_text);
  auto module_text = source_text_to_cstring(module_name);
  if (!module_text) return handed_on(module_text);
  return from_engine(api::exec_module_source(*source_text, *file_text, *module_text));
}

constinit SourceModuleCell workspace_module_cell(std::string_view(kWorkspaceModuleText, kWorkspaceModuleText_size),
                                                 kWorkspaceModuleFileName, kWorkspaceModuleName);

// `[pathlib.Path(p) for p in paths]`, in the given order.
TablesResult<api::ObjectRef> paths_to_pathlib_list(const std::vector<std::filesystem::path>& paths) {
  std::vector<api::ObjectRef> items;
  items.reserve(paths.size());
  for (const auto& path : paths) {
    auto item = from_engine(api::new_pathlib_path(path.native()));
    if (!item) return item;
    items.push_back(std::move(*item));
  }
  return from_engine(api::new_list(items));
}

TablesResult<void> set_keyword(api::BorrowedRef keywords, const char* name, const api::ObjectRef& value) {
  return from_engine(api::set_item(keywords.get(), name, value));
}

}  // namespace

std::string_view workspace_module_source() { return {kWorkspaceModuleText, kWorkspaceModuleText_size}; }

TablesResult<std::string> source_text_to_cstring(std::string_view text) {
  if (auto nul = text.find('\0'); nul != std::string_view::npos) {
    api::raise_value_error(
        fmt::format("embedded NUL in Python source: nul byte found in provided data at position: {}", nul));
    return std::unexpected(TablesError::Python{api::take_raised()});
  }
  return std::string(text);
}

TablesResult<api::ObjectRef> SourceModuleCell::get() {
  if (PyObject* module = module_.load(std::memory_order_acquire)) return api::ObjectRef::borrow(module);
  // Wait for another loader without the GIL, so that it can run.
  std::unique_lock lock(load_mutex_, std::defer_lock);
  {
    api::GilReleased released;
    lock.lock();
  }
  api::drain_pending_releases();
  if (PyObject* module = module_.load(std::memory_order_acquire)) return api::ObjectRef::borrow(module);
  auto module = compile_and_exec(source_, file_name_, module_name_);
  if (!module) return module;
  // The cell's own count keeps the module for the life of the process.
  module_.store(api::ObjectRef(*module).release(), std::memory_order_release);
  return module;
}

TablesResult<api::ObjectRef> load_workspace_module() { return workspace_module_cell.get(); }

TablesResult<WorkspaceBuild> run_workspace_build(const std::vector<std::filesystem::path>& paths,
                                                 const std::optional<std::string>& sysml_source,
                                                 bool attach_comments,
                                                 const std::optional<std::filesystem::path>& stdlib_dir) {
  auto module = load_workspace_module();
  if (!module) return handed_on(module);
  auto workspace_class = from_engine(api::get_attribute(module->get(), "Workspace"));
  if (!workspace_class) return handed_on(workspace_class);

  // Keywords in this order: sysml_source, attach_comments, stdlib_dir.
  auto keywords = from_engine(api::new_dict());
  if (!keywords) return handed_on(keywords);
  api::ObjectRef source = api::none_ref();
  if (sysml_source) {
    auto text = from_engine(api::new_text(*sysml_source));
    if (!text) return handed_on(text);
    source = std::move(*text);
  }
  if (auto set = set_keyword(keywords->get(), "sysml_source", source); !set) return handed_on(set);
  if (auto set = set_keyword(keywords->get(), "attach_comments", api::bool_ref(attach_comments)); !set) {
    return handed_on(set);
  }
  api::ObjectRef directory = api::none_ref();
  if (stdlib_dir) {
    auto path = from_engine(api::new_pathlib_path(stdlib_dir->native()));
    if (!path) return handed_on(path);
    directory = std::move(*path);
  }
  if (auto set = set_keyword(keywords->get(), "stdlib_dir", directory); !set) return handed_on(set);

  auto path_list = paths_to_pathlib_list(paths);
  if (!path_list) return handed_on(path_list);
  auto workspace = from_engine(api::call_with_keywords(workspace_class->get(), *path_list, keywords->get()));
  if (!workspace) return handed_on(workspace);
  auto built = from_engine(api::call_method(workspace->get(), "build"));
  if (!built) return handed_on(built);

  auto pair = from_engine(api::pair_items(*built));
  if (!pair) return handed_on(pair);
  auto model = from_engine(api::extract_model(pair->first));
  if (!model) return handed_on(model);
  auto diagnostics = from_engine(api::extract_diagnostics(pair->second));
  if (!diagnostics) return handed_on(diagnostics);
  return WorkspaceBuild{std::move(*workspace), std::move(*model), std::move(*diagnostics)};
}

}  // namespace plovik::tables
