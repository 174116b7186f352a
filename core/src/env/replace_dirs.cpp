#include "kestro/env/replace_dirs.hpp"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "kestro/utils/fs.hpp"
#include "kestro/utils/log.hpp"
#include "kestro/utils/log_targets.hpp"
#include "kestro/utils/owned_tree.hpp"

namespace kestro::env {

namespace {

IoError io_of(const std::error_code& ec) { return IoError::from_errno(ec.value()); }

// Whether something is at `path`, links followed: a dangling link, and a
// path that cannot be looked up at all, count as nothing there.
bool exists_followed(const fs::path& path) {
  struct ::stat st {};
  return stat_path(path, st);
}

// Whether `a` and `b` lie on one file system; a path that cannot be looked
// up counts as on the same one (a move to it then fails as a plain move).
bool same_file_system(const fs::path& a, const fs::path& b) {
  struct ::stat sa {};
  struct ::stat sb {};
  if (!stat_path(a, sa) || !stat_path(b, sb)) return true;
  return sa.st_dev == sb.st_dev;
}

constexpr std::string_view kHolderPrefix = ".kestro-placing-";
constexpr std::string_view kHolderTemplate = "XXXXXX";  // what mkdtemp(3) fills in

// A new hidden directory in `dir` to hold trees on `dir`'s file system.
std::expected<fs::path, FsIoError> make_holder(const fs::path& dir) {
  std::string name = (dir / fmt::format("{}{}", kHolderPrefix, kHolderTemplate)).string();
  if (::mkdtemp(name.data()) == nullptr)
    return std::unexpected(FsIoError(FsIoError::MkDir{fs::path(name), IoError::last()}));
  return fs::path(std::move(name));
}

// Removes the tree at `path` (a link there goes as a link), walking it
// below its parent without recursion; a failure is logged at debug level.
void remove_tree_quietly(const fs::path& path) {
  auto parent = OwnedTree::open(path.parent_path());
  auto removed = parent ? parent->remove_all(path.filename()) : std::unexpected(std::move(parent.error()));
  if (!removed) log::debug(log::targets::kLocalDirectoryUtils, "{}", removed.error().message());
}

// The scratch directory of one transactional move, removed with what it
// holds when the move ends, unless kept for the only copy of a tree.
class Scratch {
 public:
  explicit Scratch(fs::path path) : path_(std::move(path)) {}
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  ~Scratch() {
    if (!path_.empty()) remove_tree_quietly(path_);
  }
  const fs::path& path() const { return path_; }
  fs::path release() { return std::exchange(path_, fs::path()); }

 private:
  fs::path path_;
};

fs::path staged_path(const fs::path& scratch, std::size_t i) { return scratch / ("src_" + std::to_string(i)); }
fs::path set_aside_path(const fs::path& scratch, std::size_t i) { return scratch / ("trg_" + std::to_string(i)); }

// One loop of undoing: every pair whose `from` still exists is moved back to
// its `to`, in pair order. The first failing move ends the undo.
template <typename From, typename To>
std::expected<void, FsIoError> move_back(std::size_t n, From from, To to) {
  for (std::size_t i = 0; i < n; ++i) {
    const fs::path source = from(i);
    if (source.empty() || !exists_followed(source)) continue;
    if (auto moved = move_fs_item(source, to(i)); !moved) return moved;
  }
  return {};
}

}  // namespace

bool is_holder_name(std::string_view name) {
  return name.starts_with(kHolderPrefix) && name.size() == kHolderPrefix.size() + kHolderTemplate.size();
}

std::expected<std::uint64_t, FsIoError> copy_fs_file(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
  if (ec) return std::unexpected(FsIoError(FsIoError::CopyFile{from, to, io_of(ec)}));
  const auto size = fs::file_size(to, ec);
  if (ec) return std::unexpected(FsIoError(FsIoError::CopyFile{from, to, io_of(ec)}));
  return static_cast<std::uint64_t>(size);
}

std::expected<void, FsIoError> copy_dir_recursive(const fs::path& from, const fs::path& to) {
  // Both ends held as trees: the walk is iterative, however deep the tree.
  auto source = OwnedTree::open(from);
  if (!source) return std::unexpected(FsIoError(FsIoError::ReadDir{from, source.error().io()}));
  auto destination = OwnedTree::open(to.has_parent_path() ? to.parent_path() : fs::path("."));
  if (!destination) return std::unexpected(FsIoError(FsIoError::MkDir{to, destination.error().io()}));
  return source->copy_tree(".", *destination, to.filename());
}

std::expected<void, FsIoError> move_fs_item(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) == 0) return {};
  if (errno != EXDEV) return std::unexpected(FsIoError(FsIoError::Move{from, to, IoError::last()}));
  auto st = stat_file(from);
  if (!st) return std::unexpected(FsIoError(FsIoError::Metadata{from, std::move(st.error())}));
  if (S_ISDIR(st->st_mode)) {
    if (auto copied = copy_dir_recursive(from, to); !copied) return copied;
    auto parent = OwnedTree::open(from.parent_path());
    if (!parent) return std::unexpected(FsIoError(FsIoError::RmDir{from, parent.error().io()}));
    if (auto removed = parent->remove_all(from.filename()); !removed)
      return std::unexpected(FsIoError(FsIoError::RmDir{from, removed.error().io()}));
    return {};
  }
  if (auto copied = copy_fs_file(from, to); !copied) return std::unexpected(std::move(copied.error()));
  if (::unlink(from.c_str()) != 0) return std::unexpected(FsIoError(FsIoError::RmFile{from, IoError::last()}));
  return {};
}

