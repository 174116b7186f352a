#include "kestro/utils/temp_dir.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "kestro/utils/interrupt.hpp"
#include "kestro/utils/unique_fd.hpp"

namespace kestro {

namespace {

constexpr std::string_view kTempPrefix = ".tmp";
constexpr std::size_t kTempRandom = 6;  // what mkdtemp(3) and OwnedTree::create_fresh_dir fill in
// The process lock file's name: this and six random characters.
constexpr std::string_view kProcessOwnerPrefix = ".kestro-owner-";

bool is_random_tail(std::string_view tail) {
  return tail.size() == kTempRandom && std::ranges::all_of(tail, [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
         });
}

bool is_temp_dir_name(std::string_view name) {
  return name.starts_with(kTempPrefix) && is_random_tail(name.substr(kTempPrefix.size()));
}

std::string mark_name(std::string_view dir_name) { return std::string(dir_name) + std::string(kTempOwnerSuffix); }

// Whether the file open as `fd` is still the one named `name` in `dir`.
bool still_named(int dir, const std::string& name, int fd) {
  struct ::stat held {};
  struct ::stat named {};
  return ::fstat(fd, &held) == 0 && ::fstatat(dir, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

// The process's lock file in one temporary area, held (shared) while the
// process has temporary directories there; removed when the last of them
// goes.
struct AreaOwner {
  std::optional<OwnedTree> area;
  bool swept = false;
  std::string name;
  UniqueFd fd;
  std::size_t live = 0;
};

struct ProcessOwners {
  std::mutex mutex;
  std::map<fs::path, AreaOwner> areas;
};

ProcessOwners& process_owners() {
  static ProcessOwners owners;
  return owners;
}

// Makes and locks the process lock file in its area; false when it cannot.
bool make_process_owner(AreaOwner& owner, const fs::path& base) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string path = (base / (std::string(kProcessOwnerPrefix) + "XXXXXX")).string();
    const int fd = ::mkostemp(path.data(), O_CLOEXEC);
    if (fd < 0) return false;
    UniqueFd held(fd);
    const std::string name = fs::path(path).filename().native();
    // A sweep may take the file before it is locked: then another is made.
    if (::flock(held.get(), LOCK_SH | LOCK_NB) == 0 && still_named(owner.area->fd(), name, held.get())) {
      owner.name = name;
      owner.fd = std::move(held);
      return true;
    }
  }
  return false;
}

// One directory fewer in the area at `base`: the lock goes with the last.
// One left unfinished (`removed` false) is the next sweep's, which this
// process then runs again when it next makes a directory there.
void forget_one(const fs::path& base, bool removed) {
  ProcessOwners& owners = process_owners();
  std::lock_guard lock(owners.mutex);
  auto it = owners.areas.find(base);
  if (it == owners.areas.end()) return;
  if (!removed) it->second.swept = false;
  if (it->second.live == 0 || --it->second.live > 0) return;
  AreaOwner& owner = it->second;
  if (owner.fd) (void)owner.area->remove_file(owner.name);
  owner.fd.reset();
  owner.name.clear();
}

}  // namespace

bool sweep_abandoned_temp_dirs(const OwnedTree& area) {
  auto names = area.list(".");
  if (!names) return true;
  // A lock that can be taken exclusively is held by no live process.
  const auto free_lock = [&](const std::string& name) -> std::optional<UniqueFd> {
    auto file = area.open_file(name, O_RDONLY | O_NONBLOCK);
    struct ::stat st {};
    if (!file || ::fstat(file->get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return std::nullopt;
    if (::flock(file->get(), LOCK_EX | LOCK_NB) != 0) return std::nullopt;
    return std::move(*file);
  };
  // A stop ends the sweep between two entries: what is left stays marked.
  const OwnedTree::StopProbe stop = [] { return interrupted(); };
  for (const std::string& name : *names) {
    if (interrupted()) return false;
    if (name.ends_with(kTempOwnerSuffix)) {
      const std::string dir = name.substr(0, name.size() - kTempOwnerSuffix.size());
      if (!is_temp_dir_name(dir)) continue;
      // Held while both go.
      auto held = free_lock(name);
      if (!held) continue;
      if (auto removed = area.remove_all(dir, stop); removed) (void)area.remove_file(name);
    } else if (name.starts_with(kProcessOwnerPrefix) && is_random_tail(name.substr(kProcessOwnerPrefix.size()))) {
      if (auto held = free_lock(name)) (void)area.remove_file(name);
    }
  }
  return !interrupted();
}

std::expected<OwnedTempDir, FsIoError> OwnedTempDir::create() {
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  if (ec) return std::unexpected(FsIoError(FsIoError::MkTempDir{IoError::from_errno(ec.value())}));
  // One spelling per area, its links resolved (a temporary directory
  // reached through a link is used by where it leads): each directory's
  // parent path names its owner, and is opened without following a link.
  base = resolve_user_root(base);
  ProcessOwners& owners = process_owners();
  std::lock_guard lock(owners.mutex);
  AreaOwner& owner = owners.areas[base];
  if (!owner.area) {
    auto area = OwnedTree::open(base);
    if (!area) return std::unexpected(FsIoError(FsIoError::MkTempDir{area.error().io()}));
    owner.area.emplace(std::move(*area));
  }
  // A sweep a stop ended is taken up again by the next call; the stop is
  // the caller's to hear at its next safe point.
  if (!owner.swept) owner.swept = sweep_abandoned_temp_dirs(*owner.area);
  if (!owner.fd && !make_process_owner(owner, base))
    return std::unexpected(FsIoError(FsIoError::MkTempDir{IoError::last()}));
  std::string made = (base / ".tmpXXXXXX").string();
  if (::mkdtemp(made.data()) == nullptr) return std::unexpected(FsIoError(FsIoError::MkTempDir{IoError::last()}));
  fs::path path(std::move(made));
  const std::string name = path.filename().native();
  // The mark: a second name of the locked file.
  if (::linkat(owner.area->fd(), owner.name.c_str(), owner.area->fd(), mark_name(name).c_str(), 0) != 0) {
    const IoError failed = IoError::last();
    (void)owner.area->remove_dir(name);
    return std::unexpected(FsIoError(FsIoError::MkTempDir{failed}));
  }
  ++owner.live;
  return OwnedTempDir(std::move(path));
}

std::expected<OwnedTempDir, FsIoError> OwnedTempDir::create_in(std::shared_ptr<const OwnedTree> place) {
  if (!place) return create();
  auto made = place->create_fresh_dir(".", kTempPrefix);
  if (!made) return std::unexpected(std::move(made.error()));
  fs::path path = place->at(*made);
  return OwnedTempDir(std::move(path), std::move(place));
}

OwnedTempDir& OwnedTempDir::operator=(OwnedTempDir&& other) noexcept {
  if (this != &other) {
    remove();
    path_ = std::exchange(other.path_, fs::path());
    place_ = std::move(other.place_);
  }
  return *this;
}

fs::path OwnedTempDir::release() noexcept {
  if (path_.empty()) return {};
  if (place_) {
    place_.reset();
    return std::exchange(path_, fs::path());
  }
  // A kept directory is no sweep's: its mark goes.
  if (auto area = OwnedTree::open_parent(path_))
    (void)area->remove_file(mark_name(path_.filename().native()));
  forget_one(path_.parent_path(), true);
  return std::exchange(path_, fs::path());
}

// The removal hears a stop, as all long work does: a clone's work tree of
// many thousand files would otherwise hold a Ctrl-C for as long as it takes.
// It mostly runs as the command unwinds from that very stop, so it takes
// CleanupStop's grace: a small directory still goes whole, a large one is
// left as a killed process leaves it, marked, for the next sweep (this
// process's next directory in the area runs one again); the stop itself is
// the command's outcome, never lost here. Nothing is thrown from a
// destructor's work: a failure, of memory too, leaves the directory so.
void OwnedTempDir::remove() noexcept {
  if (path_.empty()) return;
  const fs::path path = std::exchange(path_, fs::path());
  if (place_) {
    // What cannot be removed now goes with the place's own sweep.
    try {
      (void)place_->remove_all(path.filename(), CleanupStop());
    } catch (...) {
    }
    place_.reset();
    return;
  }
  bool removed = false;
  try {
    const std::string name = path.filename().native();
    if (auto area = OwnedTree::open_parent(path))
      if (auto gone = area->remove_all(name, CleanupStop()); gone) {
        (void)area->remove_file(mark_name(name));
        removed = true;
      }
  } catch (...) {
  }
  try {
    forget_one(path.parent_path(), removed);
  } catch (...) {
  }
}

}  // namespace kestro
