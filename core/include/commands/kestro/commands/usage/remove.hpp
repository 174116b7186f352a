// `remove` and `experimental remove` as the user runs them: usages taken out
// of the current project's `.project.json`, each removed usage reported,
// then the lock file pruned (or made afresh when there is none) and synced
// into the environment, unless the flags stop earlier.
#pragma once

#include "kestro/commands/namespace.hpp"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestro/commands/usage/usage_edit.hpp"
#include "kestro/model/usage.hpp"
#include "kestro/utils/placed_read.hpp"

namespace kestro::commands {

struct RemoveRequest {
  // The positional IRI, or the file IRI of `--path`.
  std::string iri;
  // Where the IRI's source is deleted from (config_edit_target).
  std::optional<std::filesystem::path> config_target;
  UsageEditRun run;
};

// `remove <iri>`: every resource usage of exactly that IRI, then the lock
// follow-up unless `no_lock`, then the first configuration entry naming the
// IRI deleted from the configuration target. Returns the usages removed, in
// declaration order; in the Python style they are neither reported nor
// followed up.
std::expected<std::vector<model::InterchangeProjectUsageRaw>, UsageEditError> command_remove(RemoveRequest request);

struct ExperimentalRemoveRequest {
  std::string publisher;
  std::string name;
  UsageEditRun run;
};

// `experimental remove <publisher> <name>`: every directory and KPAR-path
// usage declaring exactly that publisher and name, then the lock follow-up
// for their default identifier unless `no_lock`. The configuration file is
// never edited.
std::expected<void, UsageEditError> command_experimental_remove(ExperimentalRemoveRequest request);

// The lock file as read before an edit (see read_lock_before_removal), with
// whether it lies in the project or its workspace.
using LockFileRead = std::optional<std::expected<PlacedText, FsIoError>>;

// One "Removed" status line per usage, in order: "`iri`", "`iri` with
// version constraints `req`", "`publisher/name` (path `path`)" for both
// path kinds, "unrecognized usage with `key`, ..." for any other object.
void report_removed_usages(const std::vector<model::InterchangeProjectUsageRaw>& removed);

// After `removed` left `.project.json`: the lock file of the edited project
// pruned of what only that usage reached (written only when something
// went), or, with no lock file, a new lock of the project written; then,
// unless `no_sync`, the lock held in memory synced into the place's
// environment (created when there is none). The caller holds the project
// (edited_project); the sync holds the environment. `lock_file` is the lock
// file as read_lock_before_removal read it before the edit.
std::expected<void, UsageEditError> update_lock_after_removal(const UsageEditRun& run, std::string_view removed,
                                                              LockFileRead lock_file);

// The lock file of the edited project, read whole before its records are
// edited: none when there is no lock file, else its bytes or why they
// could not be read. One that is no regular file (a FIFO, a device, a
// directory) or too large fails the removal at once (LockfileUnreadable),
// with nothing changed; any other failure is reported after the edit, where
// the lock is used.
std::expected<LockFileRead, UsageEditError> read_lock_before_removal(const UsageEditRun& run);

}  // namespace kestro::commands
