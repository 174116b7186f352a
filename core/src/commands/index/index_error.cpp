/*
 * Renders the optional suggestion of an index error, for users and for debugging.
 */
#include "kestro/commands/index/index_error.hpp"

#include <fmt/format.h>

#include "kestro/utils/text.hpp"

namespace kestro::commands {

// No suggestion gives an empty string, so the result can be appended to a message unconditionally.
std::string IndexError::note_after(const std::optional<std::string>& suggestion) {
  if (!suggestion) return {};
  return "\n\nnote: " + *suggestion;
}

std::string IndexError::debug_with_note(const Error& err, const std::optional<std::string>& suggestion) {
  // Doubled braces print as single ones.
  return fmt::format("IndexError {{ suggestion: {}, inner: {} }}", debug_option(suggestion), err.debug());
}

}  // namespace kestro::commands

// The error sums of index_error.hpp, compiled here once.
template class kestro::ErrorSum<kestro::commands::IndexError, kestro::commands::IndexVariants>;
