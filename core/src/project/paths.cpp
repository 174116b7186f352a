/*
 * Splits, orders, joins and relativizes paths part by part from their text, returning an error
 * value where the text alone cannot give a usable path.
 */
#include "kestro/project/paths.hpp"

#include <algorithm>

#include "kestro/utils/path_parts.hpp"
#include "kestro/utils/text.hpp"

namespace kestro::project {

// The result holds views, not copies, so the text passed in must outlive it.
std::vector<std::string_view> path_components(std::string_view path) {
  std::vector<std::string_view> out;
  for_each_significant_part(path, [&](const PathPart& p) { out.push_back(p.text); });
  return out;
}

bool PathComponentLess::operator()(std::string_view a, std::string_view b) const { return compare_paths(a, b) < 0; }

std::expected<std::filesystem::path, PathCheckError> get_source_path(const std::filesystem::path& root,
                                                                    std::string_view path) {
  // Tested before the names are resolved, so `/../x` is reported as absolute and not as escaping
  // the root.
  if (!path.empty() && path[0] == '/') return std::unexpected(PathCheckError::AbsolutePath{std::string(path)});
  auto names = names_below_root(path);
  if (!names) return std::unexpected(PathCheckError::UnsafePath{std::string(path), PathCheckError::kEscapesRoot});
  std::filesystem::path result = root;
  for (auto name : *names) result /= std::filesystem::path(std::string(name));
  return result;
}

std::expected<std::string, RelativizeError> relativize_path(const std::filesystem::path& path,
                                                            const std::filesystem::path& root) {
  auto cp = path_components(path.native());
  auto cr = path_components(root.native());
  // A `..` makes the lexical comparison meaningless (the names before it may
  // be links): such a pair has no relative path here.
  auto has_parent = [](const auto& list) { return std::find(list.begin(), list.end(), "..") != list.end(); };
  // The emptiness tests must come first, as they guard `cp[0]` and `cr[0]`. Relative paths that
  // differ from their first part on are refused too: `a/x` against `b` gives an error, not
  // `../a/x`.
  if (cp.empty() || cr.empty() || cp[0] != cr[0] || has_parent(cp) || has_parent(cr))
    return std::unexpected(RelativizeError::NoCommonPrefix{display_path(path), display_path(root)});
  auto [ip, ir] = std::mismatch(cp.begin(), cp.end(), cr.begin(), cr.end());
  std::string out;
  auto add = [&](std::string_view c) {
    if (!out.empty()) out += '/';
    out += c;
  };
  // One `..` for each root part past the shared prefix, then the rest of the path: `a/b/c` against
  // `a/d` shares `a` and gives `../b/c`.
  for (; ir != cr.end(); ++ir) add("..");
  for (; ip != cp.end(); ++ip) add(*ip);
  // Nothing was added when both lists are equal, and the path is then the root itself.
  return out.empty() ? std::string(".") : out;
}

}  // namespace kestro::project
