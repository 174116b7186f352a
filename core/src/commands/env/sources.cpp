#include "kestro/commands/env/sources.hpp"

#include <functional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "kestro/lock/lock_read.hpp"
#include "kestro/model/usage_match.hpp"
#include "kestro/utils/error.hpp"
#include "kestro/utils/fs.hpp"
#include "kestro/utils/root_names.hpp"
#include "kestro/utils/log_targets.hpp"
#include "kestro/project/record_files.hpp"

namespace kestro::commands {

using env::LocalDirectoryEnv;
using model::InterchangeProjectInfo;
using project::LocalSrcProject;

// A project whose environment lacks what its usages need: a sync of the
// project installs it.
HintedText SourcesCommandError::text_of(const Solve& v) {
  HintedText text{v.err.message()};
  // A cause that says how to go on knows better than a sync would.
  if (!v.of_project || !chain_hints(v.err).empty()) return text;
  if (v.lock_behind)
    return with_hint(std::move(text),
                     "the project's lock file does not hold all of its usages: run `kestro lock`, then `kestro sync`");
  return with_hint(std::move(text), "run `kestro sync` to install the project's dependencies into its environment");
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

// Whether the lock file beside `project` leaves out one of its resource
// usages (one added without locking): a sync installs the lock as it is.
// No lock file, or one that does not read, is no such lock: a sync makes
// one, or says what is wrong with it.
bool lock_leaves_out(const LocalSrcProject& project, const std::vector<model::InterchangeProjectUsage>& usages) {
  auto text = read_utf8_file(project.project_path / kLockFileName, kMaxRecordFileSize);
  if (!text) return false;
  auto lock = lock::parse_lock(*text);
  if (!lock) return false;
  std::set<std::string, std::less<>> locked;
  for (const auto& entry : lock->project) locked.insert(entry.identifiers.begin(), entry.identifiers.end());
  for (const auto& usage : usages) {
    if (!std::holds_alternative<model::ResourceUsageG<iri::Iri, semver::VersionReq>>(usage)) continue;
    if (!locked.contains(model::usage_identifier(usage))) return true;
  }
  return false;
}

Result hand_on_solved(std::expected<std::vector<LocalSrcProject>, solve::SolverError> solved, const SourcesSink& sink,
                      bool of_project, bool lock_behind = false) {
  if (!solved) return std::unexpected(SourcesCommandError::Solve{std::move(solved.error()), of_project, lock_behind});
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
  const bool behind = lock_leaves_out(request.project, info->usage);
  return hand_on_solved(solve::solve_for_sources(std::move(info->usage), std::move(*env), request.deps), sink, true,
                        behind);
}

}  // namespace

Result command_sources(const SourcesRequest& request, const SourcesSink& sink) {
  if (request.style == SourcesStyle::Python) return python_sources(request, sink);
  auto info = validated_info(request.project);
  if (!info) return std::unexpected(std::move(info.error()));
  if (Result handed = hand_on_own(request.project, request.only_deps, sink); !handed || !*handed) return handed;
  if (request.deps == solve::DependencySources::None) return true;
  const bool behind = lock_leaves_out(request.project, info->usage);
  if (request.env)
    return hand_on_solved(solve::solve_for_sources(std::move(info->usage), *request.env, request.deps), sink, true,
                          behind);
  return hand_on_solved(solve::solve_for_sources(std::move(info->usage), request.deps), sink, true, behind);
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
