/*
 * Reads attributes and collections of engine objects into typed C++ values, returning failures
 * instead of throwing. For an attribute, the lookup result goes straight into a converter, which
 * passes an earlier failure on untouched; that is why the generated readers can nest the two calls
 * without a check between them. For a collection, collect() or a list copy yields a Python
 * sequence, extract_items checks its items and as_handles wraps them. Handles are made unchecked,
 * so the class test has to come first.
 */
#include "plovik/api/engine_readers.hpp"

#include "plovik/api/python_objects.hpp"

#include <utility>

namespace plovik::api {

namespace {

std::unexpected<EngineError> cast_failed(const ObjectRef& object, PyObject* expected) {
  return std::unexpected(EngineError{EngineCastError(object, ObjectRef::borrow(expected))});
}
PyObject* py_class(PyTypeObject& type) { return reinterpret_cast<PyObject*>(&type); }

// An absent attribute is a failure, while one holding None is a value; optional and optional_text
// are the converters that turn None into an empty result.
EngineResult<ObjectRef> attribute(PyObject* receiver, const char* name) {
  ObjectRef key = ObjectRef::steal(PyUnicode_FromString(name));
  if (!key) return raised_error();
  ObjectRef value = ObjectRef::steal(PyObject_GetAttr(receiver, key.get()));
  if (!value) return raised_error();
  return value;
}

// H::unchecked does no test of its own here, so extract must succeed first. None gets no special
// treatment and goes through the same class test.
template <typename H>
EngineResult<H> required(EngineClassCell& cell, EngineResult<ObjectRef> value) {
  if (!value) return std::unexpected(std::move(value.error()));
  auto extracted = detail::extract(cell, *value);
  if (!extracted) return std::unexpected(EngineError{std::move(extracted.error())});
  return H::unchecked(std::move(*extracted));
}

template <typename H>
EngineResult<std::optional<H>> optional(EngineClassCell& cell, EngineResult<ObjectRef> value) {
  if (!value) return std::unexpected(std::move(value.error()));
  // Tested before required, which would put None through the class check.
  if (value->get() == Py_None) return std::optional<H>();
  auto handle = required<H>(cell, std::move(value));
  if (!handle) return std::unexpected(std::move(handle.error()));
  return std::optional<H>(std::move(*handle));
}

EngineResult<std::optional<std::string>> optional_text(EngineResult<ObjectRef> value) {
  if (!value) return std::unexpected(std::move(value.error()));
  if (value->get() == Py_None) return std::optional<std::string>();
  auto text = text_value(*value);
  if (!text) return std::unexpected(std::move(text.error()));
  return std::optional<std::string>(std::move(*text));
}

EngineResult<bool> boolean(EngineResult<ObjectRef> value) {
  if (!value) return std::unexpected(std::move(value.error()));
  auto flag = bool_of(value->get());
  if (!flag) return cast_failed(*value, py_class(PyBool_Type));
  return *flag;
}

EngineResult<std::int64_t> integer(EngineResult<ObjectRef> value) {
  if (!value) return std::unexpected(std::move(value.error()));
  // -1 is both a legal value and the error return, so only a pending exception makes it a failure.
  // A number outside the long long range fails with Python's OverflowError rather than being cut
  // short.
  long long number = PyLong_AsLongLong(value->get());
  if (number == -1 && PyErr_Occurred()) return raised_error();
  return static_cast<std::int64_t>(number);
}

// A class of the standard library, imported on first use and kept for the
// process in `cell`. A failed import (a Ctrl-C during it, say) is the
// caller's failure, and the next use tries again.
EngineResult<PyObject*> kept_class(PyObject*& cell, const char* module, const char* name) {
  if (cell != nullptr) return cell;
  ObjectRef imported = ObjectRef::steal(PyImport_ImportModule(module));
  if (!imported) return raised_error();
  PyObject* found = PyObject_GetAttrString(imported.get(), name);
  if (found == nullptr) return raised_error();
  cell = found;  // kept for the life of the process
  return cell;
}

EngineResult<PyObject*> uuid_class() {
  static PyObject* cls = nullptr;
  return kept_class(cls, "uuid", "UUID");
}

// Splits the 128-bit integer of a uuid.UUID into its upper and lower 64 bits, upper first. An
// integer of 2^64 + 5 gives 1 and 5.
EngineResult<Uuid> uuid(EngineResult<ObjectRef> value) {
  if (!value) return std::unexpected(std::move(value.error()));
  auto cls = uuid_class();
  if (!cls) return std::unexpected(std::move(cls.error()));
  // The result has three outcomes: negative when the check itself raised, zero for another type,
  // one for a match.
  int is_uuid = PyObject_IsInstance(value->get(), *cls);
  if (is_uuid < 0) return raised_error();
  if (is_uuid == 0) {
    PyErr_SetString(PyExc_TypeError, "Expected a `uuid.UUID` instance.");
    return raised_error();
  }
  ObjectRef number = ObjectRef::steal(PyObject_GetAttrString(value->get(), "int"));
  if (!number) return raised_error();
  ObjectRef shift = ObjectRef::steal(PyLong_FromLong(64));
  ObjectRef high = ObjectRef::steal(PyNumber_Rshift(number.get(), shift.get()));
  if (!high) return raised_error();
  // The mask conversion keeps the low 64 bits without an overflow error, so the unshifted number
  // gives the lower half directly.
  Uuid result{PyLong_AsUnsignedLongLongMask(high.get()), PyLong_AsUnsignedLongLongMask(number.get())};
  // A half with all bits set equals the conversion's error value, so the pending exception is
  // tested instead of the result.
  if (PyErr_Occurred()) return raised_error();
  return result;
}

EngineResult<mirrors::RequirementConstraintKind> kind(EngineResult<ObjectRef> value) {
  if (!value) return std::unexpected(std::move(value.error()));
  auto read = mirrors::read_requirement_constraint_kind(value->get());
  if (!read) return std::unexpected(EngineError{std::move(read.error())});
  return *read;
}

EngineResult<PyObject*> sequence_class() {
  static PyObject* cls = nullptr;
  return kept_class(cls, "collections.abc", "Sequence");
}

}  // namespace

// Copies the items out in order, testing them against the cell's class, or accepting whatever
// comes when cell is null. The first item that does not match fails the whole call with an error
// about that item; no partial vector is returned.
EngineResult<std::vector<ObjectRef>> detail::extract_items(const ObjectRef& sequence, EngineClassCell* cell) {
  // A str is itself a sequence and would otherwise come apart into characters, "ab" giving "a" and
  // "b".
  if (PyUnicode_Check(sequence.get())) {
    PyErr_SetString(PyExc_TypeError, "Can't extract `str` into a vector");
    return raised_error();
  }
  if (!PySequence_Check(sequence.get())) {
    // The abstract Sequence class is needed only to name the expected type in the error; the test
    // itself is PySequence_Check.
    auto cls = sequence_class();
    if (!cls) return std::unexpected(std::move(cls.error()));
    return cast_failed(sequence, *cls);
  }
  std::vector<ObjectRef> items;
  Py_ssize_t length = PySequence_Size(sequence.get());
  if (length < 0) {
    // Left pending, this exception would be mistaken for an iteration failure by the check after
    // the loop.
    discard_raised();  // only a size hint
    length = 0;
  }
  items.reserve(static_cast<std::size_t>(length));
  ObjectRef iterator = ObjectRef::steal(PyObject_GetIter(sequence.get()));
  if (!iterator) return raised_error();
  while (ObjectRef item = ObjectRef::steal(PyIter_Next(iterator.get()))) {
    if (cell != nullptr && !detail::instance_of(*cell, item.get())) {
      return std::unexpected(EngineError{EngineCastError(item, detail::class_or_none(*cell))});
    }
    items.push_back(std::move(item));
  }
  // PyIter_Next returns null both at the end and on failure; only a pending exception tells them
  // apart, and the items gathered so far are then discarded.
  if (PyErr_Occurred()) return raised_error();
  return items;
}

namespace {

// With a null cell the items are not tested, which suits only H = ObjectRef, since other handles
// are built unchecked. The sequence may arrive as a failure, which is passed on.
template <typename H>
EngineResult<std::vector<H>> as_handles(EngineClassCell* cell, EngineResult<ObjectRef> sequence) {
  if (!sequence) return std::unexpected(std::move(sequence.error()));
  auto items = detail::extract_items(*sequence, cell);
  if (!items) return std::unexpected(std::move(items.error()));
  std::vector<H> handles;
  handles.reserve(items->size());
  for (auto& item : *items) {
    if constexpr (std::is_same_v<H, ObjectRef>) {
      handles.push_back(std::move(item));
    } else {
      handles.push_back(H::unchecked(std::move(item)));
    }
  }
  return handles;
}

// The type of what collect() returns is not checked here; extract_items rejects a result that is
// no sequence.
EngineResult<ObjectRef> call_collect(PyObject* collection) {
  ObjectRef result = ObjectRef::steal(PyObject_CallMethod(collection, "collect", nullptr));
  if (!result) return raised_error();
  return result;
}

}  // namespace

EngineResult<ObjectRef> detail::call_list(PyObject* view) {
  // `list(view)`, without looking `list` up on every call.
  ObjectRef result = ObjectRef::steal(PySequence_List(view));
  if (!result) return raised_error();
  if (!PyList_Check(result.get())) return cast_failed(result, py_class(PyList_Type));
  return result;
}

#define PLOVIK_ENGINE_READERS
// Each of these macros defines one reader, the suffix picking the converter. A handle reader
// demands an instance of the class: both a missing attribute and an object of another class come
// back as an EngineError.
#define PLOVIK_ENGINE_READER_handle(fn, attribute_name, Class, snake) \
  EngineResult<Class> fn(PyObject* receiver) { return required<Class>(snake##_cell(), attribute(receiver, attribute_name)); }
// Here None gives an empty optional, but a missing attribute or an object of another class is
// still a failure.
#define PLOVIK_ENGINE_READER_optional(fn, attribute_name, Class, snake)               \
  EngineResult<std::optional<Class>> fn(PyObject* receiver) {                       \
    return optional<Class>(snake##_cell(), attribute(receiver, attribute_name));    \
  }
#define PLOVIK_ENGINE_READER_text(fn, attribute_name) \
  EngineResult<std::optional<std::string>> fn(PyObject* receiver) { return optional_text(attribute(receiver, attribute_name)); }
#define PLOVIK_ENGINE_READER_bool(fn, attribute_name) \
  EngineResult<bool> fn(PyObject* receiver) { return boolean(attribute(receiver, attribute_name)); }
#define PLOVIK_ENGINE_READER_int(fn, attribute_name) \
  EngineResult<std::int64_t> fn(PyObject* receiver) { return integer(attribute(receiver, attribute_name)); }
#define PLOVIK_ENGINE_READER_uuid(fn, attribute_name) \
  EngineResult<Uuid> fn(PyObject* receiver) { return uuid(attribute(receiver, attribute_name)); }
#define PLOVIK_ENGINE_READER_kind(fn, attribute_name)                  \
  EngineResult<mirrors::RequirementConstraintKind> fn(PyObject* receiver) { \
    return kind(attribute(receiver, attribute_name));                \
  }
#include "plovik/api/engine_classes.inc"

// Assigns through the normal attribute protocol, so a setter on the Python side can refuse with an
// exception, which is returned to the caller.
EngineResult<void> set_is_end(PyObject* feature) {
  if (PyObject_SetAttrString(feature, "is_end", Py_True) != 0) return raised_error();
  return {};
}

// Calls __str__ as an ordinary method, then leaves the conversion of whatever it returns to
// text_value.
EngineResult<std::string> py_str(PyObject* object) {
  ObjectRef text = ObjectRef::steal(PyObject_CallMethod(object, "__str__", nullptr));
  if (!text) return raised_error();
  return text_value(text);
}

// The collect_ functions call the collection's own collect() and test the items against one class.
// An exception from collect() and an item of the wrong class both end up in the returned error.
EngineResult<std::vector<Documentation>> collect_documentation(PyObject* collection) {
  return as_handles<Documentation>(&documentation_cell(), call_collect(collection));
}
EngineResult<std::vector<ElementFilterMembership>> collect_element_filter_memberships(PyObject* collection) {
  return as_handles<ElementFilterMembership>(&element_filter_membership_cell(), call_collect(collection));
}
EngineResult<std::vector<Usage>> collect_usages(PyObject* collection) {
  return as_handles<Usage>(&usage_cell(), call_collect(collection));
}
EngineResult<std::vector<Feature>> collect_features(PyObject* collection) {
  return as_handles<Feature>(&feature_cell(), call_collect(collection));
}
// get_features yields the collection object only; the features come out when collect() is called
// on it, so either step can fail.
EngineResult<std::vector<Feature>> features_of(const ObjectRef& element) {
  auto features = get_features(element.get());
  if (!features) return passed(features);
  return collect_features(features->get());
}
EngineResult<std::vector<Element>> collect_elements(PyObject* collection) {
  return as_handles<Element>(&element_cell(), call_collect(collection));
}
EngineResult<std::vector<Expression>> collect_expressions(PyObject* collection) {
  return as_handles<Expression>(&expression_cell(), call_collect(collection));
}

// The caller chooses the class to test for, or passes null to accept items of whatever type. The
// items stay plain references, not typed handles.
EngineResult<std::vector<ObjectRef>> collect_objects(PyObject* collection, EngineClassCell* cell) {
  return as_handles<ObjectRef>(cell, call_collect(collection));
}

// The list_ functions copy the view into a Python list instead of calling collect(), so the view
// need only be iterable.
EngineResult<std::vector<Diagnostic>> list_diagnostics(PyObject* view) {
  return as_handles<Diagnostic>(&diagnostic_cell(), detail::call_list(view));
}
EngineResult<std::vector<Type>> list_types(PyObject* view) { return as_handles<Type>(&type_cell(), detail::call_list(view)); }
EngineResult<std::vector<Element>> list_elements(PyObject* view) {
  return as_handles<Element>(&element_cell(), detail::call_list(view));
}
// The null cell turns the class test off, so callers must check an item before treating it as a
// particular class.
EngineResult<std::vector<ObjectRef>> list_objects(PyObject* view) { return as_handles<ObjectRef>(nullptr, detail::call_list(view)); }

}  // namespace plovik::api