std::expected<void, TryMoveError> replace_dirs_transactionally(std::span<const DirMove> moves) {
  // One tree for a place that holds nothing yet: a rename that refuses to
  // replace anything puts it there whole, with nothing to set aside or
  // undo. Anything else, a failure of that rename included, goes the whole
  // way below, which also reports the failure.
  if (moves.size() == 1 && ::renameat2(AT_FDCWD, moves[0].first.c_str(), AT_FDCWD, moves[0].second.c_str(),
                                       RENAME_NOREPLACE) == 0)
    return {};
  if (moves.empty()) return {};
  // The scratch directory lies beside the first source: in the staging
  // directory the trees were built in, which the command owns.
  auto made_scratch = make_holder(moves[0].first.parent_path());
  if (!made_scratch) return std::unexpected(TryMoveError(TryMoveError::RecoveredIO{std::move(made_scratch.error())}));
  Scratch scratch_dir(std::move(*made_scratch));
  const fs::path scratch = scratch_dir.path();
  const std::size_t n = moves.size();
  const auto source = [&](std::size_t i) { return moves[i].first; };
  const auto target = [&](std::size_t i) { return moves[i].second; };
  const auto staged = [&](std::size_t i) { return staged_path(scratch, i); };
  // Where each previous target is held: the scratch directory, or for a
  // target on another file system a holding directory beside it.
  std::vector<fs::path> aside(n);
  for (std::size_t i = 0; i < n; ++i) aside[i] = set_aside_path(scratch, i);
  const auto set_aside = [&](std::size_t i) { return aside[i]; };
  std::vector<fs::path> holders;
  // The pairs whose new tree is at the target; only those are taken out
  // again when undoing (a target not yet reached still holds its old tree).
  std::vector<bool> placed(n, false);

  // On a failed undo every holding directory stays too: it may hold the
  // only copy of a previous tree.
  const auto catastrophic = [&](FsIoError err, FsIoError failed) {
    fs::path kept = scratch_dir.release();
    holders.clear();
    return TryMoveError(TryMoveError::CatastrophicIO{std::move(err), std::move(failed), std::move(kept)});
  };
  const auto remove_holders = [&] {
    for (const fs::path& h : holders) remove_tree_quietly(h);
  };
  // Undoing, in three loops over every pair: placed trees go back to the
  // scratch directory, previous targets back to their places, staged trees
  // back to their sources. Each moves an entry only when it exists.
  const auto roll_back = [&](FsIoError failed) -> TryMoveError {
    std::expected<void, FsIoError> undone = move_back(
        n, [&](std::size_t i) { return placed[i] ? target(i) : fs::path(); }, staged);
    if (undone) undone = move_back(n, set_aside, target);
    if (undone) undone = move_back(n, staged, source);
    if (!undone) return catastrophic(std::move(undone.error()), std::move(failed));
    remove_holders();
    return TryMoveError(TryMoveError::RecoveredIO{std::move(failed)});
  };

  for (std::size_t i = 0; i < n; ++i)
    if (auto moved = move_fs_item(source(i), staged(i)); !moved)
      return std::unexpected(roll_back(std::move(moved.error())));
  for (std::size_t i = 0; i < n; ++i) {
    // The tree to put in place, on the target's own file system: the staged
    // one, or a copy of it made in a holding directory beside the target,
    // so that the target never holds a part of a tree being copied.
    fs::path ready = staged(i);
    if (!same_file_system(staged(i), target(i).parent_path())) {
      auto holder = make_holder(target(i).parent_path());
      if (!holder) return std::unexpected(roll_back(std::move(holder.error())));
      holders.push_back(*holder);
      ready = *holder / "tree";
      if (auto copied = copy_dir_recursive(staged(i), ready); !copied)
        return std::unexpected(roll_back(std::move(copied.error())));
      aside[i] = *holder / "old";
    }
    if (exists_followed(target(i))) {
      // One atomic exchange where the file system allows it, so that the
      // target never stands empty, not even for a process killed midway.
      if (::renameat2(AT_FDCWD, ready.c_str(), AT_FDCWD, target(i).c_str(), RENAME_EXCHANGE) == 0) {
        if (::rename(ready.c_str(), aside[i].c_str()) != 0) {
          FsIoError failed = FsIoError::Move{ready, aside[i], IoError::last()};
          if (::renameat2(AT_FDCWD, ready.c_str(), AT_FDCWD, target(i).c_str(), RENAME_EXCHANGE) != 0)
            return std::unexpected(catastrophic(FsIoError::Move{ready, target(i), IoError::last()}, std::move(failed)));
          return std::unexpected(roll_back(std::move(failed)));
        }
        if (ready != staged(i)) remove_tree_quietly(staged(i));
        placed[i] = true;
        continue;
      }
      if (auto moved = move_fs_item(target(i), aside[i]); !moved)
        return std::unexpected(roll_back(std::move(moved.error())));
    }
    if (auto moved = move_fs_item(ready, target(i)); !moved)
      return std::unexpected(roll_back(std::move(moved.error())));
    if (ready != staged(i)) remove_tree_quietly(staged(i));
    placed[i] = true;
  }
  remove_holders();
  return {};
}

