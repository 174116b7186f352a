// What an attribute's typing says about editing its value: the scalar kinds
// of its explicit typings, the input kind of a single value, and whether the
// current values of a multi-valued attribute can be edited. Every operation
// only reads the model; an engine error ends it and is handed back.
#pragma once

#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "plovik/api/engine_classes.hpp"

namespace plovik::tables {

enum class ScalarKind : std::uint8_t { Enumeration, String, Integer, Real, Boolean };
enum class ValueInputKind : std::uint8_t { Text, Integer, Real, Boolean, Untyped };
enum class MultiValueConformance : std::uint8_t { UnsupportedType, NonConforming, Conforming };
enum class NumericKind : std::uint8_t { Integer, Real };

// The scalar kind and numeric kind of a typing target named exactly by one of
// the scalar value types; absent for any other name.
struct ScalarTypeName {
  ScalarKind kind;
  std::optional<NumericKind> numeric;
};
std::optional<ScalarTypeName> scalar_type_name(std::string_view qualified_name);

// The elements one walk over a feature's heritage has entered, by element id
// text. A walk expands at most `kLimit` distinct elements.
class TypeWalk {
 public:
  static constexpr std::size_t kLimit = 4096;
  // Enters the element: false when it was entered before or the walk is
  // full, and the element must then not be expanded.
  api::EngineResult<bool> enter(api::BorrowedRef element);
  std::size_t size() const { return entered_.size(); }

 private:
  std::unordered_set<std::string> entered_;
};

// Visits the general types of a feature's heritage whose documents are not
// the standard library's, in order, until `visit` answers true; answers
// whether it did.
api::EngineResult<bool> visit_non_library_generals(
    api::BorrowedRef feature, const std::function<api::EngineResult<bool>(const api::ObjectRef&)>& visit);

api::EngineResult<bool> is_boolean_feature(api::BorrowedRef feature);
api::EngineResult<bool> has_explicit_typing(api::BorrowedRef feature, TypeWalk& walk);
api::EngineResult<std::optional<NumericKind>> numeric_kind_from_typing(api::BorrowedRef feature, TypeWalk& walk);
// Never `Boolean`: the caller sets that itself for a Boolean feature.
api::EngineResult<ValueInputKind> numeric_value_kind(api::BorrowedRef feature);
// Appends the enumeration definitions among the feature's general types
// outside the standard library, following general features.
api::EngineResult<void> collect_enumeration_types(api::BorrowedRef feature, TypeWalk& walk,
                                                  std::vector<api::EnumerationDefinition>& found);
api::EngineResult<void> collect_scalar_kinds(api::BorrowedRef feature, TypeWalk& walk, std::set<ScalarKind>& kinds);
api::EngineResult<bool> values_are_enumeration_literals(api::BorrowedRef feature, std::span<const api::ObjectRef> values);
// The verdict on the value the engine evaluated for the feature.
api::EngineResult<MultiValueConformance> multi_value_conformance(api::BorrowedRef feature, api::BorrowedRef value);
bool all_integer_values(std::span<const api::ObjectRef> values);
bool all_numeric_values(std::span<const api::ObjectRef> values);

}  // namespace plovik::tables
