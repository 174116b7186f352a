#include "plovik/tables/session/warm_drivers.hpp"

#include <filesystem>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "kestro/modeler/config.hpp"
#include "kestro/utils/log.hpp"
#include "kestro/utils/log_targets.hpp"
#include "plovik/api/engine_readers.hpp"
#include "plovik/tables/matrices/matrix_view.hpp"
#include "plovik/tables/matrices/probe_namespace.hpp"
#include "plovik/tables/profiling.hpp"
#include "plovik/tables/session/workspace_module.hpp"

namespace plovik::tables {

namespace {

namespace log = kestro::log;

constinit log::Site g_gate_site(log::Level::Warn, log::targets::kTablesSoundness, log::targets::kTablesSoundness,
                                __FILE__, __LINE__);

// Drops the previous model for the new one, empties the registry (the
// matrix cache included), records the digest and publishes the files.
WorkspaceModel& install_rebuilt_model(SessionState& state, WarmModelSlot& slot, WorkspaceModel built) {
  slot.reset();
  WorkspaceModel& warm = slot.emplace(std::move(built));
  clear_element_registry(state);
  warm.content_digest = record_model_digest(state, warm.paths);
  publish_model_files(state, &warm);
  return warm;
}

}  // namespace

bool warm_model_matches(const WorkspaceModel& warm, const std::vector<std::string>& paths,
                        const std::optional<std::string>& root) {
  return same_path_lists(warm.paths, paths) && same_roots(warm.stdlib_root, root) &&
         stamps_unchanged(warm.file_stamps);
}

TablesResult<WorkspaceModel> build_session_model(std::vector<std::string> paths, std::optional<std::string> root) {
  FileStamps stamps = snapshot_file_stamps(paths);
  MonotonicInstant start = monotonic_now();
  std::vector<std::filesystem::path> files(paths.begin(), paths.end());
  std::optional<std::filesystem::path> stdlib_dir;
  if (root) stdlib_dir = std::filesystem::path(*root);
  auto build = run_workspace_build(files, virtual_test_namespace_source(), true, stdlib_dir);
  if (!build) return std::unexpected(std::move(build.error()));
  log_stage_count(kStageModelBuild, start, paths.size());
  auto records = collect_error_records(build->diagnostics.get());
  return WorkspaceModel{std::move(paths),           std::move(records),           std::move(root),
                        std::move(build->workspace), std::move(build->model),      std::move(build->diagnostics),
                        std::move(stamps),          ContentDigest{}};
}

void publish_model_files(SessionState& state, const WorkspaceModel* model) {
  {
    std::lock_guard lock(state.published_files_mutex);
    if (model != nullptr) {
      state.published_files = model->paths;
    } else {
      state.published_files.reset();
    }
  }
  std::lock_guard lock(state.published_diagnostics_mutex);
  state.published_diagnostics = model != nullptr ? model->diagnostic_records : std::vector<DiagnosticRecord>{};
}

TablesResult<WorkspaceModel*> warm_request(const std::vector<std::string>& requested, SessionState& state,
                                           WarmModelSlot& slot) {
  std::vector<std::string> paths = normalize_model_paths(requested);
  std::optional<std::string> root = read_session_stdlib_root(state);
  if (slot) {
    if (warm_model_matches(*slot, paths, root)) return &*slot;
    if (same_path_lists(slot->paths, paths) && same_roots(slot->stdlib_root, root)) {
      // Touched files: the model still fits when the contents are the same.
      FileStamps stamps = snapshot_file_stamps(paths);
      if (fingerprint_model_files(state, paths) == slot->content_digest) {
        slot->file_stamps = std::move(stamps);
        return &*slot;
      }
    }
  }
  auto built = build_session_model(std::move(paths), std::move(root));
  if (!built) return std::unexpected(std::move(built.error()));
  return &install_rebuilt_model(state, slot, std::move(*built));
}

TablesResult<std::vector<DiagnosticRecord>> tiered_soundness_gate(const WorkspaceModel& warm,
                                                                  const SoundnessScope& scope) {
  SoundnessReport report = tiered_soundness_report(warm.diagnostics.get(), scope);
  if (report.blocking.empty()) return std::move(report.non_blocking);
  auto text = api::py_str(warm.diagnostics.get());
  if (!text) return std::unexpected(TablesError::from_engine(text.error()));
  if (log::enabled(g_gate_site)) {
    log::emit(g_gate_site,
              fmt::format("model failed tiered soundness gate ({} blocking, {} non-blocking, tier {}); diagnostics:\n{}",
                          report.blocking.size(), report.non_blocking.size(),
                          kestro::modeler::soundness_tier_text(scope.tier), *text),
              {});
  }
  return std::unexpected(TablesError(TablesError::ModelHasErrors{std::move(*text)}));
}

TablesResult<WorkspaceModel*> gated_warm_model(const std::vector<std::string>& paths, SessionState& state,
                                               const SoundnessScope& scope, WarmModelSlot& slot) {
  auto warm = warm_request(paths, state, slot);
  if (!warm) return warm;
  auto gate = tiered_soundness_gate(**warm, scope);
  if (!gate) return std::unexpected(std::move(gate.error()));
  return warm;
}

TablesResult<MatrixData> load_matrix_warm(const std::vector<std::string>& paths, std::string_view view_path,
                                          SessionState& state, const SoundnessScope& scope, WarmModelSlot& slot) {
  auto warm = gated_warm_model(paths, state, scope, slot);
  if (!warm) return std::unexpected(std::move(warm.error()));
  MatrixCacheTag tag = state.current_tag();
  std::string key(view_path);
  if (auto hit = cached_matrix(state, key, tag)) return std::move(*hit);
  auto outcome = populate_matrix((*warm)->model, view_path, nullptr);
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  MatrixData matrix;
  if (auto* editable = std::get_if<EditableMatrix>(&*outcome)) {
    register_matrix_context(state, key, editable->edit_context, editable->cell_type_id);
    std::vector<std::pair<std::string, api::ObjectRef>> elements(editable->element_registry.begin(),
                                                                 editable->element_registry.end());
    register_elements(state, std::move(elements));
    matrix = std::move(editable->matrix);
  } else {
    matrix = std::move(std::get<MatrixData>(*outcome));
  }
  cache_matrix(state, key, std::move(tag), matrix);
  return matrix;
}

}  // namespace plovik::tables
