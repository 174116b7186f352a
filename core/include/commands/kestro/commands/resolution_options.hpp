// How usages are resolved, as the command line's options and the Python
// `resolution` record give it: a plain record, apart from the run it ends
// up in, so the front ends' own records name it without the run's weight.
#pragma once

#include "kestro/commands/namespace.hpp"

#include <string>
#include <vector>

namespace kestro::commands {

struct ResolutionOptions {
  std::vector<std::string> index;
  std::vector<std::string> default_index;
  bool no_index = false;
  // Resolve the standard libraries like any project instead of answering
  // them from the built-in table.
  bool include_std = false;
  bool operator==(const ResolutionOptions&) const = default;
};

}  // namespace kestro::commands
