// The exclusive hold of one resource (an index, a project, an environment)
// by one command, through a lock file beside or inside it: every
// read-modify-write of the resource happens under it, so concurrent
// commands (in other processes and on other threads) each see what the one
// before wrote. The lock file lives only while it is held; a lock file left
// by a killed command is taken over by the next. A command takes each lock
// once: a second hold of the same lock file waits for the first, also in
// one thread.
#pragma once

#include <expected>
#include <filesystem>
#include <utility>

#include "kestro/utils/fs_error.hpp"
#include "kestro/utils/unique_fd.hpp"

namespace kestro {

class OwnedTree;

class FileLock {
 public:
  FileLock(FileLock&&) noexcept = default;
  FileLock& operator=(FileLock&&) noexcept = default;
  ~FileLock();

  const std::filesystem::path& path() const { return path_; }

 private:
  friend std::expected<FileLock, FsIoError> hold_file_lock(const std::filesystem::path& path);
// The same for the lock file `name` below an owned tree (no link followed
// on the way or at the file): the lock of the resource the tree is.
std::expected<FileLock, FsIoError> hold_file_lock(const OwnedTree& tree, const std::filesystem::path& name);
  friend std::expected<FileLock, FsIoError> hold_file_lock(const OwnedTree& tree, const std::filesystem::path& name);
  // Takes the lock file `name` in the directory `dir` (shown as `path`).
  static std::expected<FileLock, FsIoError> hold_in(UniqueFd dir, const std::filesystem::path& name,
                                                    const std::filesystem::path& path);
  FileLock(std::filesystem::path path, UniqueFd fd, UniqueFd dir, std::filesystem::path name)
      : path_(std::move(path)), fd_(std::move(fd)), dir_(std::move(dir)), name_(std::move(name)) {}
  std::filesystem::path path_;  // for messages
  UniqueFd fd_;
  UniqueFd dir_;                // the directory holding the lock file
  std::filesystem::path name_;  // its name there
};

// Takes the lock file at `path` (made when missing, in an existing
// directory), waiting while another holds it; the first time it has to
// wait it says so once, at info level: "waiting for file lock on `{path}`".
// A link, or anything but a regular file, at the path is refused, never
// followed. A wait cut short by an interruption is LockFile with the
// interruption's text.
std::expected<FileLock, FsIoError> hold_file_lock(const std::filesystem::path& path);
// The same for the lock file `name` below an owned tree (no link followed
// on the way or at the file): the lock of the resource the tree is.
std::expected<FileLock, FsIoError> hold_file_lock(const OwnedTree& tree, const std::filesystem::path& name);

// The lock file at `path` in the user's own data directory (the credential
// store's), which no checkout or server chooses and whose links are the
// user's to make: the missing directories above it are made (mode 0700)
// and the file when missing (mode 0600), links followed; it is opened for
// reading and writing and stays when its lock goes (the caller takes and
// drops the lock itself). MkDir naming the directory, or OpenFile.
std::expected<UniqueFd, FsIoError> open_user_lock_file(const std::filesystem::path& path);

}  // namespace kestro
