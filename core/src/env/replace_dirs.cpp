#include "kestro/env/replace_dirs.hpp"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "kestro/utils/fs.hpp"
#include "kestro/utils/log.hpp"
#include "kestro/utils/log_targets.hpp"
#include "kestro/utils/owned_tree.hpp"
#include "kestro/utils/unique_fd.hpp"

namespace kestro::env {

namespace {

// Whether something is at `spot` (a link counts as itself).
bool exists_at(const TreeSpot& spot) { return spot.tree->status(spot.relative).has_value(); }

// Whether `a` and `b` lie on one file system; a place that cannot be looked
// up counts as on the same one (a move to it then fails as a plain move).
bool same_file_system(const TreeSpot& a, const TreeSpot& b) {
  const auto sa = a.tree->status(a.relative);
  const auto sb = b.tree->status(b.relative);
  if (!sa || !sb) return true;
  return sa->st_dev == sb->st_dev;
}

constexpr std::string_view kHolderPrefix = ".kestro-placing-";
constexpr std::size_t kHolderRandom = OwnedTree::kFreshDirRandom;

// A new hidden directory, private to its maker, in the directory `dir`
// below `tree`, to hold trees on that directory's file system; its path
// below `tree`. MkDir on failure.
std::expected<fs::path, FsIoError> make_holder(const OwnedTree& tree, const fs::path& dir) {
  return tree.create_fresh_dir(dir, kHolderPrefix);
}

// Removes the tree at `spot` (a link there goes as a link); a failure is
// logged at debug level.
void remove_tree_quietly(const TreeSpot& spot) {
  if (auto removed = spot.tree->remove_all(spot.relative); !removed)
    log::debug(log::targets::kLocalDirectoryUtils, "{}", removed.error().message());
}

// The scratch directory of one transactional move, removed with what it
// holds when the move ends, unless kept for the only copy of a tree.
class Scratch {
 public:
  explicit Scratch(TreeSpot spot) : spot_(std::move(spot)) {}
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  ~Scratch() {
    if (spot_) remove_tree_quietly(*spot_);
  }
  const TreeSpot& spot() const { return *spot_; }
  // Kept on disk: its path, for the error that names it.
  fs::path release() {
    fs::path shown = spot_->path();
    spot_.reset();
    return shown;
  }

 private:
  std::optional<TreeSpot> spot_;
};

TreeSpot below(const TreeSpot& dir, std::string_view name) { return TreeSpot{dir.tree, dir.relative / name}; }

// rename(2) of one place to another; across file systems a copy of the
// file or tree followed by the removal of the original.
std::expected<void, FsIoError> move_spot(const TreeSpot& from, const TreeSpot& to) {
  auto renamed = OwnedTree::rename_between(*from.tree, from.relative, *to.tree, to.relative);
  if (renamed) return {};
  const auto* move = renamed.error().get_if<FsIoError::Move>();
  if (move == nullptr || move->io.code() != EXDEV) return renamed;
  auto st = from.tree->status(from.relative);
  if (!st) return std::unexpected(FsIoError(FsIoError::Metadata{from.path(), IoError::from_errno(ENOENT)}));
  if (S_ISDIR(st->st_mode)) {
    if (auto copied = from.tree->copy_tree(from.relative, *to.tree, to.relative); !copied) return copied;
    if (auto removed = from.tree->remove_all(from.relative); !removed)
      return std::unexpected(FsIoError(FsIoError::RmDir{from.path(), removed.error().io()}));
    return {};
  }
  if (auto copied = from.tree->copy_file(from.relative, *to.tree, to.relative); !copied)
    return std::unexpected(std::move(copied.error()));
  return from.tree->remove_file(from.relative);
}

// One loop of undoing: every pair whose `from` still exists is moved back to
// its `to`, in pair order. The first failing move ends the undo.
template <typename From, typename To>
std::expected<void, FsIoError> move_back(std::size_t n, From from, To to) {
  for (std::size_t i = 0; i < n; ++i) {
    const std::optional<TreeSpot> source = from(i);
    if (!source || !exists_at(*source)) continue;
    if (auto moved = move_spot(*source, to(i)); !moved) return moved;
  }
  return {};
}

}  // namespace

bool is_holder_name(std::string_view name) {
  return name.starts_with(kHolderPrefix) && name.size() == kHolderPrefix.size() + kHolderRandom;
}

std::expected<void, TryMoveError> replace_trees_transactionally(std::span<const TreeMove> moves) {
  // One tree for a place that holds nothing yet: a rename that refuses to
  // replace anything puts it there whole, with nothing to set aside or
  // undo. Anything else, a failure of that rename included, goes the whole
  // way below, which also reports the failure.
  if (moves.size() == 1 && OwnedTree::rename_between(*moves[0].from.tree, moves[0].from.relative, *moves[0].to.tree,
                                                     moves[0].to.relative, OwnedTree::RenameHow::NoReplace))
    return {};
  if (moves.empty()) return {};
  // The scratch directory lies beside the first source: in the staging
  // directory the trees were built in, which the command owns.
  const TreeSpot& first = moves[0].from;
  auto made_scratch = make_holder(*first.tree, first.relative.parent_path());
  if (!made_scratch) return std::unexpected(TryMoveError(TryMoveError::RecoveredIO{std::move(made_scratch.error())}));
  Scratch scratch_dir(TreeSpot{first.tree, std::move(*made_scratch)});
  const TreeSpot& scratch = scratch_dir.spot();
  const std::size_t n = moves.size();
  const auto source = [&](std::size_t i) { return moves[i].from; };
  const auto target = [&](std::size_t i) { return moves[i].to; };
  const auto staged = [&](std::size_t i) { return below(scratch, "src_" + std::to_string(i)); };
  // Where each previous target is held: the scratch directory, or for a
  // target on another file system a holding directory beside it.
  std::vector<TreeSpot> aside;
  aside.reserve(n);
  for (std::size_t i = 0; i < n; ++i) aside.push_back(below(scratch, "trg_" + std::to_string(i)));
  const auto set_aside = [&](std::size_t i) { return std::optional<TreeSpot>(aside[i]); };
  std::vector<TreeSpot> holders;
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
    for (const TreeSpot& h : holders) remove_tree_quietly(h);
  };
  // Undoing, in three loops over every pair: placed trees go back to the
  // scratch directory, previous targets back to their places, staged trees
  // back to their sources. Each moves an entry only when it exists.
  const auto roll_back = [&](FsIoError failed) -> TryMoveError {
    std::expected<void, FsIoError> undone = move_back(
        n, [&](std::size_t i) { return placed[i] ? std::optional<TreeSpot>(target(i)) : std::nullopt; }, staged);
    if (undone) undone = move_back(n, set_aside, target);
    if (undone) undone = move_back(n, [&](std::size_t i) { return std::optional<TreeSpot>(staged(i)); }, source);
    if (!undone) return catastrophic(std::move(undone.error()), std::move(failed));
    remove_holders();
    return TryMoveError(TryMoveError::RecoveredIO{std::move(failed)});
  };

