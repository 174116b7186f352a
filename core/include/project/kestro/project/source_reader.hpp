// Byte readers handed out for the files of a project. A read fills the start
// of the buffer and returns the count, 0 at end of input; short counts are
// normal.
#pragma once

#include "kestro/project/namespace.hpp"

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "kestro/utils/error.hpp"
#include "kestro/utils/fs_error.hpp"
#include "kestro/utils/unique_fd.hpp"

namespace kestro::project {

class SourceReader {
 public:
  virtual ~SourceReader() = default;
  virtual std::expected<std::size_t, IoError> read(std::span<char> buffer) = 0;
  // The number of bytes left to read when the reader knows it cheaply;
  // none otherwise (or when finding out failed: reads then tell).
  virtual std::optional<std::size_t> known_size() const { return std::nullopt; }
};

using SourceReaderPtr = std::unique_ptr<SourceReader>;

// A regular file opened read-only; the descriptor is closed with the reader.
// Reading ends at the size the file had when it was opened, so a file that
// grows while it is read (or a device posing as one) cannot grow memory.
class FileSourceReader : public SourceReader {
 public:
  // Fails with OpenFile naming `path`; anything but a regular file (a FIFO,
  // a device) with ReadFile "not a regular file", without waiting.
  static std::expected<std::unique_ptr<FileSourceReader>, FsIoError> open(const std::filesystem::path& path);
  // The file `relative` below the directory `dir`, open as `dir_fd`, when
  // it opens without leaving that directory (see `open_beneath`); then as
  // `open` of `dir / relative` would be (the path is only made for a
  // failure). None when it does not open so.
  static std::optional<std::expected<std::unique_ptr<FileSourceReader>, FsIoError>> open_beneath(
      int dir_fd, const std::filesystem::path& dir, const std::string& relative);
  // A reader of `fd`, opened from `shown` for reading without blocking, once
  // it passes `open`'s checks of its kind.
  static std::expected<std::unique_ptr<FileSourceReader>, FsIoError> of_descriptor(UniqueFd fd,
                                                                                   const std::filesystem::path& shown);
  FileSourceReader(const FileSourceReader&) = delete;
  FileSourceReader& operator=(const FileSourceReader&) = delete;
  std::expected<std::size_t, IoError> read(std::span<char> buffer) override;
  // The size of a regular file not yet read from.
  std::optional<std::size_t> known_size() const override;

 private:
  FileSourceReader(UniqueFd fd, std::uint64_t size) : fd_(std::move(fd)), remaining_(size) {}
  // A reader of a file opened and checked for reading, whose status is `st`.
  static std::unique_ptr<FileSourceReader> of_opened(UniqueFd fd, const struct ::stat& st);
  UniqueFd fd_;
  std::uint64_t remaining_;  // bytes of the opened size not yet read
  bool started_ = false;
};

// A reader over its own copy of some bytes.
class BytesSourceReader : public SourceReader {
 public:
  explicit BytesSourceReader(std::string bytes) : bytes_(std::move(bytes)) {}
  std::expected<std::size_t, IoError> read(std::span<char> buffer) override;

 private:
  std::string bytes_;
  std::size_t pos_ = 0;
};

}  // namespace kestro::project
