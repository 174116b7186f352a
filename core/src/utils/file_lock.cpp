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
  if (fd_) ::unlink(path_.c_str());
}

std::expected<FileLock, FsIoError> hold_file_lock(const std::filesystem::path& path) {
  auto failed = [&](IoError io) { return std::unexpected(FsIoError::LockFile{path, std::move(io)}); };
  bool told = false;
  for (;;) {
    auto fd = open_fd(path, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
    if (!fd) return failed(std::move(fd.error()));
    struct stat held {};
    if (::fstat(fd->get(), &held) != 0) return failed(IoError::last());
    if (!S_ISREG(held.st_mode)) return failed(IoError::custom("not a regular file"));
    while (::flock(fd->get(), LOCK_EX | LOCK_NB) != 0) {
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
    if (::lstat(path.c_str(), &named) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino)
      return FileLock(path, std::move(*fd));
  }
}

}  // namespace kestro
