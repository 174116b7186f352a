#include "index_files.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "kestro/commands/local_index.hpp"
#include "kestro/utils/fs.hpp"
#include "kestro/utils/interrupt.hpp"

namespace kestro::commands {

std::expected<bool, FsIoError> is_index_root(const std::filesystem::path& root) {
  auto st = stat_file(root);
  if (!st) {
    if (st.error().is_not_found()) return false;
    return std::unexpected(FsIoError::IsDir{root, std::move(st.error())});
  }
  return S_ISDIR(st->st_mode);
}

namespace {

constexpr const char* kIndexLockFile = ".kestro-index.lock";
// How often a waiting command looks again (and asks whether to give up).
constexpr std::chrono::milliseconds kLockRetry{5};

}  // namespace

IndexLock::~IndexLock() {
  // Removed while still held, so that no command takes a file that is
  // about to go: one that opened it meanwhile sees it gone and opens anew.
  if (fd_) ::unlink(path_.c_str());
}

std::expected<IndexLock, FsIoError> lock_index(const std::filesystem::path& root) {
  const std::filesystem::path path = root / kIndexLockFile;
  auto failed = [&](IoError io) { return std::unexpected(FsIoError::LockFile{path, std::move(io)}); };
  for (;;) {
    auto fd = open_fd(path, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (!fd) return failed(std::move(fd.error()));
    while (::flock(fd->get(), LOCK_EX | LOCK_NB) != 0) {
      if (errno != EWOULDBLOCK && errno != EINTR) return failed(IoError::last());
      if (interrupted()) return failed(IoError::custom(std::string(kInterruptedText)));
      std::this_thread::sleep_for(kLockRetry);
    }
    // The file held must still be the one at the path: its holder before
    // may have removed it while this command waited.
    struct stat held {};
    struct stat named {};
    if (::fstat(fd->get(), &held) != 0) return failed(IoError::last());
    if (::lstat(path.c_str(), &named) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino)
      return IndexLock(path, std::move(*fd));
  }
}

std::expected<void, FsIoError> rewrite_open_file(const std::filesystem::path& path, std::string_view text) {
  auto written = write_file_atomic(path, text, ExistingFile::Replace, Durability::Stable, LinkAtTarget::Replace);
  if (written) return {};
  // Failing to make the temporary beside the file is a failed write of the
  // file all the same.
  return std::unexpected(FsIoError::WriteFile{path, written.error().io()});
}

}  // namespace kestro::commands
