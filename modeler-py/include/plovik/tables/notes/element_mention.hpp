// How a note mentions an element: its label, qualified name and Python
// class name, and the class texts the notes print.
#pragma once

#include <Python.h>

#include <string>

#include "plovik/api/engine_classes.hpp"
#include "plovik/tables/orderings.hpp"

namespace plovik::tables {

// The element's name (else the last segment of its qualified name), its
// qualified name text and its Python class name.
api::EngineResult<ElementMention> element_mention(const api::ObjectRef& element);

// The name of the object's Python type, "Element" when it cannot be read.
std::string python_class_name(api::BorrowedRef object);

// The `str` of the object's Python type, as "<class 'int'>".
std::string python_type_text(api::BorrowedRef object);

}  // namespace plovik::tables
