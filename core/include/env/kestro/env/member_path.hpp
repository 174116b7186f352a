// Paths of a workspace member as the workspace root sees them.
//
// In a workspace the lock file and the environment read relative paths from
// the workspace root: the lock's local sources, a root project's path usages
// and the environment's editable entries. A member below the root writes its
// paths from its own directory (its `kestro.toml`, what a user types in it),
// so each such path is rebased onto the root here, and nowhere else.
#pragma once

#include "kestro/env/namespace.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kestro::env {

// The relative Unix path from `root` to `member_dir`: "." for the root
// itself, names for a member below it, leading `..` parts for a directory
// beside or above it. Both directories are taken as the file system
// resolves them (every symbolic link followed), so the root joined with the
// result is the member's directory however either was reached. None when
// either cannot be resolved.
std::optional<std::string> member_dir_from_root(const std::filesystem::path& member_dir,
                                                const std::filesystem::path& root);

// `text`, a path written relative to `member_dir`, as `root` sees it: the
// member's path from the root (member_dir_from_root) followed by the text,
// each leading `..` of the text taking off one name of the member's path
// (those are real directories, never links) and its `.` parts dropped; the
// rest of the text is kept as written, since a `..` after a name of the
// text may follow a link. An absolute text, a text written in the root
// itself and a text whose member cannot be resolved are returned as written.
std::string member_path_from_root(std::string_view text, const std::filesystem::path& member_dir,
                                  const std::filesystem::path& root);

// A member's path text (as `.workspace.json`, a lock file or `env.toml`
// writes it) in its one spelling, so that `./app`, `app/` and `app` are
// one member: empty and `.` parts dropped, a `..` taking off the name
// before it, a leading `/` kept; "." for the root itself. Lexical only:
// both texts of a comparison are taken from the same root, so no link is
// asked about.
std::string normal_member_path(std::string_view text);

// Whether two path texts name the same member: equal normal_member_path.
bool same_member_path(std::string_view a, std::string_view b);

}  // namespace kestro::env
