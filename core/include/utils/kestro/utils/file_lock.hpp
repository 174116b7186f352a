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
#include <string>
#include <utility>

#include "kestro/utils/fs_error.hpp"
#include "kestro/utils/unique_fd.hpp"

namespace kestro {

class FileLock {
 public:
  FileLock(FileLock&&) noexcept = default;
  FileLock& operator=(FileLock&&) noexcept = default;
  ~FileLock();

  const std::filesystem::path& path() const { return path_; }

 private:
  friend std::expected<FileLock, FsIoError> hold_file_lock(const std::filesystem::path& path);

// The same for the file `name` (one component) in the directory open as
// `dir_fd` (the lock keeps a copy of the descriptor), so that however the
// directory was spelled, and wherever it is moved meanwhile, one directory
// has one lock. `shown` names the file in the message and in errors.
std::expected<FileLock, FsIoError> hold_file_lock_at(int dir_fd, std::string name, std::filesystem::path shown);
  friend std::expected<FileLock, FsIoError> hold_file_lock_at(int dir_fd, std::string name,
                                                              std::filesystem::path shown);
  FileLock(std::filesystem::path path, UniqueFd fd, UniqueFd dir = {}, std::string name = {})
      : path_(std::move(path)), fd_(std::move(fd)), dir_(std::move(dir)), name_(std::move(name)) {}
  std::filesystem::path path_;
  UniqueFd fd_;
  // For a lock taken below a directory descriptor: a copy of it and the
  // file's name there, which the release removes.
  UniqueFd dir_;
  std::string name_;
};

// Takes the lock file at `path` (made when missing, in an existing
// directory), waiting while another holds it; the first time it has to
// wait it says so once, at info level: "waiting for file lock on `{path}`".
// A link, or anything but a regular file, at the path is refused, never
// followed. A wait cut short by an interruption is LockFile with the
// interruption's text.
std::expected<FileLock, FsIoError> hold_file_lock(const std::filesystem::path& path);

// The same for the file `name` (one component) in the directory open as
// `dir_fd` (the lock keeps a copy of the descriptor), so that however the
// directory was spelled, and wherever it is moved meanwhile, one directory
// has one lock. `shown` names the file in the message and in errors.
std::expected<FileLock, FsIoError> hold_file_lock_at(int dir_fd, std::string name, std::filesystem::path shown);

}  // namespace kestro
