// The ten module functions of `_plovik_ext`: stateless, over plain values or
// a model the caller has already loaded.
#pragma once

#include <Python.h>

#include <span>

namespace plovik::ext {

// The functions' definitions, in the order the module adds them.
std::span<PyMethodDef* const> module_functions();

}  // namespace plovik::ext
