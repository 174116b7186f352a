/*
 * Takes an exclusive flock on a file, waiting while another holder has it, and separately opens
 * per-user lock files without locking them. Both hold_file_lock overloads turn their argument into
 * a directory descriptor and a last name, and hand these to hold_in, which does the locking. The
 * directory descriptor moves into the FileLock, so the destructor unlinks the name in that same
 * directory.
 */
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
#include "kestro/utils/owned_tree.hpp"
#include "kestro/utils/styles.hpp"

namespace kestro {

namespace {

// How often a waiting command looks again (and asks whether to give up).
constexpr std::chrono::milliseconds kLockRetry{5};

}  // namespace

// An object without a descriptor removes nothing, since the name may be another holder's.
FileLock::~FileLock() {
  // Removed while still held, so that no command takes a file that is
  // about to go: one that opened it meanwhile sees it gone and opens anew.
  if (fd_) ::unlinkat(dir_.get(), name_.c_str(), 0);
}

std::expected<FileLock, FsIoError> FileLock::hold_in(UniqueFd dir, const std::filesystem::path& name,
                                                     const std::filesystem::path& path) {
  auto failed = [&](IoError io) { return std::unexpected(FsIoError::LockFile{path, std::move(io)}); };
  bool told = false;
  for (;;) {
    // Opened anew each round, because the name may lead to a new file by then. A symbolic link as
    // the last name fails here.
    UniqueFd fd(::openat(dir.get(), name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644));
    if (!fd) return failed(IoError::last());
    struct stat held {};
    if (::fstat(fd.get(), &held) != 0) return failed(IoError::last());
    if (!S_ISREG(held.st_mode)) return failed(IoError::custom("not a regular file"));
    // Tried without blocking, so that the wait can notice an interruption between attempts.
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
    // Say A holds inode 10 while B waits on it. A unlinks it and lets go, and C creates and locks
    // inode 11. B then gets 10, sees 11 at the name, and goes round again to wait on 11.
    if (::fstatat(dir.get(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == held.st_dev &&
        named.st_ino == held.st_ino)
      return FileLock(path, std::move(fd), std::move(dir), name);
  }
}

std::expected<FileLock, FsIoError> hold_file_lock(const std::filesystem::path& path) {
  // c_str() would end at the NUL, so another file would be locked.
  if (path.native().find('\0') != std::string::npos)
    return std::unexpected(FsIoError::LockFile{path, IoError::custom("file name contained an unexpected NUL byte")});
  // A bare `x.lock` has no parent, and opening an empty path fails.
  const std::filesystem::path parent = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  UniqueFd dir(::open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return std::unexpected(FsIoError::LockFile{path, IoError::last()});
  return FileLock::hold_in(std::move(dir), path.filename(), path);
}

std::expected<FileLock, FsIoError> hold_file_lock(const OwnedTree& tree, const std::filesystem::path& name) {
  const std::filesystem::path path = tree.at(name);
  std::filesystem::path parent = name.parent_path();
  UniqueFd dir;
  if (parent.empty()) {
    // hold_in takes ownership of its descriptor, so it gets a duplicate and the tree keeps its
    // own.
    dir.reset(::fcntl(tree.fd(), F_DUPFD_CLOEXEC, 0));
    if (!dir) return std::unexpected(FsIoError::LockFile{path, IoError::last()});
  } else {
    auto opened = tree.open_file(parent, O_PATH | O_DIRECTORY);
    if (!opened) return std::unexpected(FsIoError::LockFile{path, opened.error().io()});
    dir = std::move(*opened);
  }
  return FileLock::hold_in(std::move(dir), name.filename(), path);
}

std::expected<UniqueFd, FsIoError> open_user_lock_file(const std::filesystem::path& path) {
  if (path.has_parent_path()) {
    const std::filesystem::path dir = path.parent_path();
    std::filesystem::path prefix;
    // Made from the outermost in: `/a/b/x` tries `/`, `/a`, then `/a/b`. Existing ones keep their
    // mode.
    for (const auto& part : dir) {
      prefix /= part;
      if (::mkdir(prefix.c_str(), 0700) == 0 || errno == EEXIST) continue;
      return std::unexpected(FsIoError::MkDir{dir, IoError::last()});
    }
  }
  if (path.native().find('\0') != std::string::npos)
    return std::unexpected(FsIoError::OpenFile{path, IoError::custom("file name contained an unexpected NUL byte")});
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!fd) return std::unexpected(FsIoError::OpenFile{path, IoError::last()});
  return fd;
}

}  // namespace kestro
