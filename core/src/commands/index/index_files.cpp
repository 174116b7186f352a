#include "index_files.hpp"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>


#include "kestro/commands/index/local_index.hpp"
#include "kestro/utils/fs.hpp"

namespace kestro::commands {

std::expected<bool, FsIoError> is_index_root(const std::filesystem::path& root) {
  auto st = stat_file(root);
  if (!st) {
    if (st.error().is_not_found()) return false;
    return std::unexpected(FsIoError::IsDir{root, std::move(st.error())});
  }
  return S_ISDIR(st->st_mode);
}

std::expected<IndexLock, FsIoError> lock_index(const OwnedTree& root) {
  return hold_file_lock(root, ".kestro-index.lock");
}

std::expected<OwnedTree, FsIoError> open_index_root(const std::filesystem::path& root) {
  return OwnedTree::open_user_root(root);
}

std::expected<OwnedTree, FsIoError> make_index_root(const std::filesystem::path& root) {
  // The root is the user's, links and all; a dangling link at it is refused
  // rather than made where it leads.
  auto made = OwnedTree::open_user_root_or_create_all(root);
  if (made) return made;
  // A directory that could not be made is told as the root's.
  if (made.error().holds<FsIoError::MkDir>()) return std::unexpected(FsIoError(FsIoError::MkDir{root, made.error().io()}));
  return made;
}

namespace {

// The version list made empty in the project's directory when missing.
// Whatever stands there already (a FIFO, say) is left for the reader to
// refuse: it is neither opened nor waited on here.
std::expected<OwnedTree, FsIoError> with_version_list(std::expected<OwnedTree, FsIoError> dir) {
  if (!dir) return dir;
  auto made = dir->write_directly(kVersionsJson, "", ExistingFile::Keep);
  if (!made && made.error().io().code() != EEXIST) return std::unexpected(std::move(made.error()));
  return dir;
}

}  // namespace

std::expected<OwnedTree, FsIoError> make_project_dir(const OwnedTree& root, const std::string& relative) {
  return with_version_list(root.make_subtree(relative));
}

std::expected<OwnedTree, FsIoError> open_project_dir(const OwnedTree& root, const std::string& relative) {
  return with_version_list(root.subtree(relative));
}

std::expected<void, FsIoError> rewrite_open_file(const OwnedTree& dir, const std::string& name, std::string_view text) {
  auto written = dir.write_atomic(name, text, ExistingFile::Replace, Durability::Stable);
  if (written) return {};
  // Failing to make the temporary beside the file is a failed write of the
  // file all the same.
  return std::unexpected(FsIoError::WriteFile{dir.at(name), written.error().io()});
}

}  // namespace kestro::commands
