#include "kestro/solve/provider.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "kestro/utils/log.hpp"
#include "kestro/utils/log_targets.hpp"

namespace kestro::solve {

namespace {

const semver::VersionReq& star() {
  static const semver::VersionReq kStar{};
  return kStar;
}

}  // namespace

std::uint64_t set_priority(const DiscreteHashSet& set) {
  return set.form() == DiscreteHashSet::Form::AllExcept ? 0 : set.listed_count();
}

std::optional<std::uint64_t> choose_listed(const DiscreteHashSet& set) {
  std::optional<std::uint64_t> choice;
  if (!set.runs().empty()) choice = set.runs().front().first;
  if (log::enabled(log::Level::Debug, log::targets::kSolver))
    log::debug(log::targets::kSolver, "choosing version for request ({})", choice ? fmt::format("Some({})", *choice) : "None");
  return choice;
}

std::optional<std::uint64_t> choose_for_root() {
  log::debug(log::targets::kSolver, "unknown version for request");
  return std::nullopt;
}

void sort_by_version(std::span<PositionedVersion> candidates) {
  auto higher = [](const PositionedVersion& a, const PositionedVersion& b) { return *a.version > *b.version; };
  // Sources mostly list versions highest first already.
  if (std::is_sorted(candidates.begin(), candidates.end(), higher)) return;
  std::stable_sort(candidates.begin(), candidates.end(), higher);
}

std::optional<std::uint64_t> choose_highest(const DependencyIdentifier::Target& target, const DiscreteHashSet& set,
                                            std::vector<PositionedVersion> candidates) {
  sort_by_version(candidates);
  return choose_highest_sorted(target, set, candidates);
}

std::optional<std::uint64_t> choose_highest_sorted(const DependencyIdentifier::Target& target, const DiscreteHashSet& set,
                                                   std::span<const PositionedVersion> candidates) {
  for (const auto& c : candidates) {
    if (!set.contains(c.position)) continue;
    if (log::enabled(log::Level::Debug, log::targets::kSolver))
      log::debug(log::targets::kSolver, "chose version for {}: {}", target.usage.label(), c.version->to_string());
    return c.position;
  }
  if (log::enabled(log::Level::Debug, log::targets::kSolver)) {
    std::string considered = "[";
    for (const auto& c : candidates)
      considered += fmt::format("{}({}, {})", considered.size() > 1 ? ", " : "", c.position, c.version->to_string());
    log::debug(log::targets::kSolver, "no allowed versions for {}, considered: {}]", target.usage.label(), considered);
  }
  return std::nullopt;
}

DiscreteHashSet positions_of(std::span<const PositionedVersion> sorted, std::size_t first, std::size_t last) {
  std::uint64_t low = sorted[first].position, high = low;
  for (std::size_t r = first; r <= last; ++r) {
    low = std::min(low, sorted[r].position);
    high = std::max(high, sorted[r].position);
  }
  // Positions in version order are mostly consecutive: one run.
  if (high - low == last - first) return DiscreteHashSet::range(low, high);
  std::vector<std::uint64_t> positions;
  for (std::size_t r = first; r <= last; ++r) positions.push_back(sorted[r].position);
  return DiscreteHashSet::listed(std::move(positions));
}

DiscreteHashSet admitted_positions(const UsageInContext& usage, std::span<const semver::Version* const> versions,
                                   bool any_from_multi_version_source,
                                   std::span<const PositionedVersion> by_version) {
  const auto* resource = std::get_if<ResourceUsageG<iri::Iri, semver::VersionReq>>(&usage.usage);
  if (!resource) return DiscreteHashSet::full();
  const semver::VersionReq* req = nullptr;
  if (resource->version_constraint) req = &*resource->version_constraint;
  else if (any_from_multi_version_source) req = &star();
  if (!req) return DiscreteHashSet::full();
  if (!by_version.empty()) {
    std::size_t first = 0;
    while (first < by_version.size() && !req->matches(*by_version[first].version)) ++first;
    if (first == by_version.size()) return DiscreteHashSet::empty();
    std::size_t last = first;
    while (last + 1 < by_version.size() && req->matches(*by_version[last + 1].version)) ++last;
    return positions_of(by_version, first, last);
  }
  std::vector<std::uint64_t> admitted;
  for (std::uint64_t i = 0; i < versions.size(); ++i)
    if (req->matches(*versions[i])) admitted.push_back(i);
  return DiscreteHashSet::listed(std::move(admitted));
}

}  // namespace kestro::solve
