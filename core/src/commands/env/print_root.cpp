/*
 * Finds the project root from a starting directory and returns its canonical path. Finding no
 * project is an empty value, not an error; failed discovery or canonicalization is.
 */
#include "kestro/commands/env/print_root.hpp"

#include "kestro/env/discover.hpp"
#include "kestro/utils/fs.hpp"

namespace kestro::commands {

std::expected<std::optional<std::filesystem::path>, FsIoError> command_print_root(const std::filesystem::path& start) {
  auto found = env::discover_project_root(start);
  if (!found) return std::unexpected(std::move(found.error()));
  if (!*found) return std::nullopt;
  auto root = canonicalize_utf8_path((*found)->project_path);
  if (!root) return std::unexpected(std::move(root.error()));
  return std::move(*root);
}

}  // namespace kestro::commands
