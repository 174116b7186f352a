#include "plovik/api/python_objects.hpp"

namespace plovik::api {

namespace {

std::unexpected<EngineError> cast_failed(const ObjectRef& object, PyTypeObject& expected) {
  return std::unexpected(
      EngineError{EngineCastError(object, ObjectRef::borrow(reinterpret_cast<PyObject*>(&expected)))});
}

// The UTF-8 of a new str reference; absent (the error dropped) when there
// is none or it cannot be encoded.
std::optional<std::string> owned_text_or_none(ObjectRef text) noexcept {
  if (text) {
    if (auto utf8 = text_or_none(text.get())) return utf8;
  }
  drop_raised();
  return std::nullopt;
}

}  // namespace

void set_raised(const ObjectRef& exception) noexcept { PyErr_SetRaisedException(Py_NewRef(exception.get())); }
void raise_runtime_error(const std::string& text) noexcept { PyErr_SetString(PyExc_RuntimeError, text.c_str()); }
void raise_value_error(const std::string& text) noexcept { PyErr_SetString(PyExc_ValueError, text.c_str()); }

EngineResult<std::string> text_value(const ObjectRef& value) {
  if (!PyUnicode_Check(value.get())) return cast_failed(value, PyUnicode_Type);
  Py_ssize_t size = 0;
  const char* utf8 = PyUnicode_AsUTF8AndSize(value.get(), &size);
  if (utf8 == nullptr) return raised_error();
  return std::string(utf8, static_cast<std::size_t>(size));
}

std::optional<std::string> text_or_none(PyObject* value) noexcept {
  Py_ssize_t size = 0;
  const char* utf8 = PyUnicode_Check(value) ? PyUnicode_AsUTF8AndSize(value, &size) : nullptr;
  if (utf8 == nullptr) {
    drop_raised();
    return std::nullopt;
  }
  return std::string(utf8, static_cast<std::size_t>(size));
}

std::optional<std::string> str_or_none(PyObject* object) noexcept {
  return owned_text_or_none(ObjectRef::steal(PyObject_Str(object)));
}

EngineResult<std::string> class_name_of(PyObject* object) {
  auto name = returned_object(PyType_GetName(Py_TYPE(object)));
  if (!name) return passed(name);
  return text_value(*name);
}

std::optional<std::string> class_name_or_none(PyObject* object) noexcept {
  return owned_text_or_none(ObjectRef::steal(PyType_GetName(Py_TYPE(object))));
}

std::optional<std::string> class_qualified_name_or_none(PyObject* object) noexcept {
  return owned_text_or_none(ObjectRef::steal(PyType_GetQualName(Py_TYPE(object))));
}

std::optional<std::string> class_text_or_none(PyObject* object) noexcept {
  return owned_text_or_none(ObjectRef::steal(PyObject_Str(reinterpret_cast<PyObject*>(Py_TYPE(object)))));
}

EngineResult<ObjectRef> new_text(std::string_view text, bool lenient) {
  return returned_object(
      PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), lenient ? "replace" : nullptr));
}

EngineResult<std::int64_t> int_value(const ObjectRef& value) {
  if (!PyLong_Check(value.get())) return cast_failed(value, PyLong_Type);
  long long number = PyLong_AsLongLong(value.get());
  if (number == -1 && PyErr_Occurred() != nullptr) return raised_error();
  return static_cast<std::int64_t>(number);
}

EngineResult<bool> truth_of(PyObject* object) {
  int truth = PyObject_IsTrue(object);
  if (truth < 0) return raised_error();
  return truth == 1;
}

EngineResult<ObjectRef> get_attribute(PyObject* object, const char* name) {
  return returned_object(PyObject_GetAttrString(object, name));
}

ObjectRef attribute_or_null(PyObject* object, const char* name) noexcept {
  ObjectRef value = ObjectRef::steal(PyObject_GetAttrString(object, name));
  if (!value) drop_raised();
  return value;
}

EngineResult<bool> get_bool_attribute(PyObject* object, const char* name) {
  auto value = get_attribute(object, name);
  if (!value) return passed(value);
  auto flag = bool_of(value->get());
  if (!flag) return cast_failed(*value, PyBool_Type);
  return *flag;
}

EngineResult<ObjectRef> call_method(PyObject* object, const char* name) {
  return returned_object(PyObject_CallMethod(object, name, nullptr));
}

EngineResult<ObjectRef> call_with_keywords(PyObject* callable, const ObjectRef& argument, PyObject* keywords) {
  auto arguments = returned_object(PyTuple_Pack(1, argument.get()));
  if (!arguments) return arguments;
  return returned_object(PyObject_Call(callable, arguments->get(), keywords));
}

EngineResult<ObjectRef> sequence_item(PyObject* sequence, std::int64_t index) {
  return returned_object(PySequence_GetItem(sequence, static_cast<Py_ssize_t>(index)));
}

EngineResult<bool> engine_isinstance(EngineClassCell& cell, PyObject* object) {
  ObjectRef type = detail::class_or_none(cell);
  auto result = returned_object(PyObject_CallMethod(object, "isinstance", "O", type.get()));
  if (!result) return passed(result);
  auto answer = bool_of(result->get());
  if (!answer) return cast_failed(*result, PyBool_Type);
  return *answer;
}

EngineResult<ObjectRef> new_list(std::span<const ObjectRef> items) {
  auto list = returned_object(PyList_New(static_cast<Py_ssize_t>(items.size())));
  if (!list) return list;
  for (std::size_t i = 0; i < items.size(); ++i) {
    PyList_SET_ITEM(list->get(), static_cast<Py_ssize_t>(i), Py_NewRef(items[i].get()));
  }
  return list;
}

EngineResult<ObjectRef> new_dict() { return returned_object(PyDict_New()); }

EngineResult<void> set_item(PyObject* dictionary, const char* name, const ObjectRef& value) {
  if (PyDict_SetItemString(dictionary, name, value.get()) != 0) return raised_error();
  return {};
}

EngineResult<ObjectRef> new_os_error(int code, std::string_view message, const std::string& file_name) {
  auto text = new_text(message, true);
  if (!text) return text;
  if (code == 0) return returned_object(PyObject_CallOneArg(PyExc_OSError, text->get()));
  auto file =
      returned_object(PyUnicode_DecodeFSDefaultAndSize(file_name.data(), static_cast<Py_ssize_t>(file_name.size())));
  if (!file) return file;
  return returned_object(PyObject_CallFunction(PyExc_OSError, "iOOi", code, text->get(), file->get(), code));
}

EngineResult<ObjectRef> import_module(std::string_view dotted) {
  auto name = new_text(dotted);
  if (!name) return name;
  return returned_object(PyImport_Import(name->get()));
}

EngineResult<ObjectRef> exec_module_source(const std::string& source, const std::string& file_name,
                                           const std::string& module_name) {
  auto code = returned_object(Py_CompileString(source.c_str(), file_name.c_str(), Py_file_input));
  if (!code) return code;
  return returned_object(PyImport_ExecCodeModuleEx(module_name.c_str(), code->get(), file_name.c_str()));
}

}  // namespace plovik::api
