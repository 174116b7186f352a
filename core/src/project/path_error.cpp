/*
 * Builds two renderings of each path failure, a readable sentence through text_of and a form
 * naming the variant with its quoted fields through debug_of, for the error sums instantiated at
 * the end.
 */
#include "kestro/project/path_error.hpp"

#include <fmt/format.h>

#include "kestro/utils/text.hpp"

namespace kestro::project {

// The unsafe path is a file-system path: invalid UTF-8 is shown as U+FFFD.
std::string PathCheckError::text_of(const UnsafePath& v) {
  return fmt::format("path `{}` is unsafe: {}", utf8_lossy(v.path), v.reason);
}
std::string PathCheckError::text_of(const AbsolutePath& v) { return fmt::format("path `{}` is absolute", v.path); }
std::string PathCheckError::debug_of(const UnsafePath& v) {
  return fmt::format("UnsafePath({}, {})", debug_quote(v.path), debug_quote(v.reason));
}
std::string PathCheckError::debug_of(const AbsolutePath& v) {
  return fmt::format("AbsolutePath({})", debug_quote(v.path));
}

std::string RelativizeError::text_of(const NoCommonPrefix& v) {
  // relativize_path fills both fields through display_path, so unlike the unsafe path above they
  // do not go through utf8_lossy here.
  return fmt::format("unable to relativize path `{}` with respect to `{}`", v.path, v.root);
}
std::string RelativizeError::debug_of(const NoCommonPrefix& v) {
  // Doubled braces are fmt's escape for literal ones: the output reads `NoCommonPrefix { path:
  // ..., root: ... }`.
  return fmt::format("NoCommonPrefix {{ path: {}, root: {} }}", debug_quote(v.path), debug_quote(v.root));
}

}  // namespace kestro::project

// The error sums of path_error.hpp, compiled here once.
template class kestro::ErrorSum<kestro::project::PathCheckError, kestro::project::PathCheckVariants>;
template class kestro::ErrorSum<kestro::project::RelativizeError, kestro::project::RelativizeVariants>;
