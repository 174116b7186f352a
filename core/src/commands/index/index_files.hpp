// What the local index commands share: the test of the index root, the
// paths of the list files, and wrapping a command's error with its note.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "kestro/commands/index/index_error.hpp"
#include "kestro/model/index_documents.hpp"
#include "kestro/utils/error.hpp"
#include "kestro/utils/fs_error.hpp"
#include "kestro/utils/file_lock.hpp"
#include "kestro/utils/owned_tree.hpp"

namespace kestro::commands {

inline constexpr const char* kIndexJson = "index.json";
inline constexpr const char* kVersionsJson = "versions.json";

// Whether the index root is a directory; false when it is absent or
// something else. A failed test other than absence is IsDir.
std::expected<bool, FsIoError> is_index_root(const std::filesystem::path& root);

// The exclusive hold of one index by one command: every read-modify-write
// of the index's files happens under it (see FileLock).
using IndexLock = FileLock;

// Waits for the index whose root `root` holds open to be free and takes
// it. A wait cut short by an interruption is LockFile with the
// interruption's text.
std::expected<IndexLock, FsIoError> lock_index(const OwnedTree& root);

// The index root held open: every file of the index is written and removed
// below it, no link followed (a link at the root's last component, at a
// publisher's or a project's directory is refused, naming it and its
// target).
std::expected<OwnedTree, FsIoError> open_index_root(const std::filesystem::path& root);
// The same, making the root and its missing parents first (a failure to make
// one is MkDir naming the root); a link at the root is refused all the same.
std::expected<OwnedTree, FsIoError> make_index_root(const std::filesystem::path& root);

// The directory `relative` below the index root made (with its missing
// parents) and held open, with the project's version list made empty when
// missing, so that reading it creates nothing (MkDir, OpenFile or
// CreateFile naming what failed).
std::expected<OwnedTree, FsIoError> make_project_dir(const OwnedTree& root, const std::string& relative);
// The same for a project directory that must exist already: one that is
// missing is OpenFile with the system's ENOENT, and nothing is made.
std::expected<OwnedTree, FsIoError> open_project_dir(const OwnedTree& root, const std::string& relative);

// Replaces the content of the file `name` in `dir` with `text`: the file
// holds either its previous content or all of `text`, never a part, and a
// link standing there is replaced, never followed. Any failure is WriteFile
// naming the file.
std::expected<void, FsIoError> rewrite_open_file(const OwnedTree& dir, const std::string& name, std::string_view text);

// The command's error as the index commands return it.
template <typename E>
IndexError index_error(E err, std::optional<std::string> suggestion = std::nullopt) {
  return IndexVariants::Failed<E>{std::move(err), std::move(suggestion)};
}

}  // namespace kestro::commands
