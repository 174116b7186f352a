// Reading a file that a link may lead anywhere, together with where the
// file read lies: what it holds may be shown only when that is a place of
// the product's own.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

#include "kestro/utils/fs_error.hpp"

namespace kestro {

// A text file read as read_utf8_file reads it, and whether the file read
// lies below one of `roots` once every link, its own and the roots', is
// resolved: told from the descriptor read, never from the path looked up
// again. A file whose place cannot be told lies outside.
struct PlacedText {
  std::string text;
  bool inside = false;
};
std::expected<PlacedText, FsIoError> read_utf8_file_placed(const std::filesystem::path& path,
                                                           std::span<const std::filesystem::path> roots,
                                                           std::uint64_t max_size);
// The same read as read_file, its bytes unchecked (`text` may hold any).
std::expected<PlacedText, FsIoError> read_file_placed(const std::filesystem::path& path,
                                                      std::span<const std::filesystem::path> roots,
                                                      std::uint64_t max_size);

}  // namespace kestro
