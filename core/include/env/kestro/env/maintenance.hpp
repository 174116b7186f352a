// Creating an environment directory, listing what it holds and uninstalling
// projects from it: the operations behind the `env` commands and
// `do_env_py_local_dir`.
#pragma once

#include "kestro/env/namespace.hpp"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestro/env/env_batch.hpp"
#include "kestro/env/install_error.hpp"
#include "kestro/env/local_directory.hpp"

namespace kestro::env {

// Creates the environment directory `path` (that one level) with an empty
// `env.toml`, after the status line "Creating env". Anything already at the
// path (links followed) is AlreadyExists naming the path as passed; the
// directory, its canonical path or `env.toml` failing is Write. A directory
// made before a later failure is removed again.
std::expected<LocalDirectoryEnv, EnvCreateError> do_env_local_dir(const std::filesystem::path& path);

// The environment a command that holds the directory `held` (which the
// hold opened, or made, without following a link) starts there: an empty
// `env.toml` written through that tree, after "Creating env", and the
// environment writing through it from then on. The directory is never
// opened again by its path: another directory put in its place since the
// hold is not written. An `env.toml` already there is AlreadyExists naming
// the tree's path; any other failure is Write.
std::expected<LocalDirectoryEnv, EnvCreateError> create_env_in(std::shared_ptr<const OwnedTree> held);

// The file in the environment directory that holds, one per line, the name
// of every tree under `lib/` that the environment placed and that
// `env.toml` may not list: since the last sweep, an install placed it, or a
// removal took its entry out. It is the record that proves such a tree the
// environment's own. It lies outside every project tree, so no listing or
// checksum of an installed project sees it.
inline constexpr std::string_view kPlacedTreesFile = "placed-trees";

// Records the tree at `lib/<name>` as the environment's own: before an
// install moves it there, and before a removal takes its entry out of
// `env.toml`, so that a process killed at any point after leaves a tree (or
// a part of one) that the next sweep can prove its own. Appends to
// kPlacedTreesFile (a symbolic link there is replaced, never followed).
// WriteFile naming the file when the record cannot be written.
std::expected<void, FsIoError> record_placed_tree(const LocalDirectoryEnv& env, std::string_view name);

// Whether kPlacedTreesFile records `name` (reads the record).
bool is_placed_tree(const LocalDirectoryEnv& env, std::string_view name);

// Removes every tree kPlacedTreesFile records that no entry stands for (an
// entry's tree is that tree, or lies in it or holds it; an editable entry's
// path is taken from the directory that holds the environment, and only a
// tree that holds the editable project counts for it), then forgets every
// name but those of trees it failed to remove. Only where `env.toml` on
// disk holds the entries in memory (a sync that ended well, or a sync
// starting). Nothing when `lib` is a symbolic link (a WARN says so): its
// target lies outside the environment. Failures are logged, never
// reported.
void settle_placed_trees(const LocalDirectoryEnv& env);

// Empties and removes the trees of entries that `env.toml` of `env` no
// longer lists, best effort with WARN lines; a link standing where a tree
// should be goes as a link, and what it leads to is left alone. An
// interruption ends it between trees or inside one: what is left is
// recorded as placed and swept by the next sync.
void remove_env_trees(const LocalDirectoryEnv& env, const std::vector<RemovedTree>& trees);

// Removes what interrupted work of the environment's own left behind:
// temporaries of `env.toml` beside it, staging directories (EnvStaging) in
// the environment directory, holding directories of a
// transactional move under `lib/`, and the recorded trees no entry stands
// for (settle_placed_trees). A tree nothing records was not placed by the
// environment and stays, whatever its shape. Failures are logged, never
// reported.
void remove_env_leftovers(const LocalDirectoryEnv& env);

// The lines `env list` prints: "`{iri}` {version}\n" for every version of
// every IRI the environment lists first, IRIs in order of first appearance,
// each with its userinfo redacted (redact_iri_userinfo).
std::string env_list_text(const LocalDirectoryEnv& env);

// The status line "Uninstalling `{iri}`", then the removal of that version,
// or of every version when none is given.
std::expected<void, LocalDirectoryEnvWriteError> do_env_uninstall(std::string_view iri,
                                                                  const std::optional<std::string>& version,
                                                                  LocalDirectoryEnv& env);

}  // namespace kestro::env
