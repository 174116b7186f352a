#include "kestro/solve/usage_table.hpp"

#include "kestro/utils/error.hpp"

namespace kestro::solve {

bool same_usage(const DependencyIdentifier::Target& a, const DependencyIdentifier::Target& b) {
  return a.identifier == b.identifier && a.usage.usage == b.usage.usage && a.usage.project_dir == b.usage.project_dir;
}

UsageTable::Id UsageTable::intern(DependencyIdentifier::Target usage) {
  auto it = by_identifier_.find(usage.identifier);
  if (it != by_identifier_.end())
    for (Id id : it->second.usages)
      if (same_usage(usages_[id], usage)) return id;
  if (usages_.size() >= static_cast<std::size_t>(static_cast<Id>(-1))) internal_error("too many distinct usages in one run");
  const auto id = static_cast<Id>(usages_.size());
  usages_.push_back(std::move(usage));
  if (it == by_identifier_.end())
    it = by_identifier_.emplace(usages_.back().identifier, Named{static_cast<std::uint32_t>(by_identifier_.size()), {}}).first;
  it->second.usages.push_back(id);
  identifier_.push_back(it->second.identifier);
  return id;
}

UsageTable::List UsageTable::add_list(std::span<const Id> usages) {
  if (arena_.size() + usages.size() > static_cast<std::size_t>(static_cast<std::uint32_t>(-1)))
    internal_error("too many usages in one run");
  const List list{static_cast<std::uint32_t>(arena_.size()), static_cast<std::uint32_t>(usages.size())};
  arena_.insert(arena_.end(), usages.begin(), usages.end());
  return list;
}

}  // namespace kestro::solve
