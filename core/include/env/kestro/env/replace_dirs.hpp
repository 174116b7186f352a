// Moving finished directory trees into the environment all together: either
// every target ends up holding its new tree, or every directory that was
// moved goes back where it was. Every move, and the copy that stands in for
// one across file systems, goes through owned trees (OwnedTree).
#pragma once

#include "kestro/env/namespace.hpp"

#include <expected>
#include <filesystem>
#include <span>
#include <string_view>

#include "kestro/env/env_error.hpp"
#include "kestro/utils/fs_error.hpp"
#include "kestro/utils/owned_tree.hpp"

namespace kestro::env {

// A place below an owned tree (which outlives the place).
struct TreeSpot {
  const OwnedTree* tree = nullptr;
  fs::path relative;
  // For messages.
  fs::path path() const { return tree->at(relative); }
};

// One (source, target) pair of places below owned trees: the source is an
// existing directory, the target the place it must end up at; a tree already
// at the target is discarded.
struct TreeMove {
  TreeSpot from;
  TreeSpot to;
};

// Stages every source in a scratch directory beside the first source (a
// hidden holding directory, as below, in the staging directory the sources
// were built in), then, pair by pair, sets an existing target aside there and moves the
// staged tree into place; on success the scratch directory, with the
// previous targets, is removed. Where the scratch directory and a target lie
// on one file system, an existing target is exchanged with its staged tree in
// one atomic rename, so it never stands empty. A staged tree on another file
// system is first copied into a hidden holding directory beside its target
// (".kestro-placing-XXXXXX", which then also holds the previous tree until
// the end), so a target never holds a part of a tree either. A failed step undoes every move (RecoveredIO). When
// undoing fails too (CatastrophicIO) the scratch directory is kept, since it may hold the only copy of a previous tree,
// and its path is carried in the error. A single source whose target does
// not exist yet, on the same file system, is renamed into place directly.
std::expected<void, TryMoveError> replace_trees_transactionally(std::span<const TreeMove> moves);

// Whether `name` is the name of a holding directory that
// replace_trees_transactionally makes beside a target.
bool is_holder_name(std::string_view name);

// The WARN line for a step of an emptying (OwnedTree::clear_contents) that failed
// ("failed to remove file/symlink `{}`: {}", "failed to remove empty dir
// `{}`: {}", "failed to get file type of `{}`: {}", "failed to read
// directory entries for `{}`: {}").
void warn_remove_failure(const OwnedTree::RemoveFailure& failure);

}  // namespace kestro::env
