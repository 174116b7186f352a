// Small classifiers shared by the table and matrix code: the document tier
// of an element, the traceability kind of a usage, the mention of an element
// in a note, the owning types of a feature, and the namespace the probes of
// allowed cell types are built in.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "plovik/api/engine_classes.hpp"
#include "plovik/tables/orderings.hpp"
#include "plovik/tables/tables_error.hpp"

namespace plovik::tables {

// Whether the element's document is one of the project's own.
api::EngineResult<bool> is_project_element(const api::ObjectRef& element);

enum class MatrixCellKind : std::uint8_t { Allocation, Connection, Other };
// Allocation is asked first: an allocation usage is never a Connection.
api::EngineResult<MatrixCellKind> matrix_cell_kind(const api::ObjectRef& element);

// The element's name (else the last segment of its qualified name), its
// qualified name text and its Python class name.
api::EngineResult<ElementMention> element_mention(const api::ObjectRef& element);

// The name of the object's Python type, "Element" when it cannot be read.
std::string python_class_name(PyObject* object);

// The `str` of the object's Python type, as "<class 'int'>".
std::string python_type_text(PyObject* object);

// The id texts of the owning types of a feature, nearest first, each once;
// empty for anything that is not a feature.
api::EngineResult<std::vector<std::string>> weak_end_ids(const api::ObjectRef& object);

// The package whose declared name is the virtual test namespace's name;
// absent when the model has none.
TablesResult<std::optional<api::Namespace>> find_virtual_test_namespace(const api::Model& model);

}  // namespace plovik::tables
