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
// self-collision, and a new entry that is an earlier one's library under
// other identifiers is a collision of its own kind, which names those of
// its identifiers that `own_usages` (the usages of the entries handed in,
// the first `handed_in` of `lock`) hold and those the later entries name.
// No `own_usages`: an entry handed in.
std::expected<void, LockError> record_exports(std::unordered_map<std::string, std::size_t>& exporters,
                                              const lock::Lock& lock, const lock::Project& entry, std::size_t at,
                                              const std::unordered_set<std::string>* own_usages,
                                              std::size_t handed_in) {
  const bool new_entry = own_usages != nullptr;
  for (const auto& symbol : entry.exports) {
    auto [it, inserted] = exporters.try_emplace(symbol, at);
    if (inserted) continue;
    if (new_entry && it->second == at)
      return std::unexpected(LockError::SelfNameCollision{lock::SelfNameCollisionError(symbol, entry)});
    const lock::Project& earlier = lock.project[it->second];
    lock::NameCollisionError between(symbol, earlier, entry);
    if (new_entry && lock::NameCollisionError::one_library(earlier, entry)) {
      // The library of an earlier entry under other identifiers: both
      // entries, with the way to one identifier as a hint.
      // What the entries after those handed in (the dependencies locked so
      // far) name.
      std::unordered_set<std::string> dependency_usages;
      for (std::size_t i = handed_in; i < lock.project.size(); ++i)
        dependency_usages.insert(lock.project[i].usages.begin(), lock.project[i].usages.end());
      std::vector<std::string> own, brought;
      for (const auto* project : {&earlier, &entry})
        for (const std::string& id : project->identifiers) {
          if (own_usages->contains(id)) own.push_back(id);
          if (dependency_usages.contains(id)) brought.push_back(id);
        }
      return std::unexpected(LockError::NameCollision{lock::NameCollisionError(
          lock::NameCollisionError::OneLibrary{symbol, earlier, entry, std::move(own), std::move(brought)})});
    }
    return std::unexpected(LockError::NameCollision{std::move(between)});
  }
  return {};
}

}  // namespace

std::expected<LockIndex, LockError> LockIndex::of(const lock::Lock& lock) {
  LockIndex index;
  index.handed_in_ = lock.project.size();
  for (std::size_t i = 0; i < lock.project.size(); ++i) {
    const lock::Project& entry = lock.project[i];
    if (!entry.identifiers.empty()) index.locked_.insert(entry.identifiers.front());
    index.own_usages_.insert(entry.usages.begin(), entry.usages.end());
    auto recorded = record_exports(index.exporters_, lock, entry, i, nullptr, 0);
    if (!recorded) return std::unexpected(std::move(recorded.error()));
  }
  return index;
}

std::expected<void, LockError> LockIndex::record(const lock::Lock& lock, const lock::Project& entry, std::size_t at) {
  return record_exports(exporters_, lock, entry, at, &own_usages_, handed_in_);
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
