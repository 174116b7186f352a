// Small helpers of the tables code over the engine wrappers: the engine's
// own cast to a class without a generated cast, named members as namespaces, and the library packages of a model.
#pragma once

#include <Python.h>

#include <initializer_list>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "plovik/api/engine_classes.hpp"
#include "plovik/api/python_objects.hpp"

namespace plovik::tables {

using api::passed;

// The engine's `try_cast` of `object` to the class of `cell`: absent when it
// gives None, a cast error when it gives something of another class.
template <typename H>
api::EngineResult<std::optional<H>> engine_try_cast(api::EngineClassCell& cell, api::BorrowedRef object) {
  return api::detail::as_optional_handle<H>(api::detail::try_cast(cell, object.get()));
}

inline api::EngineResult<std::optional<api::InvocationExpression>> try_cast_invocation_expression(api::BorrowedRef object) {
  return engine_try_cast<api::InvocationExpression>(api::invocation_expression_cell(), object.get());
}

// The member `name` of `ns` cast to a namespace; absent when there is no such
// member or it is not a namespace.
api::EngineResult<std::optional<api::Namespace>> member_as_namespace(api::BorrowedRef ns, std::string_view name);

// The model's packages whose qualified-name text is one of `names`, in the
// order of `names`: a later package of the same name replaces an earlier one,
// and the scan stops once every name is held.
api::EngineResult<std::vector<std::optional<api::Package>>> find_packages(const api::Model& model,
                                                                          std::initializer_list<std::string_view> names);


// The referent of a feature reference expression; absent for another
// expression or a reference without referent. The engine may name any
// element there (a definition, say), not only a feature.
api::EngineResult<std::optional<api::Element>> referent_of(api::BorrowedRef expression);

// A new element of the engine class `class_name` (looked up in the engine
// module `engine`), appended to `owner`'s body with an owning membership.
api::EngineResult<api::ObjectRef> append_engine_element(const api::ObjectRef& engine, const api::Namespace& owner,
                                                        std::string_view class_name);

// The elements of a namespace's body (`children`, `elements`), in order.
api::EngineResult<std::vector<api::Element>> owned_members(api::BorrowedRef ns);

// The text of the URL of an element's document.
api::EngineResult<std::string> url_text_of(api::BorrowedRef element);

}  // namespace plovik::tables
