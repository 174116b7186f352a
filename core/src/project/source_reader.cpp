#include "kestro/project/source_reader.hpp"

#include "kestro/utils/fs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kestro::project {

std::expected<std::unique_ptr<FileSourceReader>, FsIoError> FileSourceReader::open(const std::filesystem::path& path) {
  auto fd = open_fd(path, O_RDONLY);
  if (!fd) return std::unexpected(FsIoError(FsIoError::OpenFile{path, fd.error()}));
  return std::unique_ptr<FileSourceReader>(new FileSourceReader(std::move(*fd)));
}

std::expected<std::size_t, IoError> FileSourceReader::read(std::span<char> buffer) {
  started_ = true;
  for (;;) {
    ssize_t n = ::read(fd_.get(), buffer.data(), buffer.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::unexpected(IoError::last());
  }
}

std::optional<std::size_t> FileSourceReader::known_size() const {
  if (started_) return std::nullopt;
  struct stat st {};
  if (::fstat(fd_.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<std::size_t>(st.st_size);
}

std::expected<std::size_t, IoError> BytesSourceReader::read(std::span<char> buffer) {
  std::size_t n = std::min(buffer.size(), bytes_.size() - pos_);
  std::memcpy(buffer.data(), bytes_.data() + pos_, n);
  pos_ += n;
  return n;
}

}  // namespace kestro::project
