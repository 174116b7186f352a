// The kinds of view a user declares with the view library.
#pragma once

#include <cstdint>
#include <string_view>

namespace plovik::tables {

// The kinds of view, numbered as Python sees them.
enum class ViewType : std::uint8_t { Table = 0, Matrix = 1, EditableMatrix = 2, HierarchicalTable = 3, General = 4 };

// The kind in words, for messages: "table view", "matrix view", "editable
// matrix view", "hierarchical table view", "general view".
std::string_view view_type_words(ViewType type);

}  // namespace plovik::tables
