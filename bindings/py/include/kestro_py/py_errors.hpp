// The exception classes the owning Python package registers, and the raise
// operations that turn the package manager's failures into instances of
// them. Until registration every such failure is a RuntimeError that says the
// classes are missing.
#pragma once

#include "kestro_py/namespace.hpp"

#include <Python.h>

#include <string>
#include <string_view>
#include <vector>

#include "kestro/commands/setup/error_class_kind.hpp"
#include "kestro/utils/error.hpp"
#include "kestro_py/py_exception.hpp"

namespace kestro::py {

// The registry's slots are the classes the commands sort failures into
// (commands::ErrorClass), in the order of `_register_errors`' keywords.

// The exception for a failure of `slot`: the registered class called with
// `message` as its one positional argument and the items of `kwargs` (a dict,
// or null) as keyword arguments, each of `hints` a note. Needs the GIL.
PyException registered_exception(commands::ErrorClass slot, std::string_view message, PyObject* kwargs = nullptr,
                                 const std::vector<std::string>& hints = {});
// The same with the message rendered from `error` and its causes, and the
// hints of the whole chain.
PyException registered_exception(commands::ErrorClass slot, const Error& error, PyObject* kwargs = nullptr);
// A built-in exception type (RuntimeError, ValueError, ...) with the message
// rendered from `error` and its causes. Needs the GIL.
PyException builtin_exception(PyObject* type, const Error& error);


// The raise operations the function bodies call. These three need the GIL.
inline PyException project_error(std::string_view message, PyObject* kwargs = nullptr,
                                 const std::vector<std::string>& hints = {}) {
  return registered_exception(commands::ErrorClass::Project, message, kwargs, hints);
}
inline PyException env_error(std::string_view message, PyObject* kwargs = nullptr) {
  return registered_exception(commands::ErrorClass::Env, message, kwargs);
}
// These take the GIL themselves, for work sections that released it; the
// caller raises the result once it holds the GIL again.
PyException resolution_error(std::string_view message);
PyException auth_error(std::string_view message);
PyException index_protocol_error(std::string_view message);

// The method definition of `_register_errors`.
PyMethodDef* register_errors_method();

}  // namespace kestro::py
