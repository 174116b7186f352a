#include "kestro/utils/fs.hpp"

#include <fcntl.h>
#include <sched.h>
#include <linux/magic.h>
#include <linux/openat2.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "kestro/utils/fresh_pages.hpp"
#include "kestro/utils/placed_read.hpp"
#include "kestro/utils/text.hpp"

namespace kestro {

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

namespace {

constexpr std::string_view kTempMark = ".tmp";
constexpr std::size_t kTempDigits = 12;

std::string temp_suffix() {
  // Drawn afresh from the kernel on every call: a generator seeded once per
  // thread would hand every process forked after the seeding the same
  // sequence of names, and children writing beside one another would clash
  // until their attempts ran out.
  std::uint64_t bits = 0;
  if (::getrandom(&bits, sizeof bits, 0) != static_cast<ssize_t>(sizeof bits)) {
    // No entropy to be had (a kernel without the call): the time, the
    // process and a count still differ between processes and calls.
    static std::atomic<std::uint64_t> count{0};
    struct ::timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    bits = (static_cast<std::uint64_t>(now.tv_nsec) * 0x9E3779B97F4A7C15ull) ^
           (static_cast<std::uint64_t>(::getpid()) << 32) ^ count.fetch_add(1, std::memory_order_relaxed);
  }
  return fmt::format("{}{:012x}", kTempMark, bits & 0xFFFFFFFFFFFFull);
}

bool has_nul(const fs::path& path) { return path.native().find('\0') != std::string::npos; }

IoError nul_error() { return IoError::custom("file name contained an unexpected NUL byte"); }

// Renames without replacing: fails with EEXIST when `to` exists. Where the
// file system has no such rename, a hard link does the same, then the
// temporary name goes.
int rename_no_replace(int dir, const fs::path& from, const fs::path& to) {
  if (::renameat2(dir, from.c_str(), dir, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
  if (::linkat(dir, from.c_str(), dir, to.c_str(), 0) != 0) return -1;
  ::unlinkat(dir, from.c_str(), 0);
  return 0;
}

// Takes the lock on a temporary just made at `path` as `fd`; false when a
// sweep holds it or has removed the name meanwhile (then the name is given
// up: whatever stands there is the sweep's to remove).
bool holds_own_temp(int fd, int dir, const fs::path& path) {
  // Where the file system grants no locks, no sweep gets one either.
  // Shared, so that a second handle may share it past the close (commit).
  if (::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK) return false;
  struct stat held, named;
  return ::fstat(fd, &held) == 0 && ::fstatat(dir, path.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

// A read-only handle of the file open as `fd` at `path` that shares its
// shared lock; where none can be opened (a mode without reading), a second
// handle of `fd` itself.
UniqueFd shared_lock_holder(int fd, int dir, const fs::path& path) {
  UniqueFd reader(::openat(dir, path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat held, opened;
  if (reader.get() >= 0 && ::fstat(fd, &held) == 0 && ::fstat(reader.get(), &opened) == 0 &&
      held.st_dev == opened.st_dev && held.st_ino == opened.st_ino && ::flock(reader.get(), LOCK_SH | LOCK_NB) == 0)
    return reader;
  return UniqueFd(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
}

}  // namespace

bool is_atomic_write_temp(std::string_view name, std::string_view target_name) {
  if (!name.starts_with(target_name)) return false;
  name.remove_prefix(target_name.size());
  if (!name.starts_with(kTempMark)) return false;
  name.remove_prefix(kTempMark.size());
  return name.size() == kTempDigits &&
         std::ranges::all_of(name, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

namespace {

// open(2) of `path` with O_PATH and `flags` (O_DIRECTORY or none).
std::expected<UniqueFd, IoError> locate(const fs::path& path, int flags) {
  if (has_nul(path)) return std::unexpected(nul_error());
  int fd = ::open(path.c_str(), O_PATH | O_CLOEXEC | flags);
  if (fd < 0) return std::unexpected(IoError::last());
  return UniqueFd(fd);
}

}  // namespace

std::expected<UniqueFd, IoError> locate_path(const fs::path& path) { return locate(path, 0); }

std::expected<UniqueFd, IoError> locate_directory(const fs::path& path) { return locate(path, O_DIRECTORY); }

namespace {

// What a file that is not a regular one is, for messages.
std::string_view file_kind(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "of an unknown kind";
}

// Whether `fd` is a file the kernel makes up as it is read (a process's
// environment, command line or memory map, a kernel setting), by the type of
// its file system: none is a file of a project, and one quoted in an error
// would show what it holds. A file system that cannot be asked counts as
// one.
bool is_kernel_file(int fd) {
  struct ::statfs where;
  if (::fstatfs(fd, &where) != 0) return true;
  switch (static_cast<unsigned long>(where.f_type)) {
    case PROC_SUPER_MAGIC:
    case SYSFS_MAGIC:
    case DEBUGFS_MAGIC:
    case TRACEFS_MAGIC:
    case SECURITYFS_MAGIC:
    case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC:
    case BPF_FS_MAGIC:
    case EFIVARFS_MAGIC:
    case PSTOREFS_MAGIC:
      return true;
    default:
      return false;
  }
}

// Which files a read takes.
struct ReadableKinds {
  // Let through, for the caller to list or fail on (the openings for a
  // caller's own reading, whose refusal of another kind names none).
  bool directory = false;
  bool kernel_files = false;  // the kernel's own, read by name on purpose
};

// Why the file `fd` (status `st`) is not read whole, or none: a directory
// (unless let through) with the system's EISDIR, any other kind but a
// regular file, a file of the kernel's, a regular file above `max_size`.
std::optional<IoError> refusal(int fd, const struct ::stat& st, std::uint64_t max_size, ReadableKinds kinds) {
  if (S_ISDIR(st.st_mode)) {
    if (!kinds.directory) return IoError::from_errno(EISDIR);
  } else if (!S_ISREG(st.st_mode)) {
    if (kinds.directory) return IoError::custom("not a regular file");
    return IoError::custom(fmt::format("not a regular file ({})", file_kind(st.st_mode)));
  }
  if (!kinds.kernel_files && is_kernel_file(fd))
    return IoError::custom("not a regular file (a pseudo-file of the kernel)");
  if (S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) > max_size)
    return IoError::custom("file too large");
  return std::nullopt;
}

// Opens for reading the file that `located`, a descriptor of a path alone
// (O_PATH: it opens no device and waits for no FIFO's writer), names, once
// it is known to be one to read (`refusal`): it is reopened through that
// descriptor, so the file read is the one checked whatever happens to its
// path meanwhile. The reopening never blocks. Its status in `st`; errors
// name `shown`.
std::expected<UniqueFd, FsIoError> reopen_checked(const UniqueFd& located, const fs::path& shown,
                                                  std::uint64_t max_size, ReadableKinds kinds, struct ::stat& st) {
  auto fail = [&](IoError io) { return std::unexpected(FsIoError(FsIoError::ReadFile{shown, std::move(io)})); };
  if (::fstat(located.get(), &st) != 0) return fail(IoError::last());
  if (auto refused = refusal(located.get(), st, max_size, kinds)) return fail(std::move(*refused));
  auto opened = reopen_located(located.get(), st);
  if (!opened) return std::unexpected(FsIoError(FsIoError::OpenFile{shown, std::move(opened.error())}));
  if (::fstat(opened->get(), &st) != 0) return fail(IoError::last());
  return std::move(*opened);
}

// `reopen_checked` of `path`, links followed.
std::expected<UniqueFd, FsIoError> open_by_kind(const fs::path& path, std::uint64_t max_size, ReadableKinds kinds,
                                                struct ::stat& st) {
  auto located = locate_path(path);
  if (!located) return std::unexpected(FsIoError(FsIoError::OpenFile{path, located.error()}));
  return reopen_checked(*located, path, max_size, kinds, st);
}

}  // namespace

std::expected<void, FsIoError> ready_for_reading(int fd, const fs::path& path, std::uint64_t max_size,
                                                 struct ::stat& st) {
  auto fail = [&](IoError io) { return std::unexpected(FsIoError(FsIoError::ReadFile{path, std::move(io)})); };
  if (::fstat(fd, &st) != 0) return fail(IoError::last());
  if (auto refused = refusal(fd, st, max_size, {.directory = true})) return fail(std::move(*refused));
  return {};
}

std::expected<UniqueFd, FsIoError> open_for_reading(const fs::path& path, std::uint64_t max_size, struct ::stat& st) {
  auto opened = open_by_kind(path, max_size, {.directory = true}, st);
  if (!opened) return std::unexpected(std::move(opened.error()));
  int flags = ::fcntl(opened->get(), F_GETFL);
  if (flags < 0 || ::fcntl(opened->get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
    return std::unexpected(FsIoError(FsIoError::ReadFile{path, IoError::last()}));
  return std::move(*opened);
}

std::expected<UniqueFd, FsIoError> open_for_reading(const fs::path& path, std::uint64_t max_size) {
  struct ::stat st;
  return open_for_reading(path, max_size, st);
}

std::optional<UniqueFd> open_beneath(int dir_fd, const std::string& relative) {
  if (relative.find('\0') != std::string::npos) return std::nullopt;
  struct ::open_how how;
  set_beneath_open_how(how);
  const long fd = ::syscall(SYS_openat2, dir_fd, relative.c_str(), &how, sizeof how);
  if (fd < 0) return std::nullopt;
  return UniqueFd(static_cast<int>(fd));
}

void set_beneath_open_how(::open_how& how) {
  how = ::open_how{};
  how.flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
}

bool use_private_descriptor_table(int keep) {
  if (::unshare(CLONE_FILES) != 0) return false;
  // The copies of every other descriptor go; those below 3 stay.
  const unsigned kept = keep < 3 ? 2u : static_cast<unsigned>(keep);
  if (kept > 3) ::close_range(3, kept - 1, 0);
  ::close_range(kept + 1, ~0u, 0);
  return true;
}

std::expected<struct ::stat, IoError> stat_file(const fs::path& path) {
  if (has_nul(path)) return std::unexpected(nul_error());
  struct ::stat st;
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(IoError::last());
  return st;
}

bool stat_path(const fs::path& path, struct ::stat& st) {
  auto r = stat_file(path);
  if (r) st = *r;
  return r.has_value();
}

std::expected<std::string, IoError> read_fd(int fd, std::uint64_t max_size) {
  std::string out;
  if (auto read = read_fd_into(fd, out, max_size); !read) return std::unexpected(std::move(read.error()));
  return out;
}

namespace {

// Reads `fd` into `out` (see read_fd_into). `st` describes `fd` when
// `known`. A regular file is read into a string one byte longer than its
// size: a short read that ends exactly at that size is its end, and no
// further read is made to see it; one that ends elsewhere, or a file that
// grew, goes on reading until a read returns nothing.
std::expected<void, IoError> read_described_fd(int fd, std::string& out, std::uint64_t max_size,
                                               const struct stat* st) {
  out.clear();
  size_t want = 65536;
  std::optional<size_t> expected_size;
  if (st && S_ISREG(st->st_mode) && st->st_size > 0) {
    want = static_cast<size_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(st->st_size), max_size)) + 1;
    expected_size = static_cast<size_t>(st->st_size);
  }
  size_t filled = 0;
  std::optional<IoError> failed;
  bool done = false;
  while (!done) {
    out.resize_and_overwrite(std::max(want, filled * 2), [&](char* data, size_t size) {
      map_in_fresh_pages(data + filled, size - filled);
      while (filled < size) {
        const size_t asked = size - filled;
        ssize_t n = ::read(fd, data + filled, asked);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || static_cast<std::uint64_t>(n) > max_size - filled) {
          if (n < 0) failed.emplace(IoError::last());
          else if (n > 0) failed.emplace(IoError::custom("file too large"));
          done = true;
          break;
        }
        filled += static_cast<size_t>(n);
        if (static_cast<size_t>(n) < asked && expected_size && filled == *expected_size) {
          done = true;
          break;
        }
      }
      return filled;
    });
  }
  if (failed) return std::unexpected(std::move(*failed));
  return {};
}

}  // namespace

std::expected<void, IoError> read_fd_into(int fd, std::string& out, std::uint64_t max_size) {
  // Read straight into the string, sized first for a regular file's length,
  // else grown as the data comes; no byte is zeroed or copied on the way.
  // The old content is dropped first, so that growing the storage copies
  // nothing.
  struct stat st;
  return read_described_fd(fd, out, max_size, ::fstat(fd, &st) == 0 ? &st : nullptr);
}

std::expected<void, IoError> read_fd_into(int fd, std::string& out, std::uint64_t max_size,
                                          const struct ::stat& known) {
  return read_described_fd(fd, out, max_size, &known);
}

namespace {

std::expected<std::string, FsIoError> read_checked(UniqueFd fd, const struct ::stat& st, const fs::path& shown,
                                                   std::uint64_t max_size) {
  std::string out;
  if (auto read = read_fd_into(fd.get(), out, max_size, st); !read)
    return std::unexpected(FsIoError(FsIoError::ReadFile{shown, std::move(read.error())}));
  return out;
}

std::expected<std::string, FsIoError> read_by_kind(const fs::path& path, std::uint64_t max_size, ReadableKinds kinds) {
  struct ::stat st;
  auto opened = open_by_kind(path, max_size, kinds, st);
  if (!opened) return std::unexpected(std::move(opened.error()));
  return read_checked(std::move(*opened), st, path, max_size);
}

}  // namespace

std::expected<UniqueFd, IoError> reopen_located(int located, const struct ::stat& checked) {
  // The calling thread's own descriptor (it may have a table of its own).
  const std::string through = fmt::format("/proc/thread-self/fd/{}", located);
  // The flags written out at each opening, for the source scans to read.
  const bool directory = S_ISDIR(checked.st_mode);
  int fd;
  do {
    fd = directory ? ::open(through.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_DIRECTORY)
                   : ::open(through.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(IoError::last());
  UniqueFd opened(fd);
  struct ::stat st;
  if (::fstat(opened.get(), &st) != 0) return std::unexpected(IoError::last());
  if (st.st_dev != checked.st_dev || st.st_ino != checked.st_ino)
    return std::unexpected(IoError::custom("the file changed while it was opened"));
  return opened;
}

std::expected<std::string, FsIoError> read_opened_file(UniqueFd fd, const fs::path& shown, std::uint64_t max_size) {
  struct ::stat st;
  if (::fstat(fd.get(), &st) != 0)
    return std::unexpected(FsIoError(FsIoError::ReadFile{shown, IoError::last()}));
  if (auto refused = refusal(fd.get(), st, max_size, {}))
    return std::unexpected(FsIoError(FsIoError::ReadFile{shown, std::move(*refused)}));
  return read_checked(std::move(fd), st, shown, max_size);
}

std::expected<std::string, FsIoError> read_located_file(UniqueFd located, const fs::path& shown,
                                                       std::uint64_t max_size) {
  struct ::stat st;
  auto opened = reopen_checked(located, shown, max_size, {}, st);
  if (!opened) return std::unexpected(std::move(opened.error()));
  return read_checked(std::move(*opened), st, shown, max_size);
}

std::expected<std::string, FsIoError> read_file(const fs::path& path, std::uint64_t max_size) {
  return read_by_kind(path, max_size, {});
}

std::expected<std::string, FsIoError> read_kernel_file(const fs::path& path, std::uint64_t max_size) {
  return read_by_kind(path, max_size, {.kernel_files = true});
}

std::expected<std::string, FsIoError> utf8_content(std::expected<std::string, FsIoError> content, const fs::path& shown) {
  if (!content) return std::unexpected(FsIoError(FsIoError::ReadFile{shown, content.error().io()}));
  if (!is_valid_utf8(*content))
    return std::unexpected(
        FsIoError(FsIoError::ReadFile{shown, IoError::custom("stream did not contain valid UTF-8")}));
  return std::move(*content);
}

std::expected<std::string, FsIoError> read_utf8_file(const fs::path& path, std::uint64_t max_size) {
  return utf8_content(read_file(path, max_size), path);
}

namespace {

// Where the file open as `fd` lies, every link resolved, as the kernel
// names it; none for a file removed meanwhile or a name that cannot be had.
std::optional<std::string> resolved_place(int fd) {
  const std::string through = fmt::format("/proc/thread-self/fd/{}", fd);
  std::string place(PATH_MAX, '\0');
  const ssize_t n = ::readlink(through.c_str(), place.data(), place.size());
  if (n <= 0 || static_cast<size_t>(n) >= place.size() || place[0] != '/') return std::nullopt;
  place.resize(static_cast<size_t>(n));
  // A removed file's name ends so (and a file may be named so too: either
  // way its place is not told).
  if (place.ends_with(" (deleted)")) return std::nullopt;
  return place;
}

// Whether `place` (resolved) lies below one of `roots`, each resolved too.
bool resolved_below(const std::string& place, std::span<const fs::path> roots) {
  for (const fs::path& root : roots) {
    if (has_nul(root)) continue;
    char* resolved = ::realpath(root.c_str(), nullptr);
    if (resolved == nullptr) continue;
    std::string dir(resolved);
    std::free(resolved);
    if (!dir.ends_with('/')) dir += '/';
    if (place.starts_with(dir)) return true;
  }
  return false;
}

}  // namespace

std::expected<PlacedText, FsIoError> read_file_placed(const fs::path& path, std::span<const fs::path> roots,
                                                      std::uint64_t max_size) {
  struct ::stat st;
  auto opened = open_by_kind(path, max_size, {}, st);
  if (!opened) return std::unexpected(std::move(opened.error()));
  const auto place = resolved_place(opened->get());
  const bool inside = place && resolved_below(*place, roots);
  auto bytes = read_checked(std::move(*opened), st, path, max_size);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return PlacedText{std::move(*bytes), inside};
}

std::expected<PlacedText, FsIoError> read_utf8_file_placed(const fs::path& path, std::span<const fs::path> roots,
                                                           std::uint64_t max_size) {
  auto read = read_file_placed(path, roots, max_size);
  if (!read) return std::unexpected(FsIoError(FsIoError::ReadFile{path, read.error().io()}));
  auto text = utf8_content(std::move(read->text), path);
  if (!text) return std::unexpected(std::move(text.error()));
  read->text = std::move(*text);
  return std::move(*read);
}

// Bytes gathered before one write(2): far fewer system calls than one per
// piece of a stream.
constexpr std::size_t kAtomicWriteBuffer = std::size_t{1} << 20;

std::expected<AtomicFileWriter, FsIoError> AtomicFileWriter::create_at(const OwnedDir& in, std::string name,
                                                                       fs::path shown, ExistingFile existing,
                                                                       unsigned mode, Durability durability) {
  auto create_error = [&](IoError io) { return std::unexpected(FsIoError::CreateFile{shown, std::move(io)}); };
  if (name.find('\0') != std::string::npos || name.find('/') != std::string::npos) return create_error(nul_error());
  UniqueFd dir(::fcntl(in.get(), F_DUPFD_CLOEXEC, 0));
  if (!dir) return create_error(IoError::last());
  const fs::path destination(name);
  fs::path temp;
  UniqueFd file;
  for (int attempt = 0;; ++attempt) {
    temp = destination;
    temp += temp_suffix();
    const int fd = ::openat(dir.get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0) {
      UniqueFd opened(fd);
      // Locked until renamed, so that a sweep of abandoned temporaries
      // passes it by. A sweep may have taken the file before the lock: then
      // it is gone or going, and another name is tried.
      if (holds_own_temp(opened.get(), dir.get(), temp)) {
        file = std::move(opened);
        break;
      }
      if (attempt == 15) return create_error(IoError::from_errno(EEXIST));
      continue;
    }
    const IoError failed = IoError::last();
    if (failed.code() != EEXIST || attempt == 15) {
      // A file that may not be replaced is reported as existing even where
      // no temporary could be made beside it (a read-only directory).
      struct stat st;
      if (existing == ExistingFile::Keep && ::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        return create_error(IoError::from_errno(EEXIST));
      return create_error(failed);
    }
  }
  AtomicFileWriter writer(std::move(dir), shown, destination, std::move(temp), std::move(file), existing);
  writer.durability_ = durability;
  struct stat st;
  if (::fstatat(writer.dir_.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
      ::fchmod(writer.file_.get(), st.st_mode & 07777) != 0) {
    auto failed = writer.fail(FsIoError::WriteFile{shown, IoError::last()});
    return std::unexpected(std::move(failed.error()));
  }
  return writer;
}

std::expected<AtomicFileWriter, FsIoError> AtomicFileWriter::create_in_place_at(const OwnedDir& in, std::string name,
                                                                                fs::path shown, unsigned mode,
                                                                                Durability durability) {
  auto create_error = [&](IoError io) { return std::unexpected(FsIoError::CreateFile{shown, std::move(io)}); };
  if (name.find('\0') != std::string::npos || name.find('/') != std::string::npos) return create_error(nul_error());
  UniqueFd dir(::fcntl(in.get(), F_DUPFD_CLOEXEC, 0));
  if (!dir) return create_error(IoError::last());
  const int fd = ::openat(dir.get(), name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return create_error(IoError::last());
  AtomicFileWriter writer(std::move(dir), shown, fs::path(name), fs::path(name), UniqueFd(fd), ExistingFile::Replace);
  writer.durability_ = durability;
  return writer;
}

AtomicFileWriter::AtomicFileWriter(UniqueFd dir, fs::path target, fs::path destination, fs::path temp,
                                   UniqueFd file, ExistingFile existing)
    : dir_(std::move(dir)),
      target_(std::move(target)),
      destination_(std::move(destination)),
      temp_(std::move(temp)),
      file_(std::move(file)),
      existing_(existing) {}

AtomicFileWriter::AtomicFileWriter(AtomicFileWriter&& other) noexcept
    : dir_(std::move(other.dir_)),
      target_(std::move(other.target_)),
      destination_(std::move(other.destination_)),
      temp_(std::exchange(other.temp_, fs::path())),
      file_(std::move(other.file_)),
      existing_(other.existing_),
      durability_(other.durability_),
      pending_(std::move(other.pending_)),
      written_(other.written_) {}

AtomicFileWriter::~AtomicFileWriter() {
  if (!temp_.empty()) ::unlinkat(dir_.get(), temp_.c_str(), 0);
}

std::expected<void, FsIoError> AtomicFileWriter::fail(FsIoError error) {
  file_ = UniqueFd();
  if (!temp_.empty()) ::unlinkat(dir_.get(), temp_.c_str(), 0);
  temp_.clear();
  pending_.clear();
  return std::unexpected(std::move(error));
}

std::expected<void, FsIoError> AtomicFileWriter::write_through(std::string_view bytes) {
  if (!write_all(file_.get(), bytes)) return fail(FsIoError::WriteFile{target_, IoError::last()});
  // Large writes start their way to the disk at once, so that the flush of
  // commit has little left to wait for; a failure shows there.
  if (durability_ == Durability::Stable && bytes.size() >= kAtomicWriteBuffer)
    ::sync_file_range(file_.get(), static_cast<off_t>(written_), static_cast<off_t>(bytes.size()),
                      SYNC_FILE_RANGE_WRITE);
  written_ += bytes.size();
  return {};
}

std::expected<void, FsIoError> AtomicFileWriter::flush() {
  if (auto written = write_through(pending_); !written) return written;
  pending_.clear();
  return {};
}

std::expected<void, FsIoError> AtomicFileWriter::write(std::string_view bytes) {
  if (temp_.empty()) return std::unexpected(FsIoError::WriteFile{target_, IoError::from_errno(EBADF)});
  // A large piece with nothing gathered goes straight to the file.
  if (pending_.empty() && bytes.size() >= kAtomicWriteBuffer) return write_through(bytes);
  if (pending_.capacity() < kAtomicWriteBuffer) pending_.reserve(kAtomicWriteBuffer);
  pending_ += bytes;
  if (pending_.size() >= kAtomicWriteBuffer) return flush();
  return {};
}

std::expected<void, FsIoError> AtomicFileWriter::commit() && {
  if (temp_.empty()) return std::unexpected(FsIoError::WriteFile{target_, IoError::from_errno(EBADF)});
  if (auto flushed = flush(); !flushed) return flushed;
  auto write_failed = [&] { return fail(FsIoError::WriteFile{target_, IoError::last()}); };
  if (durability_ == Durability::Stable && ::fsync(file_.get()) != 0 && errno != EINVAL && errno != EROFS)
    return write_failed();
  // The lock on the temporary lasts until it is renamed: a second handle,
  // opened for reading only, shares it past the close, so that the file is
  // closed after writing under its own name and never under the target's.
  UniqueFd lock_holder = shared_lock_holder(file_.get(), dir_.get(), temp_);
  if (!file_.close()) return write_failed();
  // A writer in place is its own temporary: there is nothing to rename.
  if (temp_.native() == destination_.native()) {
    temp_.clear();
    return {};
  }
  int renamed = existing_ == ExistingFile::Keep
                    ? rename_no_replace(dir_.get(), temp_, destination_)
                    : ::renameat(dir_.get(), temp_.c_str(), dir_.get(), destination_.c_str());
  if (renamed != 0) {
    // A directory in the way (or a file that may not be replaced) is a
    // failure to create the file, as opening it for writing would report.
    if (errno == EEXIST || errno == EISDIR) return fail(FsIoError::CreateFile{target_, IoError::last()});
    return write_failed();
  }
  temp_.clear();
  return {};
}

int check_sole_open(int fd) {
  // A write lease is granted only to the one open file description of the
  // file. Dropped at once: a lease held while someone opens the file would
  // have the kernel signal this process to give it up. Once the spare is
  // not the target any more, only an opener by the spare's own name could
  // open it anew. Should an opener still slip into the moment the lease is
  // held, the kernel's signal is SIGURG, which is ignored unless handled,
  // not the default SIGIO, which would end the process.
  if (::fcntl(fd, F_SETSIG, SIGURG) != 0) return errno;
  if (::fcntl(fd, F_SETLEASE, F_WRLCK) != 0) return errno;
  ::fcntl(fd, F_SETLEASE, F_UNLCK);
  return 0;
}

FileRewrites::FileRewrites(const OwnedDir& dir, std::string name, fs::path shown, SoleOpenCheck sole_open)
    : target_(std::move(shown)),
      dir_(dir.copy()),
      name_(std::move(name)),
      sole_open_(sole_open) {}

FileRewrites::~FileRewrites() { drop_spare(); }

void FileRewrites::drop_spare() {
  if (!spare_.empty()) ::unlinkat(dir_.get(), spare_.c_str(), 0);
  spare_.clear();
}

// Fills the spare (made beside the target when there is none yet, with the
// target's permission bits) and swaps it with the target; false, with
// nothing at the target changed, when that cannot be done.
bool FileRewrites::swap_in(std::string_view bytes) {
  UniqueFd file;
  if (!spare_.empty()) {
    // Opened without truncating: nothing in it changes before the proof.
    UniqueFd opened(::openat(dir_.get(), spare_.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    if (!opened || ::fstat(opened.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) return false;
    if (const int held = sole_open_(opened.get()); held != 0) {
      // Someone still reads it (EAGAIN): a fresh spare next time. No
      // proof to be had here at all: no more swaps.
      if (held != EAGAIN) swaps_ = false;
      return false;
    }
    file = std::move(opened);
  } else {
    struct stat st;
    if (::fstatat(dir_.get(), name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return false;
    std::string spare = name_ + temp_suffix();
    UniqueFd opened(::openat(dir_.get(), spare.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                             st.st_mode & 07777));
    if (!opened) return false;
    spare_ = std::move(spare);
    file = std::move(opened);
    if (::fchmod(file.get(), st.st_mode & 07777) != 0) return false;
  }
  if (!write_all(file.get(), bytes) || ::ftruncate(file.get(), static_cast<off_t>(bytes.size())) != 0 ||
      !file.close())
    return false;
  if (::renameat2(dir_.get(), spare_.c_str(), dir_.get(), name_.c_str(), RENAME_EXCHANGE) == 0) return true;
  if (errno == EINVAL || errno == ENOSYS) swaps_ = false;
  return false;
}

std::expected<void, FsIoError> FileRewrites::write(std::string_view bytes) {
  if (has_nul(fs::path(name_))) return std::unexpected(FsIoError(FsIoError::CreateFile{target_, nul_error()}));
  if (written_ && swaps_ && swap_in(bytes)) return {};
  drop_spare();
  std::expected<void, FsIoError> written;
  if (!dir_) {
    written = std::unexpected(FsIoError(FsIoError::CreateFile{target_, IoError::from_errno(EBADF)}));
  } else {
    auto writer = AtomicFileWriter::create_at(dir_, name_, target_, ExistingFile::Replace, 0666,
                                              Durability::Unflushed);
    if (!writer) written = std::unexpected(std::move(writer.error()));
    else if (written = writer->write(bytes); written) written = std::move(*writer).commit();
  }
  written_ = written.has_value();
  return written;
}

std::expected<bool, FsIoError> stat_is_regular_file(const fs::path& path) {
  auto st = stat_file(path);
  if (st) return S_ISREG(st->st_mode);
  if (st.error().is_not_found()) return false;
  return std::unexpected(FsIoError(FsIoError::IsFile{path, std::move(st.error())}));
}

bool is_path_inside(const fs::path& path, const fs::path& root) {
  return std::ranges::mismatch(root, path).in1 == root.end();
}

std::optional<fs::path> first_link_below(const fs::path& root, const fs::path& relative, bool including_last) {
  std::vector<fs::path> parts;
  for (const fs::path& part : relative.relative_path())
    if (!part.empty() && part != ".") parts.push_back(part);
  if (!including_last && !parts.empty()) parts.pop_back();
  fs::path at = root;
  for (const fs::path& part : parts) {
    at /= part;
    struct stat st;
    if (::lstat(at.c_str(), &st) != 0) return std::nullopt;
    if (S_ISLNK(st.st_mode)) return at;
    if (!S_ISDIR(st.st_mode)) return std::nullopt;
  }
  return std::nullopt;
}

std::expected<fs::path, IoError> real_path(const fs::path& path) {
  if (has_nul(path)) return std::unexpected(nul_error());
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return std::unexpected(IoError::last());
  std::string text(resolved);
  ::free(resolved);
  return fs::path(std::move(text));
}

std::expected<fs::path, FsIoError> canonicalize_utf8_path(const fs::path& path) {
  auto fail = [&](IoError io) { return std::unexpected(FsIoError(FsIoError::Canonicalize{path, std::move(io)})); };
  auto resolved = real_path(path);
  if (!resolved) return fail(std::move(resolved.error()));
  if (!is_valid_utf8(resolved->native())) return fail(IoError::custom("invalid data: path is not valid UTF-8"));
  return std::move(*resolved);
}

std::expected<fs::path, IoError> user_output_file(const fs::path& path) {
  if (has_nul(path)) return std::unexpected(nul_error());
  struct ::stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
  auto resolved = real_path(path);
  if (!resolved) {
    if (resolved.error().code() != ENOENT) return std::unexpected(std::move(resolved.error()));
    std::error_code ec;
    const fs::path target = fs::read_symlink(path, ec);
    return std::unexpected(
        IoError::custom(fmt::format("a symbolic link to `{}`, which leads to no file", ec ? "?" : target.string())));
  }
  if (stat_path(*resolved, st) && S_ISDIR(st.st_mode)) return std::unexpected(IoError::from_errno(EISDIR));
  return std::move(*resolved);
}

}  // namespace kestro
