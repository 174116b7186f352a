// The notes that tell a client why a matrix or a tree-shaped table looks as
// it does.
#pragma once

#include <optional>
#include <vector>

#include "plovik/tables/orderings.hpp"
#include "plovik/tables/table_note.hpp"

namespace plovik::tables {

// The depth-limit note over the features left out below the feature tree's
// depth limit, naming the first in qualified-name order; none for an empty
// list.
std::optional<TableNote> depth_limit_note(std::vector<ElementMention> features);

}  // namespace plovik::tables
