// Opening a file below a directory held open, links kept inside it.
#include "kestro/utils/open_inside.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>

#include <fmt/format.h>

#include "kestro/utils/fs.hpp"

namespace kestro {

namespace {

long open_how_at(int dir_fd, const std::string& relative, const ::open_how& how) {
  for (;;) {
    const long fd = ::syscall(SYS_openat2, dir_fd, relative.c_str(), &how, sizeof how);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

// The path the kernel gives the file open as `fd`: where that descriptor
// is, whatever happened to the names on the way to it since. Through the
// calling thread's own table, which a worker may hold apart from the
// process's (use_private_descriptor_table).
std::expected<std::filesystem::path, IoError> descriptor_path(int fd) {
  const std::string link = fmt::format("/proc/thread-self/fd/{}", fd);
  char buffer[PATH_MAX];
  const ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer);
  if (n < 0) return std::unexpected(IoError::last());
  if (static_cast<std::size_t>(n) >= sizeof buffer) return std::unexpected(IoError::from_errno(ENAMETOOLONG));
  return std::filesystem::path(std::string(buffer, static_cast<std::size_t>(n)));
}

}  // namespace

std::expected<UniqueFd, InsideOpenFailure> open_inside(int root_fd, const std::string& relative) {
  auto fail = [](IoError io, std::optional<std::filesystem::path> outside = std::nullopt) {
    return std::unexpected(InsideOpenFailure{std::move(io), std::move(outside)});
  };
  // The system call would stop at the NUL and open another file.
  if (relative.find('\0') != std::string::npos)
    return fail(IoError::custom("file name contained an unexpected NUL byte"));
  ::open_how how;
  set_beneath_open_how(how);
  const long beneath = open_how_at(root_fd, relative, how);
  if (beneath >= 0) return UniqueFd(static_cast<int>(beneath));
  IoError refused = IoError::last();
  if (refused.code() != EXDEV) return fail(std::move(refused));

  // The links followed wherever they lead, the file only located (O_PATH:
  // nothing is opened yet), then judged by where its descriptor stands.
  how = ::open_how{};
  how.flags = O_PATH | O_CLOEXEC;
  how.resolve = RESOLVE_NO_MAGICLINKS;
  const long located = open_how_at(root_fd, relative, how);
  if (located < 0) return fail(IoError::last());
  UniqueFd found(static_cast<int>(located));
  auto root = descriptor_path(root_fd);
  if (!root) return fail(std::move(root.error()));
  auto real = descriptor_path(found.get());
  if (!real) return fail(std::move(real.error()));
  if (!is_path_inside(*real, *root)) return fail(std::move(refused), std::move(*real));
  struct ::stat st;
  if (::fstat(found.get(), &st) != 0) return fail(IoError::last());
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return found;
  auto readable = reopen_located(found.get(), st);
  if (!readable) return fail(std::move(readable.error()));
  return std::move(*readable);
}

}  // namespace kestro
