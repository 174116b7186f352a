#include "kestro/env/member_path.hpp"

#include <vector>

#include "kestro/project/paths.hpp"
#include "kestro/utils/fs.hpp"
#include "kestro/utils/path_parts.hpp"

namespace kestro::env {

using project::relativize_path;

std::optional<std::string> member_dir_from_root(const std::filesystem::path& member_dir,
                                                const std::filesystem::path& root) {
  auto member = canonicalize_utf8_path(member_dir);
  auto top = canonicalize_utf8_path(root);
  if (!member || !top) return std::nullopt;
  // Two canonical absolute paths always have a relative path between them.
  auto from_root = relativize_path(*member, *top);
  if (!from_root) return std::nullopt;
  return std::move(*from_root);
}

std::string member_path_from_root(std::string_view text, const std::filesystem::path& member_dir,
                                  const std::filesystem::path& root) {
  if (text.starts_with('/')) return std::string(text);
  auto member = member_dir_from_root(member_dir, root);
  if (!member || *member == ".") return std::string(text);
  std::vector<std::string_view> parts = project::path_components(*member);
  std::vector<std::string_view> tail;
  bool leading = true;
  for (const PathPart& part : PathParts(text)) {
    if (part.kind == PathPart::Kind::Empty || part.kind == PathPart::Kind::Current) continue;
    // A leading `..` climbs out of a real directory of the member's path,
    // or above the root once those are used up.
    if (leading && part.kind == PathPart::Kind::Parent) {
      if (!parts.empty() && parts.back() != "..") parts.pop_back();
      else parts.push_back("..");
      continue;
    }
    leading = false;
    tail.push_back(part.text);
  }
  std::string out;
  for (const auto* list : {&parts, &tail}) {
    for (std::string_view name : *list) {
      if (!out.empty()) out += '/';
      out += name;
    }
  }
  return out.empty() ? std::string(".") : out;
}

}  // namespace kestro::env
