// Small model readers that the table, matrix and column code share: texts of
// a namespace's attributes, display names, the library tier of an element,
// the labels of filter messages, and the filter test of one temporary
// element. Every operation needs the calling thread to hold the GIL; none
// keeps state between calls.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "plovik/api/engine_classes.hpp"
#include "plovik/api/engine_enums.hpp"
#include "plovik/api/engine_readers.hpp"

namespace plovik::tables {

// The text of an attribute declared in a namespace: the first attribute usage
// of that name among the namespace's owned members (its `children`), else
// among its `features`. The attribute's value expression evaluated as text,
// or, when that gives no text and the value is an element, the element's
// name. Absent without such an attribute, without a value, or when the
// evaluation fails; other engine failures are returned.
api::EngineResult<std::optional<std::string>> read_text_member(const api::ObjectRef& element, const std::string& name);

// The text value of the member `name` of a column view, reached with
// `get_member` (so inherited members count): absent when the column is no
// namespace, has no such member, the member is no feature or has no value,
// or the evaluation fails or gives no text.
api::EngineResult<std::optional<std::string>> evaluate_member_text(const api::ObjectRef& column,
                                                                   const std::string& name);

// The name shown for an element: its declared name, else its declared short
// name, else its qualified name text; absent without any of them.
api::EngineResult<std::optional<std::string>> name_by_name_type(const api::ObjectRef& element);

// The tier of a document, and of the document an element belongs to.
api::EngineResult<api::mirrors::DocumentTier> tier_of_document(const api::Document& document);
api::EngineResult<api::mirrors::DocumentTier> document_tier_of(const api::ObjectRef& element);
// Whether the element's document is one of the project's own.
api::EngineResult<bool> is_project_element(const api::ObjectRef& element);

// Whether the element's document is of the standard-library tier.
api::EngineResult<bool> is_stdlib_element(const api::ObjectRef& element);
// Whether the element's document is a project or an external one.
api::EngineResult<bool> is_outside_stdlib(const api::ObjectRef& element);

// The text of a qualified name; absent when it cannot be had (the error is
// dropped).
std::optional<std::string> qualified_name_text(const api::ObjectRef& qualified_name);

inline constexpr std::string_view kUnknownViewLabel = "<unknown view>";
inline constexpr std::string_view kUnknownElementLabel = "<unknown element>";
inline std::string unknown_view_label() { return std::string(kUnknownViewLabel); }

// The qualified name text of an element for a message, `fallback` when it
// has none or it cannot be read.
std::string qualified_label(const api::ObjectRef& element, std::string_view fallback);

// An element's `element_id` as 36 hyphenated lower-case hexadecimal digits:
// the identity of an element across calls.
std::string element_id_text(const api::Uuid& id);
api::EngineResult<std::string> read_element_id_text(const api::ObjectRef& element);

}  // namespace plovik::tables