  for (std::size_t i = 0; i < n; ++i)
    if (auto moved = move_spot(source(i), staged(i)); !moved)
      return std::unexpected(roll_back(std::move(moved.error())));
  for (std::size_t i = 0; i < n; ++i) {
    // The tree to put in place, on the target's own file system: the staged
    // one, or a copy of it made in a holding directory beside the target,
    // so that the target never holds a part of a tree being copied.
    TreeSpot ready = staged(i);
    const TreeSpot target_dir{target(i).tree, target(i).relative.parent_path()};
    if (!same_file_system(staged(i), target_dir)) {
      auto holder = make_holder(*target_dir.tree, target_dir.relative);
      if (!holder) return std::unexpected(roll_back(std::move(holder.error())));
      holders.push_back(TreeSpot{target_dir.tree, *holder});
      ready = below(holders.back(), "tree");
      if (auto copied = staged(i).tree->copy_tree(staged(i).relative, *ready.tree, ready.relative); !copied)
        return std::unexpected(roll_back(std::move(copied.error())));
      aside[i] = below(holders.back(), "old");
    }
    const bool copied_aside = ready.tree != staged(i).tree || ready.relative != staged(i).relative;
    if (exists_at(target(i))) {
      // One atomic exchange where the file system allows it, so that the
      // target never stands empty, not even for a process killed midway.
      if (OwnedTree::rename_between(*ready.tree, ready.relative, *target(i).tree, target(i).relative,
                                    OwnedTree::RenameHow::Exchange)) {
        if (auto out = OwnedTree::rename_between(*ready.tree, ready.relative, *aside[i].tree, aside[i].relative);
            !out) {
          FsIoError failed = std::move(out.error());
          if (auto back = OwnedTree::rename_between(*ready.tree, ready.relative, *target(i).tree, target(i).relative,
                                                    OwnedTree::RenameHow::Exchange);
              !back)
            return std::unexpected(catastrophic(std::move(back.error()), std::move(failed)));
          return std::unexpected(roll_back(std::move(failed)));
        }
        if (copied_aside) remove_tree_quietly(staged(i));
        placed[i] = true;
        continue;
      }
      if (auto moved = move_spot(target(i), aside[i]); !moved)
        return std::unexpected(roll_back(std::move(moved.error())));
    }
    if (auto moved = move_spot(ready, target(i)); !moved) return std::unexpected(roll_back(std::move(moved.error())));
    if (copied_aside) remove_tree_quietly(staged(i));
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

}  // namespace kestro::env
