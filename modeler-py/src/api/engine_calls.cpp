/*
 * Calls the engine's Python objects through the CPython C API and turns what comes back into typed
 * handles, plain C++ values or an `EngineError`. Mutations of a model go through `append_owned` or
 * a direct `append` call, and `appended` then splits the returned pair and casts both halves.
 * Evaluations call the compiler either as a method with keywords or as a small compiled expression
 * run by `run_snippet`, then split a (value, report) pair with `pair_items`. A failing step ends
 * its function at once with that step's error. The code objects of the snippets are kept between
 * calls, and callers must hold the GIL throughout.
 */
#include "plovik/api/engine_calls.hpp"

#include <utility>

#include "plovik/api/engine_enums.hpp"
#include "plovik/api/engine_readers.hpp"
#include "plovik/api/python_objects.hpp"

namespace plovik::api {

namespace {

// Wraps a specific error, such as a cast error, in the general `EngineError`, so that cast
// failures and raised Python exceptions leave these functions by the same result type.
template <typename E>
std::unexpected<EngineError> failed(E error) {
  return std::unexpected(EngineError{std::move(error)});
}

// `receiver.<method>(argument, **keywords)`.
EngineResult<ObjectRef> call_with_keywords(PyObject* receiver, const char* method, PyObject* argument,
                                           PyObject* keywords) {
  // The bound method and the argument tuple are owned by local results, so both are released on
  // every return path. `keywords` stays the caller's, and PyObject_Call accepts null there for a
  // call without keywords.
  auto bound = returned_object(PyObject_GetAttrString(receiver, method));
  if (!bound) return bound;
  auto args = returned_object(PyTuple_Pack(1, argument));
  if (!args) return args;
  return returned_object(PyObject_Call(bound->get(), args->get(), keywords));
}


EngineResult<CompilationReport> report_of(const ObjectRef& item) {
  auto report = extract_compilation_report(item);
  if (!report) return failed(std::move(report.error()));
  return std::move(*report);
}

// Text is strict and accepts only a `str` or a subclass of it. Real and Integer follow Python's
// own number conversions: an int 3 read as Real gives 3.0 and True read as Integer gives 1, while
// a float read as Integer raises a TypeError.
EngineResult<EvaluatedValue> convert(const ObjectRef& item, ValueShape shape) {
  switch (shape) {
    case ValueShape::Object:
      return EvaluatedValue(item);
    case ValueShape::Text: {
      if (!PyUnicode_Check(item.get())) {
        return failed(EngineCastError(item, ObjectRef::borrow(reinterpret_cast<PyObject*>(&PyUnicode_Type))));
      }
      // The UTF-8 buffer belongs to the Python string, so it is copied before returning. Passing
      // the size keeps embedded NUL characters, and a string with a lone surrogate has no UTF-8
      // form and ends as the raised error.
      Py_ssize_t size = 0;
      const char* utf8 = PyUnicode_AsUTF8AndSize(item.get(), &size);
      if (utf8 == nullptr) return raised_error();
      return EvaluatedValue(std::string(utf8, static_cast<std::size_t>(size)));
    }
    case ValueShape::Real: {
      double real = PyFloat_AsDouble(item.get());
      // -1.0 is both a legal value and the failure mark of PyFloat_AsDouble, so only a pending
      // exception tells them apart; an expression that evaluates to -1.0 is returned as a value.
      if (real == -1.0 && PyErr_Occurred()) return raised_error();
      return EvaluatedValue(real);
    }
    case ValueShape::Integer: {
      long long integer = PyLong_AsLongLong(item.get());
      // The same double meaning applies to -1 here. An integer outside the signed 64-bit range,
      // such as 2**63, raises an OverflowError instead of wrapping.
      if (integer == -1 && PyErr_Occurred()) return raised_error();
      return EvaluatedValue(static_cast<std::int64_t>(integer));
    }
  }
  // Reached when `shape` matches none of the cases; the object is then handed on unconverted, as
  // for Object.
  return EvaluatedValue(item);
}

// The code object of a snippet, compiled on its first use and kept for the
// process (a table evaluates one per cell). Snippets are string literals,
// known by their address; the caller holds the GIL.
EngineResult<ObjectRef> compiled_snippet(const char* snippet) {
  // Slots fill from the front, so the first empty one proves the snippet is not cached yet. For
  // example, the first call with `this.evaluate(expression)` takes slot 0, a later filter snippet
  // skips slot 0 and takes slot 1, and repeats stop at their own slot.
  static std::pair<const char*, PyObject*> cache[4] = {};
  for (auto& [text, code] : cache) {
    if (text == snippet) return ObjectRef::borrow(code);
    if (text != nullptr) continue;
    auto compiled = returned_object(Py_CompileString(snippet, "<string>", Py_eval_input));
    if (!compiled) return compiled;
    // The slot is written only after a successful compile, so a failed one leaves it empty and the
    // next call tries again. `release` gives the reference to the cache, which never drops it;
    // callers get a borrowed view of the same code object.
    text = snippet;
    code = compiled->release();
    return ObjectRef::borrow(code);
  }
  // With the four slots taken by other snippets, a further one still works but is compiled on each
  // call.
  return returned_object(Py_CompileString(snippet, "<string>", Py_eval_input));
}

// Evaluates `snippet` (one expression) with `__main__`'s globals and `locals`.
EngineResult<ObjectRef> run_snippet(const char* snippet, PyObject* locals) {
  auto code = compiled_snippet(snippet);
  if (!code) return code;
  // PyImport_AddModule and PyModule_GetDict both return borrowed references, which is why the
  // module pointer is not released and the dictionary is wrapped with `borrow`.
  PyObject* main = PyImport_AddModule("__main__");
  if (main == nullptr) return raised_error();
  ObjectRef globals = ObjectRef::borrow(PyModule_GetDict(main));
  if (!PyDict_Check(globals.get())) {
    return failed(EngineCastError(globals, ObjectRef::borrow(reinterpret_cast<PyObject*>(&PyDict_Type))));
  }
  // Builtins are added only when missing, so an entry that a script has put into `__main__` stays.
  // The snippet's own names are found in `locals` first, so equally named globals of `__main__` do
  // not get in the way.
  if (PyDict_GetItemString(globals.get(), "__builtins__") == nullptr && PyDict_SetItemString(globals.get(), "__builtins__", PyEval_GetBuiltins()) != 0) {
    return raised_error();
  }
  return returned_object(PyEval_EvalCode(code->get(), globals.get(), locals));
}

// `H`, `node_class` and `cell` must stand for the same engine class: the items are extracted
// against `cell`, and the handles are then built with `H::unchecked`, which relies on that.
// Subtypes are asked for explicitly, so the list can hold instances of derived classes too.
template <typename H>
EngineResult<std::vector<H>> list_nodes(PyObject* model, ObjectRef node_class, EngineClassCell& cell) {
  auto keywords = returned_object(PyDict_New());
  if (!keywords) return std::unexpected(std::move(keywords.error()));
  if (PyDict_SetItemString(keywords->get(), "include_subtypes", Py_True) != 0) return raised_error();
  auto nodes = model_nodes(model, std::move(node_class), keywords->get());
  if (!nodes) return std::unexpected(std::move(nodes.error()));
  auto listed = detail::call_list(nodes->get());
  if (!listed) return std::unexpected(std::move(listed.error()));
  auto items = detail::extract_items(*listed, &cell);
  if (!items) return std::unexpected(std::move(items.error()));
  std::vector<H> handles;
  handles.reserve(items->size());
  for (auto& item : *items) handles.push_back(H::unchecked(std::move(item)));
  return handles;
}

// Takes the result of the append call itself, so a failed call passes straight through and the
// callers need no check of their own. The engine's pair has the relationship first and the element
// second, and the two extractors must be given in that order.
template <typename R, typename E>
EngineResult<Appended<R, E>> appended(EngineResult<ObjectRef> result,
                                      CastResult<R> (*relationship)(const ObjectRef&),
                                      CastResult<E> (*element)(const ObjectRef&)) {
  if (!result) return std::unexpected(std::move(result.error()));
  auto items = pair_items(*result);
  if (!items) return std::unexpected(std::move(items.error()));
  auto first = relationship(items->first);
  if (!first) return failed(std::move(first.error()));
  auto second = element(items->second);
  if (!second) return failed(std::move(second.error()));
  return Appended<R, E>{std::move(*first), std::move(*second)};
}

}  // namespace

// A value that is no tuple is a cast error, while a tuple of the wrong size is a ValueError: three
// items give "expected tuple of length 2, but got tuple of length 3". Lists are refused even with
// two items.
EngineResult<std::pair<ObjectRef, ObjectRef>> pair_items(const ObjectRef& value) {
  if (!PyTuple_Check(value.get())) {
    return failed(EngineCastError(value, ObjectRef::borrow(reinterpret_cast<PyObject*>(&PyTuple_Type))));
  }
  Py_ssize_t length = PyTuple_GET_SIZE(value.get());
  if (length != 2) {
    PyErr_Format(PyExc_ValueError, "expected tuple of length %d, but got tuple of length %zd", 2, length);
    return raised_error();
  }
  return std::pair(ObjectRef::borrow(PyTuple_GET_ITEM(value.get(), 0)), ObjectRef::borrow(PyTuple_GET_ITEM(value.get(), 1)));
}

// Passes classes, not instances: the engine is told which relationship and which element to make,
// and answers with the pair it made.
EngineResult<ObjectRef> append_owned(PyObject* body, ObjectRef relationship_class, ObjectRef element_class) {
  return returned_object(PyObject_CallMethod(body, "append", "OO", relationship_class.get(), element_class.get()));
}

// The relationship class sent to the engine and the extractor for the first item must agree, here
// and in the functions below; changing one alone turns a successful append into a cast error.
EngineResult<Appended<OwningMembership, ConnectionUsage>> append_connection_usage(PyObject* body) {
  return appended(append_owned(body, owning_membership_type(), connection_usage_type()), &extract_owning_membership,
                  &extract_connection_usage);
}

EngineResult<Appended<OwningMembership, MetadataUsage>> append_metadata_usage(PyObject* body) {
  return appended(append_owned(body, owning_membership_type(), metadata_usage_type()), &extract_owning_membership,
                  &extract_metadata_usage);
}

EngineResult<Appended<OwningMembership, PartDefinition>> append_part_definition(PyObject* body) {
  return appended(append_owned(body, owning_membership_type(), part_definition_type()), &extract_owning_membership,
                  &extract_part_definition);
}

// Usages of this kind are owned through a feature membership, unlike the connection, metadata and
// definition appends above, which use an owning membership.
EngineResult<Appended<FeatureMembership, PartUsage>> append_part_usage(PyObject* body) {
  return appended(append_owned(body, feature_membership_type(), part_usage_type()), &extract_feature_membership,
                  &extract_part_usage);
}

EngineResult<Appended<FeatureMembership, RequirementUsage>> append_requirement_usage(PyObject* body) {
  return appended(append_owned(body, feature_membership_type(), requirement_usage_type()),
                  &extract_feature_membership, &extract_requirement_usage);
}

EngineResult<Appended<FeatureMembership, Usage>> append_usage(PyObject* body) {
  return appended(append_owned(body, feature_membership_type(), usage_type()), &extract_feature_membership,
                  &extract_usage);
}

// The second item is read as a MetadataDefinition, which narrows this helper to typing by metadata
// definitions; another kind of element there ends in a cast error.
EngineResult<Appended<FeatureTyping, MetadataDefinition>> append_feature_typing(PyObject* heritage, ObjectRef target) {
  auto regular = mirrors::name_id_to_py(mirrors::NameID::Regular);
  if (!regular) return failed(std::move(regular.error()));
  ObjectRef typing = feature_typing_type();
  return appended(
      returned_object(PyObject_CallMethod(heritage, "append", "OOO", typing.get(), target.get(), regular->get())),
      &extract_feature_typing, &extract_metadata_definition);
}

// Refers to an existing feature by its regular name, and so passes a name kind as third argument;
// `append_reference_chain` calls a different engine method that takes none.
EngineResult<Appended<ReferenceSubsetting, Feature>> append_reference_subsetting(PyObject* heritage, ObjectRef target) {
  auto regular = mirrors::name_id_to_py(mirrors::NameID::Regular);
  if (!regular) return failed(std::move(regular.error()));
  ObjectRef subsetting = reference_subsetting_type();
  return appended(
      returned_object(PyObject_CallMethod(heritage, "append", "OOO", subsetting.get(), target.get(), regular->get())),
      &extract_reference_subsetting, &extract_feature);
}

EngineResult<Appended<ReferenceSubsetting, Feature>> append_reference_chain(PyObject* heritage, ObjectRef chain) {
  ObjectRef subsetting = reference_subsetting_type();
  return appended(returned_object(PyObject_CallMethod(heritage, "append_chain", "OO", subsetting.get(), chain.get())),
                  &extract_reference_subsetting, &extract_feature);
}

// The null format makes this a call without arguments, so the classes of the new membership and
// feature are the engine's choice and are checked only by the extractors.
EngineResult<Appended<EndFeatureMembership, Feature>> append_end_feature(PyObject* ends) {
  return appended(returned_object(PyObject_CallMethod(ends, "append", nullptr)), &extract_end_feature_membership,
                  &extract_feature);
}

// The answer must be a real bool: None or an int is a cast error, not a truth value. Since True
// and False are single objects, comparing with Py_True by identity is then enough.
EngineResult<bool> remove_element(PyObject* body, ObjectRef element) {
  auto answer = returned_object(PyObject_CallMethod(body, "remove_element", "O", element.get()));
  if (!answer) return std::unexpected(std::move(answer.error()));
  if (!PyBool_Check(answer->get())) {
    return failed(EngineCastError(*answer, ObjectRef::borrow(reinterpret_cast<PyObject*>(&PyBool_Type))));
  }
  return answer->get() == Py_True;
}

// The `L` in the format reads a C `long long`, so `index` is cast to exactly that type; a mismatch
// in a variadic call would be undefined behaviour.
EngineResult<DocumentSegment> document_segment_from_node_field(ObjectRef node, const std::string& field,
                                                               std::int64_t index) {
  auto core = returned_object(PyImport_ImportModule("_plovik.core"));
  if (!core) return std::unexpected(std::move(core.error()));
  auto cls = returned_object(PyObject_GetAttrString(core->get(), "DocumentSegment"));
  if (!cls) return std::unexpected(std::move(cls.error()));
  auto field_text = returned_object(PyUnicode_FromStringAndSize(field.data(), static_cast<Py_ssize_t>(field.size())));
  if (!field_text) return std::unexpected(std::move(field_text.error()));
  auto segment = returned_object(PyObject_CallMethod(cls->get(), "from_node_field", "OOL", node.get(),
                                                     field_text->get(), static_cast<long long>(index)));
  if (!segment) return std::unexpected(std::move(segment.error()));
  auto handle = extract_document_segment(*segment);
  if (!handle) return failed(std::move(handle.error()));
  return std::move(*handle);
}

// Tries strict UTF-8 first, then the interpreter's filesystem decoding for names that are not
// valid UTF-8. On a Linux system with UTF-8 as filesystem encoding, a lone byte 0xE9 fails the
// first step and becomes the surrogate U+DCE9 in the second, which Python turns back into the same
// byte when it opens the file.
EngineResult<ObjectRef> new_pathlib_path(const std::string& path) {
  static constinit EngineClassCell path_cell("pathlib", "Path");
  auto cls = path_cell.fill();
  if (!cls) return failed(std::move(cls.error()));
  auto text = returned_object(PyUnicode_DecodeUTF8(path.data(), static_cast<Py_ssize_t>(path.size()), nullptr));
  if (!text) {
    // The decoding error must be cleared before the second attempt, because Python calls may not
    // be started with an exception pending.
    drop_raised();
    text = returned_object(PyUnicode_DecodeFSDefaultAndSize(path.data(), static_cast<Py_ssize_t>(path.size())));
    if (!text) return text;
  }
  return returned_object(PyObject_CallOneArg(*cls, text->get()));
}

EngineResult<std::vector<ViewUsage>> list_view_usages(PyObject* model) {
  return list_nodes<ViewUsage>(model, view_usage_type(), view_usage_cell());
}
EngineResult<std::vector<Package>> list_packages(PyObject* model) {
  return list_nodes<Package>(model, package_type(), package_cell());
}

EngineResult<ObjectRef> model_nodes(PyObject* model, ObjectRef node_class, PyObject* keywords) {
  return call_with_keywords(model, "nodes", node_class.get(), keywords);
}

// Returns the value as the engine's object, without conversion, and passes the standard library
// along; `evaluate_expression` converts to a shape and passes no library.
EngineResult<Evaluation<ObjectRef>> compiler_evaluate(PyObject* compiler, PyObject* expression, PyObject* stdlib) {
  auto keywords = returned_object(PyDict_New());
  if (!keywords) return std::unexpected(std::move(keywords.error()));
  if (PyDict_SetItemString(keywords->get(), "stdlib", stdlib) != 0 ||
      PyDict_SetItemString(keywords->get(), "experimental_quantities", Py_True) != 0) {
    return raised_error();
  }
  auto result = call_with_keywords(compiler, "evaluate", expression, keywords->get());
  if (!result) return std::unexpected(std::move(result.error()));
  auto items = pair_items(*result);
  if (!items) return std::unexpected(std::move(items.error()));
  auto report = report_of(items->second);
  if (!report) return std::unexpected(std::move(report.error()));
  std::optional<ObjectRef> value;
  // Only None means "no value". False, 0 and an empty string stay present, so callers must test
  // the optional and not the truth of the object.
  if (items->first.get() != Py_None) value = std::move(items->first);
  return Evaluation<ObjectRef>{std::move(value), std::move(*report)};
}

// The value is converted before the report is read, so a value of the wrong shape ends the call
// with the cast error and its report is not returned. With Text asked for, a result of 5 fails
// this way, while None gives an absent value together with its report.
EngineResult<Evaluation<EvaluatedValue>> evaluate_expression(PyObject* compiler, PyObject* expression,
                                                             ValueShape shape) {
  auto locals = returned_object(PyDict_New());
  if (!locals) return std::unexpected(std::move(locals.error()));
  if (PyDict_SetItemString(locals->get(), "this", compiler) != 0 ||
      PyDict_SetItemString(locals->get(), "expression", expression) != 0) {
    return raised_error();
  }
  auto result = run_snippet("this.evaluate(expression)", locals->get());
  if (!result) return std::unexpected(std::move(result.error()));
  auto items = pair_items(*result);
  if (!items) return std::unexpected(std::move(items.error()));
  std::optional<EvaluatedValue> value;
  if (items->first.get() != Py_None) {
    auto converted = convert(items->first, shape);
    if (!converted) return std::unexpected(std::move(converted.error()));
    value = std::move(*converted);
  }
  auto report = report_of(items->second);
  if (!report) return std::unexpected(std::move(report.error()));
  return Evaluation<EvaluatedValue>{std::move(value), std::move(*report)};
}

// The keys put into `locals` are the names used in the snippet, so renaming one means changing
// both. The first item must be a bool, so a filter that gives None is an error here and does not
// count as false.
EngineResult<FilterResult> evaluate_filter_expression(PyObject* compiler, PyObject* target, PyObject* filter,
                                                      PyObject* stdlib) {
  auto locals = returned_object(PyDict_New());
  if (!locals) return std::unexpected(std::move(locals.error()));
  if (PyDict_SetItemString(locals->get(), "this", compiler) != 0 ||
      PyDict_SetItemString(locals->get(), "target", target) != 0 ||
      PyDict_SetItemString(locals->get(), "filter", filter) != 0 ||
      PyDict_SetItemString(locals->get(), "stdlib", stdlib) != 0) {
    return raised_error();
  }
  auto result = run_snippet("this.evaluate_filter(target, filter, stdlib)", locals->get());
  if (!result) return std::unexpected(std::move(result.error()));
  auto items = pair_items(*result);
  if (!items) return std::unexpected(std::move(items.error()));
  if (!PyBool_Check(items->first.get())) {
    return failed(EngineCastError(items->first, ObjectRef::borrow(reinterpret_cast<PyObject*>(&PyBool_Type))));
  }
  auto report = report_of(items->second);
  if (!report) return std::unexpected(std::move(report.error()));
  return FilterResult{items->first.get() == Py_True, std::move(*report)};
}

// Changes the caller's dictionary in place, for use with a call such as
// `compiler_evaluate_feature`; the dictionary takes its own reference to `scope`.
EngineResult<void> set_scope_argument(PyObject* keywords, PyObject* scope) {
  if (PyDict_SetItemString(keywords, "scope", scope) != 0) return raised_error();
  return {};
}

EngineResult<ObjectRef> compiler_evaluate_feature(PyObject* compiler, PyObject* expression, PyObject* keywords) {
  return call_with_keywords(compiler, "evaluate_feature", expression, keywords);
}

// Returns the engine's answer untouched, None included; `get_member_element` is the form that
// reads None as absent.
EngineResult<ObjectRef> get_member(PyObject* ns, const std::string& name) {
  auto text = returned_object(PyUnicode_FromStringAndSize(name.data(), static_cast<Py_ssize_t>(name.size())));
  if (!text) return text;
  auto method = returned_object(PyUnicode_FromString("get_member"));
  if (!method) return method;
  return returned_object(PyObject_CallMethodOneArg(ns, method->get(), text->get()));
}

// Separates three outcomes: None gives an empty optional, an element gives its handle, and any
// other object is a cast error.
EngineResult<std::optional<Element>> get_member_element(PyObject* ns, const std::string& name) {
  auto member = get_member(ns, name);
  if (!member) return std::unexpected(std::move(member.error()));
  if (member->get() == Py_None) return std::optional<Element>();
  auto element = extract_element(*member);
  if (!element) return failed(std::move(element.error()));
  return std::optional<Element>(std::move(*element));
}

// Makes a new compiler on each call, so nothing is shared between callers. The `ii` format needs
// both numbers to be plain C ints.
EngineResult<Compiler> new_compiler() {
  ObjectRef cls = compiler_type();
  auto compiler = returned_object(PyObject_CallFunction(cls.get(), "ii", 100000, 1000));
  if (!compiler) return std::unexpected(std::move(compiler.error()));
  auto handle = extract_compiler(*compiler);
  if (!handle) return failed(std::move(handle.error()));
  return std::move(*handle);
}

}  // namespace plovik::api
