// The renderer a table view is drawn with: rows of the view's exposed
// elements, or the feature tree of its one exposed type. Chosen once, where a
// request names it, and handed down to the one renderer that draws it.
#pragma once

namespace plovik::tables {

enum class TableLayout { Flat, Hierarchical };

}  // namespace plovik::tables
