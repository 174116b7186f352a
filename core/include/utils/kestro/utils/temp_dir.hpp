// Private temporary directories owned by the object that made them: created
// empty in the system's temporary area and removed, with everything in
// them, when the owner is dropped. A process killed before it could remove
// its directories leaves them behind; the next process that makes one
// sweeps them. Beside each directory lies its owner mark, a hard link of
// one lock file that its process holds locked while it has temporary
// directories: a mark whose lock is free belongs to a process that is gone.
// A process keeps one descriptor open for all of its directories.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string_view>
#include <utility>

#include "kestro/utils/fs_error.hpp"
#include "kestro/utils/owned_tree.hpp"

namespace kestro {

class OwnedTempDir {
 public:
  // A fresh directory named ".tmp" and six random characters in the system's
  // temporary area ($TMPDIR, else /tmp); MkTempDir on failure. The first
  // call in a process first removes what killed processes left there (and
  // the next after one of its own was left unfinished); a stop ends that
  // sweep early, and the next call takes it up again.
  static std::expected<OwnedTempDir, FsIoError> create();
  // The same inside `place`, a directory the caller owns and whose
  // leftovers it sweeps itself (a staging folder of an environment, which
  // the next command on the environment removes when a killed process left
  // it): no owner mark, nothing swept, every step through `place`, which is
  // kept open as long as the directory is. Without a place, create().
  // MkDir naming the directory when it cannot be made.
  static std::expected<OwnedTempDir, FsIoError> create_in(std::shared_ptr<const OwnedTree> place);

  OwnedTempDir(OwnedTempDir&& other) noexcept
      : path_(std::exchange(other.path_, fs::path())), place_(std::move(other.place_)) {}
  OwnedTempDir& operator=(OwnedTempDir&& other) noexcept;
  OwnedTempDir(const OwnedTempDir&) = delete;
  OwnedTempDir& operator=(const OwnedTempDir&) = delete;
  // Removes the directory and its contents; what a failure or a stop leaves
  // stays for the next sweep (see remove()).
  ~OwnedTempDir() { remove(); }

  const fs::path& path() const { return path_; }
  // The directory as an owned tree, for every write and removal inside it.
  std::expected<OwnedTree, FsIoError> tree() const {
    return place_ ? place_->subtree(path_.filename()) : OwnedTree::open(path_);
  }
  // Gives up ownership: the directory stays on disk (no longer swept as
  // abandoned) and its path is returned.
  fs::path release() noexcept;

 private:
  explicit OwnedTempDir(fs::path path, std::shared_ptr<const OwnedTree> place = nullptr)
      : path_(std::move(path)), place_(std::move(place)) {}
  void remove() noexcept;
  fs::path path_;
  // The directory it was made in, when one was given.
  std::shared_ptr<const OwnedTree> place_;
};

// What follows a temporary directory's name in the name of its owner mark.
inline constexpr std::string_view kTempOwnerSuffix = ".kestro-owner";

// Removes, below the temporary area `area`, every directory named as
// OwnedTempDir names them whose owner mark, owned by this user, no live
// process holds locked, then the mark; and every process lock file that no
// process holds. Anything else is left alone. A stop (`interrupted()`) ends
// it between two entries, what is left still marked: false then.
bool sweep_abandoned_temp_dirs(const OwnedTree& area);

}  // namespace kestro
