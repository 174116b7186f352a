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
// does it; a link it will not follow there (an absolute one, or one through
// `..` above the directory) is followed, and the file it reaches is kept
// only when the real path of that very descriptor lies inside the
// directory's: what was checked is what is read, never looked up again by
// its path. A regular file or directory comes back readable; anything else
// comes back as a descriptor that only tells its kind (opened with O_PATH,
// so a device is never opened), which every reader's kind check refuses.
std::expected<UniqueFd, InsideOpenFailure> open_inside(int root_fd, const std::string& relative);

}  // namespace kestro
