#include "kestro/utils/file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "kestro/utils/fs.hpp"
#include "kestro/utils/interrupt.hpp"
#include "kestro/utils/log_targets.hpp"
#include "kestro/utils/styles.hpp"

namespace kestro {

namespace {

// How often a waiting command looks again (and asks whether to give up).
constexpr std::chrono::milliseconds kLockRetry{5};

}  // namespace

FileLock::~FileLock() {
  // Removed while still held, so that no command takes a file that is
  // about to go: one that opened it meanwhile sees it gone and opens anew.
  if (!fd_) return;
  if (dir_) ::unlinkat(dir_.get(), name_.c_str(), 0);
  else ::unlink(path_.c_str());
}

namespace {

// The lock file `name` in `dir_fd` (AT_FDCWD: `name` is the path), shown
// as `path`.
std::expected<FileLock, FsIoError> hold_lock_file(int dir_fd, const std::string& name, const std::filesystem::path& path,
                                                  UniqueFd& dir_copy) {
  auto failed = [&](IoError io) { return std::unexpected(FsIoError::LockFile{path, std::move(io)}); };
  bool told = false;
  for (;;) {
    UniqueFd fd(::openat(dir_fd, name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644));
    if (!fd) return failed(IoError::last());
    struct stat held {};
    if (::fstat(fd.get(), &held) != 0) return failed(IoError::last());
    if (!S_ISREG(held.st_mode)) return failed(IoError::custom("not a regular file"));
    while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
      if (errno != EWOULDBLOCK && errno != EINTR) return failed(IoError::last());
      if (!told) {
        log_status(log::targets::kFileLock, "Blocking", fmt::format("waiting for file lock on `{}`", path.string()));
        told = true;
      }
      if (interrupted()) return failed(IoError::custom(std::string(kInterruptedText)));
      std::this_thread::sleep_for(kLockRetry);
    }
    // The file held must still be the one at the path: its holder before
    // may have removed it while this command waited.
    struct stat named {};
    if (::fstatat(dir_fd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == held.st_dev &&
        named.st_ino == held.st_ino)
      return FileLock(path, std::move(fd), std::move(dir_copy), dir_fd == AT_FDCWD ? std::string() : name);
  }
}

}  // namespace

std::expected<FileLock, FsIoError> hold_file_lock(const std::filesystem::path& path) {
  if (path.native().find('\0') != std::string::npos)
    return std::unexpected(FsIoError::LockFile{path, IoError::custom("file name contained an unexpected NUL byte")});
  UniqueFd none;
  return hold_lock_file(AT_FDCWD, path.native(), path, none);
}

std::expected<FileLock, FsIoError> hold_file_lock_at(int dir_fd, std::string name, std::filesystem::path shown) {
  if (name.empty() || name.find('/') != std::string::npos || name.find('\0') != std::string::npos)
    return std::unexpected(FsIoError::LockFile{shown, IoError::from_errno(EINVAL)});
  UniqueFd copy(::fcntl(dir_fd, F_DUPFD_CLOEXEC, 0));
  if (!copy) return std::unexpected(FsIoError::LockFile{shown, IoError::last()});
  const int dir = copy.get();
  return hold_lock_file(dir, name, shown, copy);
}

}  // namespace kestro
