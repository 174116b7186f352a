// A record's debug form from its variant name and its fields, each given as
// its name and its debug form (all names empty for positional fields). On
// one line, `Name { a: 1, b: "x" }` or `Name(1, "x")`, for nesting inside
// other debug forms; laid out, one field per line, indented four blanks,
// each followed by a comma, for a diagnostic that shows the whole error:
//   Name {
//       a: 1,
//       b: "x",
//   }
// A field's form that spans lines keeps its own layout, indented as a whole.
// Field forms are built with the helpers of text.hpp (`debug_quote`, ...).
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestro {

struct DebugRecord {
  std::string_view name;
  std::vector<std::pair<std::string_view, std::string>> fields;

  std::string line() const;
  std::string laid_out() const;
};

}  // namespace kestro
