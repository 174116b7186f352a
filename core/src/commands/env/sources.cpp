#include "kestro/commands/env/sources.hpp"

#include "kestro/utils/error.hpp"
#include "kestro/utils/log_targets.hpp"
#include "kestro/project/record_files.hpp"

namespace kestro::commands {

using env::LocalDirectoryEnv;
using model::InterchangeProjectInfo;
using project::LocalSrcProject;

// A project whose environment lacks what its usages need: a sync of the
// project installs it.
std::string SourcesCommandError::text_of(const Solve& v) {
  if (!v.of_project) return v.err.message();
  return with_hint(v.err.message(), "run `kestro sync` to install the project's dependencies into its environment");
}

namespace {

using Result = std::expected<bool, SourcesCommandError>;

// The validated information record.
std::expected<InterchangeProjectInfo, SourcesCommandError> validated_info(const LocalSrcProject& project) {
  auto records = read_local_src_project(project);
  if (!records) return std::unexpected(SourcesCommandError::Read{std::move(records.error())});
  if (!records->first) return std::unexpected(SourcesCommandError::MissingInfo{});
  auto info = validate_project_info(*records->first);
  if (!info) return std::unexpected(SourcesCommandError::Validation{std::move(info.error())});
  return std::move(*info);
}

// Lists every file of `project` before handing any on, so a listing failure
// hands on nothing of it.
Result hand_on(const LocalSrcProject& project, const SourcesSink& sink) {
  auto listed = project::list_project_sources(project);
  if (!listed) return std::unexpected(SourcesCommandError::List{std::move(listed.error())});
  return sink(*listed);
}

// The project's own files, unless only its dependencies are asked for.
Result hand_on_own(const LocalSrcProject& project, bool only_deps, const SourcesSink& sink) {
  if (only_deps) return true;
  return hand_on(project, sink);
}

Result hand_on_solved(std::expected<std::vector<LocalSrcProject>, solve::SolverError> solved, const SourcesSink& sink,
                      bool of_project) {
  if (!solved) return std::unexpected(SourcesCommandError::Solve{std::move(solved.error()), of_project});
  for (const LocalSrcProject& project : *solved) {
    Result handed = hand_on(project, sink);
    if (!handed || !*handed) return handed;
  }
  return true;
}

// The Python style: the own files first, the information read only when
// dependency sources are asked for, then the environment opened, then the
// information validated.
Result python_sources(const SourcesRequest& request, const SourcesSink& sink) {
  if (Result handed = hand_on_own(request.project, request.only_deps, sink); !handed || !*handed) return handed;
  if (request.deps == solve::DependencySources::None) return true;
  auto records = read_local_src_project(request.project);
  if (!records) return std::unexpected(SourcesCommandError::Read{std::move(records.error())});
  if (!records->first) return std::unexpected(SourcesCommandError::MissingInfo{});
  if (!request.env_dir) return std::unexpected(SourcesCommandError::NoEnvironment{});
  auto env = LocalDirectoryEnv::open(*request.env_dir);
  if (!env) return std::unexpected(SourcesCommandError::OpenEnv{std::move(env.error())});
  auto info = validate_project_info(*records->first);
  if (!info) return std::unexpected(SourcesCommandError::Validation{std::move(info.error())});
  return hand_on_solved(solve::solve_for_sources(std::move(info->usage), std::move(*env), request.deps), sink, true);
}

}  // namespace

Result command_sources(const SourcesRequest& request, const SourcesSink& sink) {
  if (request.style == SourcesStyle::Python) return python_sources(request, sink);
  auto info = validated_info(request.project);
  if (!info) return std::unexpected(std::move(info.error()));
  if (Result handed = hand_on_own(request.project, request.only_deps, sink); !handed || !*handed) return handed;
  if (request.deps == solve::DependencySources::None) return true;
  if (request.env)
    return hand_on_solved(solve::solve_for_sources(std::move(info->usage), *request.env, request.deps), sink, true);
  return hand_on_solved(solve::solve_for_sources(std::move(info->usage), request.deps), sink, true);
}

Result command_env_sources(const EnvSourcesRequest& request, const SourcesSink& sink) {
  const std::string_view target =
      request.style == SourcesStyle::Python ? log::targets::kPy : log::targets::kCliSources;
  auto chosen = choose_installed_project(request.env, request.iri, request.version, target);
  if (!chosen) return std::unexpected(SourcesCommandError::Choice{std::move(chosen.error())});
  if (Result handed = hand_on_own(*chosen, request.only_deps, sink); !handed || !*handed) return handed;
  if (request.deps == solve::DependencySources::None) return true;
  auto info = validated_info(*chosen);
  if (!info) return std::unexpected(std::move(info.error()));
  return hand_on_solved(solve::solve_for_sources(std::move(info->usage), request.env, request.deps), sink, false);
}

std::optional<DependencyMode> dependency_mode_named(std::string_view text) {
  using D = solve::DependencySources;
  if (text == "NONE") return DependencyMode{D::None};
  if (text == "DEPS") return DependencyMode{D::Deps};
  if (text == "DEPS_STD") return DependencyMode{D::DepsStd};
  if (text == "STD") return DependencyMode{D::Std};
  return std::nullopt;
}

}  // namespace kestro::commands

// The error sums of sources.hpp, compiled here once.
template class kestro::ErrorSum<kestro::commands::SourcesCommandError, kestro::commands::SourcesCommandVariants>;
