#include "plovik/tables/attribute_reads.hpp"

#include <utility>

#include "plovik/tables/engine_access.hpp"

namespace plovik::tables {

namespace {

api::EngineError cast_error(const api::ObjectRef& value, PyTypeObject* expected) {
  return api::EngineError{api::EngineCastError(value, api::ObjectRef::borrow(reinterpret_cast<PyObject*>(expected)))};
}

}  // namespace

api::EngineResult<bool> engine_isinstance(api::EngineClassCell& cell, PyObject* object) {
  api::ObjectRef type = api::detail::class_or_none(cell);
  api::ObjectRef result = api::ObjectRef::steal(PyObject_CallMethod(object, "isinstance", "O", type.get()));
  if (!result) return std::unexpected(api::EngineError{api::EngineException::fetch()});
  if (!PyBool_Check(result.get())) return std::unexpected(cast_error(result, &PyBool_Type));
  return result.get() == Py_True;
}

api::EngineResult<std::optional<api::ObjectRef>> read_optional_attribute(PyObject* object, const char* name) {
  auto value = read_attribute(object, name);
  if (!value) return passed(value);
  if (value->get() == Py_None) return std::optional<api::ObjectRef>();
  return std::optional<api::ObjectRef>(std::move(*value));
}

api::EngineResult<bool> read_bool_attribute(PyObject* object, const char* name) {
  auto value = read_attribute(object, name);
  if (!value) return passed(value);
  if (!PyBool_Check(value->get())) return std::unexpected(cast_error(*value, &PyBool_Type));
  return value->get() == Py_True;
}

api::EngineResult<std::int64_t> int_value(const api::ObjectRef& value) {
  if (!PyLong_Check(value.get())) return std::unexpected(cast_error(value, &PyLong_Type));
  long long number = PyLong_AsLongLong(value.get());
  if (number == -1 && PyErr_Occurred() != nullptr) return std::unexpected(api::EngineError{api::EngineException::fetch()});
  return static_cast<std::int64_t>(number);
}

api::EngineResult<std::string> read_text_attribute(PyObject* object, const char* name) {
  auto value = read_attribute(object, name);
  if (!value) return passed(value);
  return text_value(*value);
}

api::EngineResult<std::optional<std::string>> read_optional_text_attribute(PyObject* object, const char* name) {
  auto value = read_optional_attribute(object, name);
  if (!value) return passed(value);
  if (!*value) return std::optional<std::string>();
  auto text = text_value(**value);
  if (!text) return passed(text);
  return std::optional<std::string>(std::move(*text));
}

}  // namespace plovik::tables
