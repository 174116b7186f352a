// The steps the edit commands' sources share around an edit: the project
// held for it, the sync request that follows it and the sync with the
// environment held. Only those sources use them.
#pragma once

#include <expected>
#include <optional>

#include "kestro/commands/lock/sync.hpp"
#include "kestro/commands/usage/usage_edit.hpp"
#include "kestro/lock/lock.hpp"
#include "kestro/project/local_src.hpp"
#include "kestro/utils/file_lock.hpp"

namespace kestro::commands {

// The sync request after an edit: project_sync_request of the project
// edited, with the run's pruning.
SyncRequest follow_up_request(const UsageEditRun& run);

// The project the run edits, held (hold_project) for the rest of the
// command unless the Python style's caller holds it: Locate(MissingProjectCurrentDir)
// without one, Io when its lock cannot be taken.
struct EditedProject {
  project::LocalSrcProject project;
  std::optional<FileLock> hold;
};
std::expected<EditedProject, UsageEditError> edited_project(const UsageEditRun& run);

// The sync after an edit, with the environment held (hold_environment) for
// it: the place's environment as it is then brought in line with `lock`.
std::expected<void, UsageEditError> sync_after_edit(const lock::Lock& lock, SyncRequest request);

}  // namespace kestro::commands
