#include "plovik/tables/tables_error.hpp"
#include "plovik/api/python_objects.hpp"

#include <string>

#include <fmt/format.h>

namespace plovik::tables {

namespace {

TablesError current_exception() { return TablesError::Python{api::take_raised()}; }

TablesResult<api::ObjectRef> import_by_name(const std::string& dotted) { return from_engine(api::import_module(dotted)); }

}  // namespace

TablesError TablesError::from_engine(const api::EngineError& error) {
  error.raise();
  return current_exception();
}
TablesError TablesError::from_engine(const api::EngineCastError& error) { return from_engine(api::EngineError{error}); }

void drop_tables_error(const TablesError& error) noexcept {
  if (const auto* python = error.get_if<TablesError::Python>()) api::drop_exception(python->exception.get());
}

std::string TablesError::text_of(const Python& v) {
  PyObject* exception = v.exception.get();
  const std::string type_name = api::class_qualified_name_or_none(exception).value_or("<unknown>");
  auto text = api::str_or_none(exception);
  if (!text) return type_name + ": <exception str() failed>";
  return type_name + ": " + *text;
}
std::string TablesError::text_of(const Internal& v) { return "internal error: " + v.text; }
std::string TablesError::text_of(const Message& v) { return v.text; }
std::string TablesError::text_of(const ModelHasErrors& v) {
  return "The model contains errors and cannot be rendered. Please fix the following issues and reload:\n" +
         v.diagnostics;
}
std::string TablesError::text_of(const CellViewTypeCount& v) {
  return fmt::format("EditableMatrixView \"{}\" must expose exactly one Type from its cellView; got {}.", v.view, v.count);
}
std::string TablesError::text_of(const RootDefinitionCount& v) {
  return fmt::format("HierarchicalTableView \"{}\" must expose exactly one Definition; got {}.", v.view, v.count);
}
std::string TablesError::text_of(const ViewNotFound&) {
  return "The view could not be found in the model. It may have been deleted or renamed; close this panel and "
         "reopen the view from the Plovik Views explorer.";
}
std::string TablesError::text_of(const LoadAborted&) {
  return "the view load was aborted (superseded by a newer load or a mutation)";
}
std::string TablesError::text_of(const ViewKindMismatch& v) {
  return fmt::format("view `{}` is a {}, not a table view", v.view, view_type_words(v.kind));
}

void raise_tables_error(const TablesError& error) {
  if (const auto* python = error.get_if<TablesError::Python>()) {
    api::set_raised(python->exception);
    return;
  }
  if (error.get_if<TablesError::ViewKindMismatch>() != nullptr) {
    api::raise_value_error(error.message());
    return;
  }
  api::raise_runtime_error(error.message());
}

NamedCellMessage multiple_values_message(std::string name) {
  std::string message = fmt::format("Attribute {} has multiple values but multiplicity allows only 1", name);
  return {std::move(message), std::move(name)};
}

NamedCellMessage multiple_documentation_message(std::string_view name) {
  return {fmt::format("Multiple documentation elements match name {}", name), std::string(name)};
}

TablesResult<api::ObjectRef> import_engine() { return import_by_name("_plovik"); }
TablesResult<api::ObjectRef> import_engine_module(std::string_view name) {
  return import_by_name(fmt::format("{}.{}", "_plovik", name));
}

}  // namespace plovik::tables
