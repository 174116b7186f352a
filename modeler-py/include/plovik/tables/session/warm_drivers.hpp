// The warm model of a tables session and the drivers that serve a session's
// requests from it: each normalises the requested files, reuses the model
// while files, root and contents are unchanged (rebuilding it otherwise),
// refuses a model the soundness gate rejects and then loads a matrix here,
// or renders a table with the table renderer (`export_table_csv_warm`).
// The caller holds the session's permit and the interpreter lock.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plovik/api/engine_classes.hpp"
#include "plovik/tables/matrices/matrix_data.hpp"
#include "plovik/tables/session/session_state.hpp"
#include "plovik/tables/session/soundness.hpp"
#include "plovik/tables/session/warm_model.hpp"
#include "plovik/tables/tables_error.hpp"

namespace plovik::tables {

// The model a session built from files, kept until a rebuild replaces it.
struct WorkspaceModel {
  // Normalised: canonical, sorted, without duplicates.
  std::vector<std::string> paths;
  // The build's Error messages (warnings and lesser ones are not kept).
  std::vector<DiagnosticRecord> diagnostic_records;
  std::optional<std::string> stdlib_root;
  // The `Workspace` that built the model, kept alive with it.
  api::ObjectRef workspace;
  api::Model model;
  api::Diagnostics diagnostics;
  // Taken just before the build, or refreshed by a content check.
  FileStamps file_stamps;
  ContentDigest content_digest{};
};

// The session's slot: empty until the first warm request.
using WarmModelSlot = std::optional<WorkspaceModel>;

// Same list, same root and every stored stamp still current.
bool warm_model_matches(const WorkspaceModel& warm, const std::vector<std::string>& paths,
                        const std::optional<std::string>& root);

// Builds the model of `paths` (with the virtual test namespace, comments
// attached) and logs the "model_build" stage; its content digest is left
// zero for the caller to record.
TablesResult<WorkspaceModel> build_session_model(std::vector<std::string> paths, std::optional<std::string> root);

// Publishes the model's file list and error records; none clears them.
void publish_model_files(SessionState& state, const WorkspaceModel* model);

// Makes the slot hold a model fitting `paths` and the session's root:
// reused, reused with refreshed stamps, or rebuilt. A failed rebuild leaves
// slot and state as they were.
TablesResult<WorkspaceModel*> warm_request(const std::vector<std::string>& paths, SessionState& state,
                                           WarmModelSlot& slot);

// Refuses a model with blocking messages (after a warning event naming
// them): ModelHasErrors with the text of its `Diagnostics`. Otherwise the
// non-blocking messages.
TablesResult<std::vector<DiagnosticRecord>> tiered_soundness_gate(const WorkspaceModel& warm,
                                                                  const SoundnessScope& scope);

// The warm request and the gate every export and matrix request runs first.
TablesResult<WorkspaceModel*> gated_warm_model(const std::vector<std::string>& paths, SessionState& state,
                                               const SoundnessScope& scope, WarmModelSlot& slot);

// The warm request, the gate and the matrix: a copy of the one cached for
// the view under the current session and generation, or populated,
// registered and cached.
TablesResult<MatrixData> load_matrix_warm(const std::vector<std::string>& paths, std::string_view view_path,
                                          SessionState& state, const SoundnessScope& scope, WarmModelSlot& slot);

}  // namespace plovik::tables
