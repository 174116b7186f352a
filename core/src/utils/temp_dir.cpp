#include "kestro/utils/temp_dir.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <string_view>
#include <system_error>

namespace kestro {

namespace {

constexpr std::string_view kTempPrefix = ".tmp";
constexpr std::size_t kTempRandom = 6;  // what mkdtemp(3) fills in

bool is_temp_dir_name(std::string_view name) {
  return name.size() == kTempPrefix.size() + kTempRandom && name.starts_with(kTempPrefix) &&
         std::ranges::all_of(name.substr(kTempPrefix.size()),
                             [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); });
}

// Whether this process has swept its temporary area yet.
std::atomic<bool> swept{false};

}  // namespace

void sweep_abandoned_temp_dirs(const OwnedTree& area) {
  auto names = area.list(".");
  if (!names) return;
  for (const std::string& name : *names) {
    if (!is_temp_dir_name(name)) continue;
    auto st = area.status(name);
    if (!st || !S_ISDIR(st->st_mode) || st->st_uid != ::geteuid()) continue;
    // The owner file proves the directory one of ours; its lock, free,
    // proves its maker gone. Held until the directory is removed, so that
    // no maker can take the name meanwhile.
    auto owner = area.open_file(fs::path(name) / kTempOwnerFile, O_RDONLY | O_NONBLOCK);
    struct ::stat held {};
    if (!owner || ::fstat(owner->get(), &held) != 0 || !S_ISREG(held.st_mode)) continue;
    if (::flock(owner->get(), LOCK_EX | LOCK_NB) != 0) continue;
    (void)area.remove_all(name);
  }
}

std::expected<OwnedTempDir, FsIoError> OwnedTempDir::create() {
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  if (ec) return std::unexpected(FsIoError(FsIoError::MkTempDir{IoError::from_errno(ec.value())}));
  auto area = OwnedTree::open(base);
  if (!area) return std::unexpected(FsIoError(FsIoError::MkTempDir{area.error().io()}));
  if (!swept.exchange(true)) sweep_abandoned_temp_dirs(*area);
  for (int attempt = 0;; ++attempt) {
    std::string name = (base / ".tmpXXXXXX").string();
    if (::mkdtemp(name.data()) == nullptr) return std::unexpected(FsIoError(FsIoError::MkTempDir{IoError::last()}));
    fs::path path(std::move(name));
    auto tree = area->subtree(path.filename());
    if (!tree) {
      ::rmdir(path.c_str());
      return std::unexpected(FsIoError(FsIoError::MkTempDir{tree.error().io()}));
    }
    auto owner = tree->open_file(kTempOwnerFile, O_RDONLY | O_CREAT | O_EXCL, 0600);
    // A sweep of another process may have taken the fresh directory before
    // its owner file was locked: then it is the sweep's, and another name
    // is made.
    if (owner && ::flock(owner->get(), LOCK_SH | LOCK_NB) == 0)
      return OwnedTempDir(std::move(path), std::move(*area), std::move(*tree), std::move(*owner));
    if (!owner && attempt == 0) {
      (void)area->remove_all(path.filename());
      return std::unexpected(FsIoError(FsIoError::MkTempDir{owner.error().io()}));
    }
    if (attempt == 15) return std::unexpected(FsIoError(FsIoError::MkTempDir{IoError::from_errno(EEXIST)}));
  }
}

OwnedTempDir& OwnedTempDir::operator=(OwnedTempDir&& other) noexcept {
  if (this != &other) {
    remove();
    path_ = std::exchange(other.path_, fs::path());
    area_ = std::exchange(other.area_, std::nullopt);
    tree_ = std::exchange(other.tree_, std::nullopt);
    owner_ = std::move(other.owner_);
  }
  return *this;
}

fs::path OwnedTempDir::release() noexcept {
  // A kept directory is no sweep's: its owner file goes.
  if (tree_) (void)tree_->remove_file(kTempOwnerFile);
  owner_.reset();
  tree_.reset();
  area_.reset();
  return std::exchange(path_, fs::path());
}

void OwnedTempDir::remove() noexcept {
  if (path_.empty() || !area_) return;
  tree_.reset();
  (void)area_->remove_all(path_.filename());
  owner_.reset();
  area_.reset();
  path_.clear();
}

}  // namespace kestro
