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

std::string normal_member_path(std::string_view text) {
  std::vector<std::string_view> names;
  bool absolute = false;
  for (const PathPart& part : PathParts(text)) {
    switch (part.kind) {
      case PathPart::Kind::Root: absolute = true; break;
      case PathPart::Kind::Empty:
      case PathPart::Kind::Current: break;
      case PathPart::Kind::Parent:
        // Above the root of an absolute path is the root; a relative path
        // keeps the `..` it cannot take a name off with.
        if (!names.empty() && names.back() != "..") names.pop_back();
        else if (!absolute) names.push_back(part.text);
        break;
      case PathPart::Kind::Name: names.push_back(part.text); break;
    }
  }
  std::string out = absolute ? "/" : "";
  for (std::string_view name : names) {
    if (!out.empty() && out.back() != '/') out += '/';
    out += name;
  }
  return out.empty() ? std::string(".") : out;
}

bool same_member_path(std::string_view a, std::string_view b) { return normal_member_path(a) == normal_member_path(b); }

}  // namespace kestro::env
