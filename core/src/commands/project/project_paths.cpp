/*
 * Turns paths typed by a user into paths relative to a project. One route serves usages, whose
 * target is resolved on disk unless the command runs in the project root; the other serves source
 * files, which need not exist yet. Comparisons are made component by component rather than on raw
 * text, so a directory whose name merely begins with the root's name does not count as inside it.
 */
#include "kestro/commands/project/project_paths.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>
#include <vector>

#include "kestro/utils/fs.hpp"
#include "kestro/utils/text.hpp"

namespace kestro::commands {

using project::path_components;
using project::relativize_path;

namespace {

// A path rebuilt from the components `path_components` gives.
std::filesystem::path join_components(const std::vector<std::string_view>& parts, std::size_t count) {
  std::filesystem::path out;
  for (std::size_t i = 0; i < count; ++i) out /= std::string(parts[i]);
  return out;
}

// Compares the spelling only; links are not followed.
bool same_components(const std::filesystem::path& a, const std::filesystem::path& b) {
  return path_components(a.native()) == path_components(b.native());
}

// Joined to the current directory without looking at the file system: `.`
// components dropped, `..` kept. None when there is no current directory.
std::optional<std::filesystem::path> lexically_absolute(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::path cwd = std::filesystem::current_path(ec);
  if (ec) return std::nullopt;
  std::filesystem::path out;
  // If `path` is absolute, `/` discards the current directory. From `/w`, `./a/../b/` becomes
  // `/w/a/../b`: the empty part comes from the final slash, and `..` stays because `a` may be a
  // link whose parent is elsewhere.
  for (const auto& part : cwd / path) {
    if (part == "." || part.empty()) continue;
    out /= part;
  }
  return out;
}

// The operating system's error inside a failed canonicalization.
IoError canonical_io_error(const FsIoError& err) {
  // Other kinds of failure have no canonicalization error to hand over, so their message is
  // wrapped instead.
  if (const auto* c = err.get_if<FsIoError::Canonicalize>()) return c->io;
  return IoError::custom(err.message());
}

}  // namespace

std::expected<std::string, PathUsageError> make_path_usage_relative(std::string path, const std::filesystem::path& root,
                                                                    const std::filesystem::path& current_dir) {
  std::filesystem::path typed(path);
  // In the project root a relative path already has the wanted form and is returned as typed,
  // without asking whether it exists.
  if (typed.is_relative() && same_components(current_dir, root)) {
    auto parts = path_components(path);
    // `all_of` is true for an empty range, hence the separate test. `.` and `./.` both name the
    // project itself, which cannot use itself.
    bool only_current = !parts.empty() && std::all_of(parts.begin(), parts.end(), [](auto p) { return p == "."; });
    if (only_current) return std::unexpected(PathUsageError::CurrentProject{});
    return path;
  }
  auto canonical = canonicalize_utf8_path(typed);
  if (!canonical) {
    return std::unexpected(PathUsageError::Io{canonical_io_error(canonical.error())});
  }
  auto relative = relativize_path(*canonical, root);
  if (!relative) return std::unexpected(PathUsageError::Relativize{std::move(relative.error())});
  // The same refusal for a path that reaches the root by another spelling, such as its absolute
  // path.
  if (path_components(*relative) == path_components(".")) return std::unexpected(PathUsageError::CurrentProject{});
  return std::move(*relative);
}

// Resolves the longest leading part that exists and appends the rest unresolved. For
// `/w/a/new.txt` with only `/w` present, the tries are four components, three, then two; `a` and
// `new.txt` are then added to the resolved `/w`.
std::filesystem::path weakly_canonicalize(const std::filesystem::path& path) {
  auto parts = path_components(path.native());
  std::size_t kept = parts.size();
  while (true) {
    if (kept > 0) {
      if (auto canonical = canonicalize_utf8_path(join_components(parts, kept))) {
        std::filesystem::path out = std::move(*canonical);
        for (std::size_t i = kept; i < parts.size(); ++i) out /= std::string(parts[i]);
        return out;
      }
    }
    // Only a normal name with a parent is taken off.
    if (kept <= 1) break;
    std::string_view last = parts[kept - 1];
    // Cutting off `..` and adding it again after a resolved link could lead to a different place,
    // so the search ends and the path is returned unresolved.
    if (last == "." || last == ".." || last == "/") break;
    --kept;
  }
  return kept == 0 ? path : join_components(parts, parts.size());
}

std::expected<std::string, IncludePathError> relativize_source_path(const std::filesystem::path& root,
                                                                    const std::string& path) {
  // The root has to exist, while the file may be missing.
  auto canonical_root = canonicalize_utf8_path(root);
  if (!canonical_root) {
    return std::unexpected(
        IncludePathError::Canonicalize{display_path(root), canonical_io_error(canonical_root.error())});
  }
  auto outside = [&] { return std::unexpected(IncludePathError::PathOutsideProject{path}); };
  if (path.empty()) return outside();
  std::filesystem::path absolute(path);
  if (absolute.is_relative()) {
    auto joined = lexically_absolute(absolute);
    if (!joined || !is_valid_utf8(joined->native())) return outside();
    absolute = std::move(*joined);
  }
  // These strings own the text that the component views below point into, so they must outlive
  // them.
  auto file_parts_owner = weakly_canonicalize(absolute).native();
  auto root_parts_owner = weakly_canonicalize(*canonical_root).native();
  auto file_parts = path_components(file_parts_owner);
  auto root_parts = path_components(root_parts_owner);
  // The size test comes first because `std::equal` would otherwise read past the shorter list.
  // `/w/project/a` is outside `/w/proj`, since `project` and `proj` differ as components.
  if (root_parts.size() > file_parts.size() || !std::equal(root_parts.begin(), root_parts.end(), file_parts.begin()))
    return outside();
  std::string out;
  // What follows the root is joined with `/`: root `/w/proj` and file `/w/proj/src/a.sysml` give
  // `src/a.sysml`. The root itself gives an empty result.
  for (std::size_t i = root_parts.size(); i < file_parts.size(); ++i) {
    if (!out.empty()) out += '/';
    out += file_parts[i];
  }
  return out;
}

std::string IncludePathError::text_of(const Canonicalize& v) {
  return fmt::format("failed to canonicalize\n  `{}`:\n  {}", v.path, v.io.message());
}
std::string IncludePathError::text_of(const PathOutsideProject& v) {
  return fmt::format("path `{}`\n  is outside the project directory", v.path);
}

}  // namespace kestro::commands

// The error sums of project_edit_error.hpp, compiled here once.
template class kestro::ErrorSum<kestro::commands::IncludePathError, kestro::commands::IncludePathVariants>;

// The error sums of project_paths.hpp, compiled here once.
template class kestro::ErrorSum<kestro::commands::PathUsageError, kestro::commands::PathUsageVariants>;
