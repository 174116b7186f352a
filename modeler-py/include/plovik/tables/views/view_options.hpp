// The settings a grid view declares or inherits as attribute usages
// (`includeAbstractElements`, `globalFilter`, `columnOrder`, `maxRowHeight`,
// ...). Every value is the attribute's value expression as the engine's
// compiler evaluates it, so defaults, redefinitions and expressions behave
// as in the model. A reader looks at the view's `features` first, then at its
// `inherited_features`; engine failures while reading them are returned,
// evaluations that fail or give an unusable value are passed over.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plovik/api/engine_classes.hpp"
#include "plovik/tables/tables_error.hpp"

namespace plovik::tables {

// The row height of a view that sets none, or sets one outside the signed
// 32-bit range.
inline constexpr std::uint32_t kDefaultMaxRowHeight = 125;

// The first attribute usage named `name` whose value evaluates to a bool;
// false when there is none.
TablesResult<bool> read_bool_option(const api::ViewUsage& view, std::string_view name);

// The text of the first attribute usage named `name` that has one (see
// `feature_value_text`); absent when none has.
TablesResult<std::optional<std::string>> find_view_feature(const api::ViewUsage& view, std::string_view name);

// A feature's value as text: the value when it is a text, else the name of
// the enumeration literal (or other named object) it evaluates to; absent
// without a value expression or when neither gives a text.
TablesResult<std::optional<std::string>> feature_value_text(const api::ObjectRef& feature);

// The elements the view's `columnOrder` names: the first feature of that
// name (of whatever class) evaluated in its own scope, giving the elements of
// a list or tuple (other items skipped) or the one element; absent without
// such a feature or value, or for a value of any other kind.
TablesResult<std::optional<std::vector<api::ObjectRef>>> column_order_elements(const api::ViewUsage& view);

// The view's own `maxRowHeight` (inherited features are not searched): the
// first integer value, taken as its 32-bit pattern when it lies in the signed
// 32-bit range, else `kDefaultMaxRowHeight`; that default too without one.
TablesResult<std::uint32_t> read_max_row_height(const api::ViewUsage& view);

}  // namespace plovik::tables
