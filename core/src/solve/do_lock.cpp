#include "kestro/solve/do_lock.hpp"

namespace kestro::solve {

using model::InterchangeProjectInfo;
using model::InterchangeProjectInfoRaw;
using model::InterchangeProjectMetadataRaw;
using model::InterchangeProjectUsage;
using project::InMemoryProjectError;
using project::ProjectContext;
using project::Source;
using resolve::CombinedProjectError;
using resolve::PriorityError;
using resolve::SourceProjectError;

DependencyProjectError dependency_error(const PriorityError<InMemoryProjectError, CombinedProjectError>& err) {
  using Configured = PriorityError<SourceProjectError, InMemoryProjectError>;
  if (const auto* in_memory = err.get_if<PriorityError<InMemoryProjectError, CombinedProjectError>::Higher>())
    return DependencyProjectError::Higher{Configured(Configured::Lower{in_memory->err})};
  return DependencyProjectError::Lower{err.get_if<PriorityError<InMemoryProjectError, CombinedProjectError>::Lower>()->err};
}

namespace {

// Records the exports of entry `at`; a symbol recorded before names its
// exporter. Within the entries handed in a repeat inside one entry is a
// collision of that entry with itself; within a new entry it is a
// self-collision.
std::expected<void, LockError> record_exports(std::unordered_map<std::string, std::size_t>& exporters,
                                              const lock::Lock& lock, const lock::Project& entry, std::size_t at,
                                              bool new_entry) {
  for (const auto& symbol : entry.exports) {
    auto [it, inserted] = exporters.try_emplace(symbol, at);
    if (inserted) continue;
    if (new_entry && it->second == at)
      return std::unexpected(LockError::SelfNameCollision{lock::SelfNameCollisionError(symbol, entry)});
    return std::unexpected(LockError::NameCollision{lock::NameCollisionError(symbol, lock.project[it->second], entry)});
  }
  return {};
}

}  // namespace

std::expected<LockIndex, LockError> LockIndex::of(const lock::Lock& lock) {
  LockIndex index;
  for (std::size_t i = 0; i < lock.project.size(); ++i) {
    const lock::Project& entry = lock.project[i];
    if (!entry.identifiers.empty()) index.locked_.insert(entry.identifiers.front());
    auto recorded = record_exports(index.exporters_, lock, entry, i, false);
    if (!recorded) return std::unexpected(std::move(recorded.error()));
  }
  return index;
}

std::expected<void, LockError> LockIndex::record(const lock::Lock& lock, const lock::Project& entry, std::size_t at) {
  return record_exports(exporters_, lock, entry, at, true);
}

std::expected<LockOutcome<LockProject>, LockError> do_lock(lock::Lock lock, std::vector<InterchangeProjectUsage> usages,
                                                           LockResolver resolver, const InMemoryMap& in_memory,
                                                           const ProjectContext& context) {
  return do_lock<LockProject>(std::move(lock), std::move(usages), std::make_unique<LockSource>(std::move(resolver)),
                              in_memory, context);
}

lock::Project lock_entry(const InterchangeProjectInfoRaw& info, const InterchangeProjectInfo& valid,
                         const InterchangeProjectMetadataRaw& meta, std::string identifier,
                         std::vector<Source> sources) {
  lock::Project entry;
  entry.publisher = info.publisher;
  entry.name = info.name;
  entry.version = info.version;
  entry.exports.reserve(meta.index.size());
  for (const auto& [symbol, path] : meta.index) entry.exports.push_back(symbol);
  entry.identifiers.push_back(std::move(identifier));
  entry.usages.reserve(valid.usage.size());
  for (const auto& usage : valid.usage) entry.usages.push_back(usage_identifier(usage));
  entry.sources = std::move(sources);
  return entry;
}

}  // namespace kestro::solve