void warn_remove_failure(const OwnedTree::RemoveFailure& failure) {
  const fs::path& at = failure.path;
  const std::string path = (at.has_filename() ? at : at.parent_path()).string();
  const std::string reason = failure.io.message();
  switch (failure.step) {
    case OwnedTree::RemoveFailure::Step::ReadDir:
      log::warn(log::targets::kLocalDirectoryUtils, "failed to read directory entries for `{}`: {}", path, reason);
      break;
    case OwnedTree::RemoveFailure::Step::FileType:
      log::warn(log::targets::kLocalDirectoryUtils, "failed to get file type of `{}`: {}", path, reason);
      break;
    case OwnedTree::RemoveFailure::Step::RemoveDir:
      log::warn(log::targets::kLocalDirectoryUtils, "failed to remove empty dir `{}`: {}", path, reason);
      break;
    case OwnedTree::RemoveFailure::Step::RemoveFile:
      log::warn(log::targets::kLocalDirectoryUtils, "failed to remove file/symlink `{}`: {}", path, reason);
      break;
  }
}

void clear_dir_contents(const fs::path& dir, const std::function<bool()>& stop) {
  auto tree = OwnedTree::open(dir);
  if (!tree) {
    log::warn(log::targets::kLocalDirectoryUtils, "failed to read directory entries for `{}`: {}", dir.string(),
              tree.error().io().message());
    return;
  }
  log::debug(log::targets::kLocalDirectoryUtils, "clearing contents of dir `{}`", dir.string());
  tree->clear_contents(".", warn_remove_failure, stop);
}

}  // namespace kestro::env
