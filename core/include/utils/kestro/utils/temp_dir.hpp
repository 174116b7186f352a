// Private temporary directories owned by the object that made them: created
// empty in the system's temporary area and removed, with everything in
// them, when the owner is dropped. A process killed before it could remove
// its directories leaves them behind; the next process that makes one
// sweeps them: each directory holds an owner file, locked for as long as
// its maker lives, so only directories whose maker is gone are removed.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <utility>

#include "kestro/utils/fs_error.hpp"
#include "kestro/utils/owned_tree.hpp"
#include "kestro/utils/unique_fd.hpp"

namespace kestro {

class OwnedTempDir {
 public:
  // A fresh directory named ".tmp" and six random characters in the system's
  // temporary area ($TMPDIR, else /tmp); MkTempDir on failure. The first
  // call in a process first removes what killed processes left there.
  static std::expected<OwnedTempDir, FsIoError> create();

  OwnedTempDir(OwnedTempDir&& other) noexcept
      : path_(std::exchange(other.path_, fs::path())),
        area_(std::exchange(other.area_, std::nullopt)),
        tree_(std::exchange(other.tree_, std::nullopt)),
        owner_(std::move(other.owner_)) {}
  OwnedTempDir& operator=(OwnedTempDir&& other) noexcept;
  OwnedTempDir(const OwnedTempDir&) = delete;
  OwnedTempDir& operator=(const OwnedTempDir&) = delete;
  // Removes the directory and its contents; a failure to remove is ignored.
  ~OwnedTempDir() { remove(); }

  const fs::path& path() const { return path_; }
  // The directory as an owned tree, for every write and removal inside it.
  const OwnedTree& tree() const { return *tree_; }
  // Gives up ownership: the directory stays on disk (no longer swept as
  // abandoned) and its path is returned.
  fs::path release() noexcept;

 private:
  OwnedTempDir(fs::path path, OwnedTree area, OwnedTree tree, UniqueFd owner)
      : path_(std::move(path)), area_(std::move(area)), tree_(std::move(tree)), owner_(std::move(owner)) {}
  void remove() noexcept;
  fs::path path_;
  std::optional<OwnedTree> area_;  // the temporary area holding it
  std::optional<OwnedTree> tree_;
  UniqueFd owner_;  // the locked owner file
};

// The name of the owner file in each temporary directory.
inline constexpr const char* kTempOwnerFile = ".kestro-owner";

// Removes, below the temporary area `area`, every directory named as
// OwnedTempDir names them, owned by this user, that holds an owner file no
// live process holds locked. Anything else is left alone.
void sweep_abandoned_temp_dirs(const OwnedTree& area);

}  // namespace kestro
