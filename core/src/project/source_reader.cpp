/*
 * Streams the bytes of a source, either from an open file or from bytes held in memory. The file
 * factories all end in of_opened, which takes ownership of the descriptor and fixes a byte budget
 * from its status. Each read then draws on that budget, and a return of 0 means the end.
 */
#include "kestro/project/source_reader.hpp"

#include "kestro/utils/fs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

namespace kestro::project {

std::unique_ptr<FileSourceReader> FileSourceReader::of_opened(UniqueFd fd, const struct ::stat& st) {
  // A directory has no size to go by; reading it fails anyway.
  const std::uint64_t size =
      S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : std::numeric_limits<std::uint64_t>::max();
  // The maximum value stands for an unknown size, which known_size checks for.
  return std::unique_ptr<FileSourceReader>(new FileSourceReader(std::move(fd), size));
}

std::expected<std::unique_ptr<FileSourceReader>, FsIoError> FileSourceReader::open(const std::filesystem::path& path) {
  struct ::stat st {};
  auto fd = open_for_reading(path, std::numeric_limits<std::uint64_t>::max(), st);
  if (!fd) return std::unexpected(std::move(fd.error()));
  return of_opened(std::move(*fd), st);
}

std::optional<std::expected<std::unique_ptr<FileSourceReader>, FsIoError>> FileSourceReader::open_beneath(
    int dir_fd, const std::filesystem::path& dir, const std::string& relative) {
  // The `kestro::` qualifier is needed, since the plain name would find this member function.
  // Failure to open gives nullopt without a reason, leaving the caller to choose another way.
  auto fd = kestro::open_beneath(dir_fd, relative);
  if (!fd) return std::nullopt;
  struct ::stat st {};
  // Anything but a regular file goes through the ready_for_reading checks, with the joined path
  // for its errors.
  if (::fstat(fd->get(), &st) != 0 || !S_ISREG(st.st_mode)) return of_descriptor(std::move(*fd), dir / relative);
  return of_opened(std::move(*fd), st);
}

std::expected<std::unique_ptr<FileSourceReader>, FsIoError> FileSourceReader::of_descriptor(
    UniqueFd fd, const std::filesystem::path& shown) {
  struct ::stat st {};
  if (auto ready = ready_for_reading(fd.get(), shown, std::numeric_limits<std::uint64_t>::max(), st); !ready)
    return std::unexpected(std::move(ready.error()));
  return of_opened(std::move(fd), st);
}

std::expected<std::size_t, IoError> FileSourceReader::read(std::span<char> buffer) {
  // Set before anything can fail, so even an empty or failed read ends known_size.
  started_ = true;
  if (remaining_ == 0) return 0;
  // Bytes appended after opening are not delivered: with 10 left and a buffer of 4, reads ask for
  // 4, 4 and 2, then return 0.
  const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), remaining_));
  for (;;) {
    ssize_t n = ::read(fd_.get(), buffer.data(), wanted);
    if (n >= 0) {
      remaining_ -= static_cast<std::uint64_t>(n);
      return static_cast<std::size_t>(n);
    }
    // A signal may interrupt the call before any data arrives; the same read is then repeated.
    if (errno != EINTR) return std::unexpected(IoError::last());
  }
}

std::optional<std::size_t> FileSourceReader::known_size() const {
  // Once reading starts, `remaining_` is what is left and no longer the size.
  if (started_ || remaining_ == std::numeric_limits<std::uint64_t>::max()) return std::nullopt;
  return static_cast<std::size_t>(remaining_);
}

std::expected<std::size_t, IoError> BytesSourceReader::read(std::span<char> buffer) {
  // `pos_` never passes the end, so the subtraction cannot wrap; at the end it gives 0.
  std::size_t n = std::min(buffer.size(), bytes_.size() - pos_);
  std::memcpy(buffer.data(), bytes_.data() + pos_, n);
  pos_ += n;
  return n;
}

}  // namespace kestro::project
