// Plain Python values as the tables code meets them: attributes read by
// name, methods called, texts, numbers, truth values, lists and tuples,
// keyword dictionaries, the interpreter's current exception, and the GIL
// given up around a wait. The tables code reaches the interpreter only
// through these and the engine's typed API; the checks that run per cell are
// inline and allocate nothing.
#pragma once

#include <Python.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "plovik/api/engine_classes.hpp"

namespace plovik::api {

// ---- the interpreter's current exception

// Takes the current exception off the interpreter (a SystemError stands in
// when none is set).
inline ObjectRef take_raised() { return EngineException::fetch().instance(); }
// The current exception, taken off, as a failed engine result.
inline std::unexpected<EngineError> raised_error() { return std::unexpected(EngineError{EngineException::fetch()}); }
// The new reference a call of the C API returned, or, when it returned
// none, the exception it raised.
inline EngineResult<ObjectRef> returned_object(PyObject* result) {
  if (result == nullptr) return raised_error();
  return ObjectRef::steal(result);
}
// Sets `exception` as the interpreter's current exception.
void set_raised(const ObjectRef& exception) noexcept;
// Raises a RuntimeError, a ValueError with the text.
void raise_runtime_error(const std::string& text) noexcept;
void raise_value_error(const std::string& text) noexcept;
// Drops the current exception, if any; an interruption goes to the host's
// keeper (`drop_raised`).
inline void discard_raised() noexcept { drop_raised(); }

// ---- singletons and classes of plain values

inline bool is_none(PyObject* object) noexcept { return object == Py_None; }
inline bool is_none(const ObjectRef& object) noexcept { return object.get() == Py_None; }
// Python's None and booleans, as new references.
inline ObjectRef none_ref() noexcept { return ObjectRef::borrow(Py_None); }
inline ObjectRef bool_ref(bool value) noexcept { return ObjectRef::borrow(value ? Py_True : Py_False); }
// The value of a Python bool; absent for anything else.
inline std::optional<bool> bool_of(PyObject* object) noexcept {
  if (!PyBool_Check(object)) return std::nullopt;
  return object == Py_True;
}
// Whether the object is True itself.
inline bool is_true(PyObject* object) noexcept { return object == Py_True; }
// An int that is not a bool; a float.
inline bool is_plain_integer(PyObject* object) noexcept { return PyLong_Check(object) && !PyBool_Check(object); }
inline bool is_float(PyObject* object) noexcept { return PyFloat_Check(object) != 0; }
inline bool is_list(PyObject* object) noexcept { return PyList_Check(object) != 0; }
// Whether the object's class is exactly `type` (no subclass).
inline bool has_exact_class(PyObject* object, PyObject* type) noexcept {
  return reinterpret_cast<PyObject*>(Py_TYPE(object)) == type;
}

// ---- the items of lists and tuples, borrowed from the container

// The items of a list; absent for anything else. Valid while the list is
// neither changed nor dropped.
inline std::optional<std::span<PyObject* const>> list_items(PyObject* object) noexcept {
  if (!PyList_Check(object)) return std::nullopt;
  return std::span<PyObject* const>(PySequence_Fast_ITEMS(object), static_cast<std::size_t>(PyList_GET_SIZE(object)));
}
// The items of a list or a tuple; absent for anything else.
inline std::optional<std::span<PyObject* const>> list_or_tuple_items(PyObject* object) noexcept {
  if (!PyList_Check(object) && !PyTuple_Check(object)) return std::nullopt;
  return std::span<PyObject* const>(PySequence_Fast_ITEMS(object),
                                    static_cast<std::size_t>(PySequence_Fast_GET_SIZE(object)));
}
// The two items of a pair; absent for anything but a tuple of two.
inline std::optional<std::span<PyObject* const>> pair_of(PyObject* object) noexcept {
  if (!PyTuple_Check(object) || PyTuple_GET_SIZE(object) != 2) return std::nullopt;
  return std::span<PyObject* const>(PySequence_Fast_ITEMS(object), 2);
}

// Calls `each` with every item the object yields when iterated; an item
// whose step fails is skipped (its error dropped), and nothing is called
// when the object cannot be iterated.
template <typename F>
void for_each_item_leniently(PyObject* iterable, F&& each) {
  ObjectRef iterator = ObjectRef::steal(PyObject_GetIter(iterable));
  if (!iterator) {
    drop_raised();
    return;
  }
  for (;;) {
    ObjectRef item = ObjectRef::steal(PyIter_Next(iterator.get()));
    if (item) {
      each(item);
      continue;
    }
    if (PyErr_Occurred() == nullptr) break;
    drop_raised();
  }
}

// ---- texts

// A Python str as UTF-8; a cast error for anything else.
EngineResult<std::string> text_value(const ObjectRef& value);
// A Python str as UTF-8; absent for anything else or when it cannot be
// encoded (the error dropped).
std::optional<std::string> text_or_none(PyObject* value) noexcept;
// Whether the object is a str of at least one character.
inline bool is_nonempty_text(PyObject* object) noexcept {
  return PyUnicode_Check(object) && PyUnicode_GetLength(object) > 0;
}
// `str(object)`; absent when it fails (the error dropped).
std::optional<std::string> str_or_none(PyObject* object) noexcept;
// The name of the object's class (`type(object).__name__`), and the same
// absent when it cannot be read (the error dropped).
EngineResult<std::string> class_name_of(PyObject* object);
std::optional<std::string> class_name_or_none(PyObject* object) noexcept;
// The qualified name of the object's class; absent when it cannot be read.
std::optional<std::string> class_qualified_name_or_none(PyObject* object) noexcept;
// `str(type(object))`, as "<class 'int'>"; absent when it fails.
std::optional<std::string> class_text_or_none(PyObject* object) noexcept;
// A new str of UTF-8 text, with bad bytes failing or (`lenient`) replaced.
EngineResult<ObjectRef> new_text(std::string_view text, bool lenient = false);

// ---- numbers and truth

// A Python int as a signed 64-bit integer (an OverflowError beyond it, a
// cast error for anything else).
EngineResult<std::int64_t> int_value(const ObjectRef& value);
// `bool(object)`.
EngineResult<bool> truth_of(PyObject* object);

// ---- attributes and calls

// `getattr(object, name)`.
EngineResult<ObjectRef> get_attribute(PyObject* object, const char* name);
// `getattr(object, name)`; null when it fails (the error dropped).
ObjectRef attribute_or_null(PyObject* object, const char* name) noexcept;
// The attribute, which must be a Python bool.
EngineResult<bool> get_bool_attribute(PyObject* object, const char* name);
// `object.<name>()`.
EngineResult<ObjectRef> call_method(PyObject* object, const char* name);
// `callable(argument, **keywords)`; `keywords` may be null.
EngineResult<ObjectRef> call_with_keywords(PyObject* callable, const ObjectRef& argument, PyObject* keywords);
// `object[index]` of any sequence.
EngineResult<ObjectRef> sequence_item(PyObject* sequence, std::int64_t index);
// `object.isinstance(<class of cell>)` (the engine's own test); the answer
// must be a bool.
EngineResult<bool> engine_isinstance(EngineClassCell& cell, PyObject* object);

// ---- building values

// A new list holding the given objects, in order.
EngineResult<ObjectRef> new_list(std::span<const ObjectRef> items);
// A new empty dictionary, and one item set in it by name.
EngineResult<ObjectRef> new_dict();
EngineResult<void> set_item(PyObject* dictionary, const char* name, const ObjectRef& value);
// `OSError(code, message, filename, code)` with a file name in the file
// system's encoding, or `OSError(message)` when `code` is 0; the message's
// bad UTF-8 bytes are replaced.
EngineResult<ObjectRef> new_os_error(int code, std::string_view message, const std::string& file_name);

// ---- modules

// `import <dotted>`.
EngineResult<ObjectRef> import_module(std::string_view dotted);
// Compiles `source` as the file `file_name` and runs it as the module
// `module_name` (entered into `sys.modules`). No text may hold a NUL.
EngineResult<ObjectRef> exec_module_source(const std::string& source, const std::string& file_name,
                                           const std::string& module_name);

// ---- the GIL

// Gives the GIL up for the life of the object (the caller holds it): for
// waits on locks that a thread holding the GIL may be waiting to release.
class GilReleased {
 public:
  GilReleased() noexcept : saved_(PyEval_SaveThread()) {}
  ~GilReleased() { PyEval_RestoreThread(saved_); }
  GilReleased(const GilReleased&) = delete;
  GilReleased& operator=(const GilReleased&) = delete;

 private:
  PyThreadState* saved_;
};

}  // namespace plovik::api
