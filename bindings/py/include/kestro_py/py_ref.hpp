// The bindings' name for the one owned reference to a Python object
// (kestro_py/object_ref.hpp): the one place where reference counts are taken
// and dropped.
#pragma once

#include "kestro_py/namespace.hpp"
#include "kestro_py/object_ref.hpp"

namespace kestro::py {

using PyRef = ObjectRef;

inline PyRef none() { return PyRef::borrow(Py_None); }
inline PyRef py_bool(bool value) { return PyRef::borrow(value ? Py_True : Py_False); }

}  // namespace kestro::py
