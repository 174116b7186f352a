// Building a lock from a solve: the usages of the projects being locked are
// solved, and every chosen project becomes one lock entry appended to the
// lock handed in (which normally holds the entries of those projects).
// Nothing is sorted, validated or written here; callers put the lock into
// canonical order and write it.
#pragma once

#include "kestro/solve/namespace.hpp"

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "kestro/lock/lock.hpp"
#include "kestro/model/usage_match.hpp"
#include "kestro/model/validation.hpp"
#include "kestro/solve/chains.hpp"
#include "kestro/solve/lock_error.hpp"
#include "kestro/solve/solve_usages.hpp"
#include "kestro/utils/log.hpp"
#include "kestro/utils/log_targets.hpp"

namespace kestro::solve {

// The error of a chosen project, as the lock error holds it: the lock
// chain's projects hold it already; the clone chain's (in-memory, then the
// combined resolver's) sit on the same sides.
inline DependencyProjectError dependency_error(DependencyProjectError err) { return err; }
DependencyProjectError dependency_error(const resolve::PriorityError<project::InMemoryProjectError,
                                        resolve::CombinedProjectError>& err);

// The lock extended by the chosen projects, and every chosen project by the
// identifier text it was solved under, in the order they were visited (the
// order the solve first met their identifiers), those already locked
// included.
template <typename Project>
struct LockOutcome {
  lock::Lock lock;
  SolvedList<Project> solved;
};

// Which identifiers a new lock entry may not reuse and which entry exports
// each symbol: the first identifiers of the entries handed in, and every
// export seen so far; and what the entries handed in (the projects being
// locked) use, which a collision's text points to.
class LockIndex {
 public:
  // Indexes the entries handed in, in order. NameCollision when one symbol
  // is exported twice (by two entries, or twice by one: then both projects
  // of the error are that entry).
  static std::expected<LockIndex, LockError> of(const lock::Lock& lock);

  bool locked(const std::string& identifier) const { return locked_.contains(identifier); }
  // Records the exports of `entry`, which is to become entry `at` of
  // `lock`: SelfNameCollision when it exports a symbol twice,
  // NameCollision (the earlier entry as project 1) when an entry of `lock`
  // exports one of them already.
  std::expected<void, LockError> record(const lock::Lock& lock, const lock::Project& entry, std::size_t at);

 private:
  std::unordered_set<std::string> locked_;
  std::unordered_map<std::string, std::size_t> exporters_;
  std::unordered_set<std::string> own_usages_;
  std::size_t handed_in_ = 0;
};

// The lock entry of a chosen project: its name, version text, publisher and
// exports as its records hold them, `identifier` as its one identifier, the
// identifiers of its usages (repeats kept) and `sources`.
lock::Project lock_entry(const model::InterchangeProjectInfoRaw& info, const model::InterchangeProjectInfo& valid,
                         const model::InterchangeProjectMetadataRaw& meta, std::string identifier,
                         std::vector<project::Source> sources);

// Solves `usages` (relative paths from the workspace root when there is
// one, else from the project root) over `source`, then turns every chosen
// project into an entry of `lock`:
// - its records are read (info, validated, then meta; a missing one is
//   IncompleteProject) and its sources listed for `context`, except for an
//   identifier `in_memory` holds, which gets none;
// - an identifier already first in an entry handed in is not added again
//   (a debug line says so), but its project was read all the same;
// - a symbol exported twice fails the lock (NameCollision,
//   SelfNameCollision); NameCollision's OneLibrary when the new entry is an
//   earlier one's library under other identifiers.
// The first failure ends the call; no partial lock is returned.
template <typename Project>
std::expected<LockOutcome<Project>, LockError> do_lock(lock::Lock lock,
                                                       std::vector<model::InterchangeProjectUsage> usages,
                                                      std::unique_ptr<CandidateSource<Project>> source,
                                                      const InMemoryMap& in_memory, const project::ProjectContext& context) {
  const std::optional<std::filesystem::path> base = context.workspace_root ? context.workspace_root : context.project_root;
  auto solved = solve_usages_in_order<Project>(std::move(usages), base, std::move(source));
  if (!solved) return std::unexpected(LockError::Solver{std::move(solved.error())});
  auto index = LockIndex::of(lock);
  if (!index) return std::unexpected(std::move(index.error()));

  const auto failed = [](auto&& err) { return std::unexpected(LockError(LockError::DependencyProject{dependency_error(err)})); };
  LockOutcome<Project> out;
  out.solved.reserve(solved->size());
  for (auto& [id, project] : *solved) {
    auto info = project.get_info();
    if (!info) return failed(info.error());
    if (!*info) return std::unexpected(LockError::IncompleteProject{id, ProjectRecordKind::Info});
    auto valid = validate_project_info(**info);
    if (!valid) return std::unexpected(LockError::InvalidProject{id, std::move(valid.error())});
    auto meta = project.get_meta();
    if (!meta) return failed(meta.error());
    if (!*meta) return std::unexpected(LockError::IncompleteProject{id, ProjectRecordKind::Meta});
    std::vector<project::Source> sources;
    if (!in_memory.contains(id)) {
      auto listed = project.sources(context);
      if (!listed) return failed(listed.error());
      sources = std::move(*listed);
    }
    lock::Project entry = lock_entry(**info, *valid, **meta, id, std::move(sources));
    if (index->locked(id)) {
      log::debug(log::targets::kLockCommand, "not adding project `{}` ({}) to lock, as lock already contains it", id,
                 entry.version);
    } else {
      auto recorded = index->record(lock, entry, lock.project.size());
      if (!recorded) return std::unexpected(std::move(recorded.error()));
      lock.project.push_back(std::move(entry));
    }
    out.solved.emplace_back(std::move(id), std::move(project));
  }
  out.lock = std::move(lock);
  return out;
}

// The lock command's run: `do_lock` over the lock chain (configured
// overrides, the in-memory projects, the combined resolver), with
// `in_memory` the same map the chain answers from.
std::expected<LockOutcome<LockProject>, LockError> do_lock(lock::Lock lock,
                                                           std::vector<model::InterchangeProjectUsage> usages,
                                                           LockResolver resolver, const InMemoryMap& in_memory,
                                                           const project::ProjectContext& context);

}  // namespace kestro::solve
