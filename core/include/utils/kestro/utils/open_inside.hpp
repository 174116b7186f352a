// Opening a file below a directory held open, its links followed only while
// they stay inside that directory.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "kestro/utils/error.hpp"
#include "kestro/utils/unique_fd.hpp"

namespace kestro {

// Why a file did not open inside the directory: the opening failed (`io`),
// or its links lead out of the directory, to `outside` (the real path of
// what they lead to).
struct InsideOpenFailure {
  IoError io;
  std::optional<std::filesystem::path> outside;
};

// `relative` below the directory open as `root_fd`, opened for reading
// without blocking. Resolved beneath the directory first, as the kernel
// does it (set_beneath_open_how). A link it will not follow there (an
// absolute one, or one through `..` above the directory) is followed, the
// file reached only located (O_PATH), and kept only when the real path of
// that very descriptor lies inside the directory's: what was checked is
// what is read, never looked up again by its name. A regular file or a
// directory so reached is opened again through its descriptor; anything
// else (a device, a FIFO) comes back as the located descriptor, never
// opened, which every reader's kind check refuses.
std::expected<UniqueFd, InsideOpenFailure> open_inside(int root_fd, const std::string& relative);

}  // namespace kestro
