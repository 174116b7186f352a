#include "plovik/tables/workspace_module.hpp"

#include <fmt/format.h>

#include <cstddef>

#include "plovik/api/engine_calls.hpp"

namespace plovik::tables {

namespace {
#include "plovik/tables/workspace_module_text.inc"

TablesError current_exception() { return TablesError::Python{api::ObjectRef::steal(PyErr_GetRaisedException())}; }

// The interpreter's current exception as a failed result.
template <typename T = api::ObjectRef>
TablesResult<T> raised() {
  return std::unexpected(current_exception());
}

TablesResult<api::ObjectRef> checked(PyObject* object) {
  if (object == nullptr) return raised();
  return api::ObjectRef::steal(object);
}

TablesResult<api::ObjectRef> compile_and_exec(std::string_view source, std::string_view file_name,
                                              std::string_view module_name) {
  auto source_text = source_text_to_cstring(source);
  if (!source_text) return handed_on(source_text);
  auto file_text = source_text_to_cstring(file_name);
  if (!file_text) return handed_on(file_text);
  auto module_text = source_text_to_cstring(module_name);
  if (!module_text) return handed_on(module_text);
  auto code = checked(Py_CompileString(source_text->c_str(), file_text->c_str(), Py_file_input));
  if (!code) return code;
  return checked(PyImport_ExecCodeModuleEx(module_text->c_str(), code->get(), file_text->c_str()));
}

constinit SourceModuleCell workspace_module_cell(std::string_view(kWorkspaceModuleText, kWorkspaceModuleText_size),
                                                 kWorkspaceModuleFileName, kWorkspaceModuleName);

// `[pathlib.Path(p) for p in paths]`, in the given order.
TablesResult<api::ObjectRef> paths_to_pathlib_list(const std::vector<std::filesystem::path>& paths) {
  auto list = checked(PyList_New(static_cast<Py_ssize_t>(paths.size())));
  if (!list) return list;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    auto path = from_engine(api::new_pathlib_path(paths[i].native()));
    if (!path) return path;
    PyList_SET_ITEM(list->get(), static_cast<Py_ssize_t>(i), path->release());
  }
  return list;
}

TablesResult<void> set_keyword(PyObject* keywords, const char* name, api::ObjectRef value) {
  if (PyDict_SetItemString(keywords, name, value.get()) != 0) return std::unexpected(current_exception());
  return {};
}

api::ObjectRef none() { return api::ObjectRef::borrow(Py_None); }

}  // namespace

std::string_view workspace_module_source() { return {kWorkspaceModuleText, kWorkspaceModuleText_size}; }

TablesResult<std::string> source_text_to_cstring(std::string_view text) {
  if (auto nul = text.find('\0'); nul != std::string_view::npos) {
    PyErr_SetString(PyExc_ValueError,
                    fmt::format("embedded NUL in Python source: nul byte found in provided data at position: {}", nul)
                        .c_str());
    return raised<std::string>();
  }
  return std::string(text);
}

TablesResult<api::ObjectRef> SourceModuleCell::get() {
  if (PyObject* module = module_.load(std::memory_order_acquire)) return api::ObjectRef::borrow(module);
  // Wait for another loader without the GIL, so that it can run.
  std::unique_lock lock(load_mutex_, std::defer_lock);
  Py_BEGIN_ALLOW_THREADS
  lock.lock();
  Py_END_ALLOW_THREADS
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
  auto workspace_class = checked(PyObject_GetAttrString(module->get(), "Workspace"));
  if (!workspace_class) return handed_on(workspace_class);

  // Keywords in this order: sysml_source, attach_comments, stdlib_dir.
  auto keywords = checked(PyDict_New());
  if (!keywords) return handed_on(keywords);
  api::ObjectRef source = none();
  if (sysml_source) {
    auto text = checked(PyUnicode_FromStringAndSize(sysml_source->data(), static_cast<Py_ssize_t>(sysml_source->size())));
    if (!text) return handed_on(text);
    source = std::move(*text);
  }
  if (auto set = set_keyword(keywords->get(), "sysml_source", std::move(source)); !set) return handed_on(set);
  if (auto set = set_keyword(keywords->get(), "attach_comments", api::ObjectRef::borrow(attach_comments ? Py_True : Py_False));
      !set) {
    return handed_on(set);
  }
  api::ObjectRef directory = none();
  if (stdlib_dir) {
    auto path = from_engine(api::new_pathlib_path(stdlib_dir->native()));
    if (!path) return handed_on(path);
    directory = std::move(*path);
  }
  if (auto set = set_keyword(keywords->get(), "stdlib_dir", std::move(directory)); !set) return handed_on(set);

  auto path_list = paths_to_pathlib_list(paths);
  if (!path_list) return handed_on(path_list);
  auto arguments = checked(PyTuple_Pack(1, path_list->get()));
  if (!arguments) return handed_on(arguments);
  auto workspace = checked(PyObject_Call(workspace_class->get(), arguments->get(), keywords->get()));
  if (!workspace) return handed_on(workspace);
  auto built = checked(PyObject_CallMethod(workspace->get(), "build", nullptr));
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
