#include "kestro/solve/provider.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <ranges>

#include "kestro/utils/error.hpp"
#include "kestro/utils/log.hpp"
#include "kestro/utils/log_targets.hpp"

namespace kestro::solve {

using resolve::UsageInContext;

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
                                                   VersionOrder candidates) {
  for (std::size_t r = 0; r < candidates.size(); ++r) {
    // Where ranks are positions, the set's next member is the next rank to
    // look at: versions it rules out one by one are passed in one step.
    if (candidates.ranks_are_positions()) {
      const auto next = set.first_from(r);
      if (!next || *next >= candidates.size()) break;
      r = *next;
    }
    const std::uint64_t position = candidates.position(r);
    if (!set.contains(position)) continue;
    if (log::enabled(log::Level::Debug, log::targets::kSolver))
      log::debug(log::targets::kSolver, "chose version for {}: {}", target.usage.label(),
                 candidates.version(r).to_string());
    return position;
  }
  if (log::enabled(log::Level::Debug, log::targets::kSolver)) {
    std::string considered = "[";
    for (std::size_t r = 0; r < candidates.size(); ++r)
      considered += fmt::format("{}({}, {})", considered.size() > 1 ? ", " : "", candidates.position(r),
                                candidates.version(r).to_string());
    log::debug(log::targets::kSolver, "no allowed versions for {}, considered: {}]", target.usage.label(), considered);
  }
  return std::nullopt;
}

DiscreteHashSet positions_of(VersionOrder sorted, std::size_t first, std::size_t last) {
  std::uint64_t low = sorted.position(first), high = low;
  for (std::size_t r = first; r <= last; ++r) {
    low = std::min(low, sorted.position(r));
    high = std::max(high, sorted.position(r));
  }
  // Positions in version order are mostly consecutive: one run.
  if (high - low == last - first) return DiscreteHashSet::range(low, high);
  std::vector<std::uint64_t> positions;
  for (std::size_t r = first; r <= last; ++r) positions.push_back(sorted.position(r));
  return DiscreteHashSet::listed(std::move(positions));
}

namespace {

// What one comparator admits, as two comparators each of which admits an
// unbroken top or bottom of the version order: `lower` every version from
// the least it admits up, `upper` every version from the greatest it admits
// down (none: no bound on that side). A version lies in the comparator's
// range exactly when it lies in both.
struct Bounds {
  std::optional<semver::Comparator> lower;
  std::optional<semver::Comparator> upper;
};

semver::Comparator with_op(semver::Comparator c, semver::Op op) {
  c.op = op;
  return c;
}

// `<=` the leading components of `c`: through its major, or its minor too.
semver::Comparator at_most(const semver::Comparator& c, bool through_minor) {
  semver::Comparator out{semver::Op::LessEq, c.major, std::nullopt, std::nullopt, {}};
  if (through_minor) out.minor = c.minor;
  return out;
}

Bounds bounds_of(const semver::Comparator& c) {
  using semver::Op;
  switch (c.op) {
    case Op::Greater:
    case Op::GreaterEq: return {c, std::nullopt};
    case Op::Less:
    case Op::LessEq: return {std::nullopt, c};
    case Op::Exact:
    case Op::Wildcard: return {with_op(c, Op::GreaterEq), with_op(c, Op::LessEq)};
    case Op::Tilde: return {with_op(c, Op::GreaterEq), at_most(c, c.minor.has_value())};
    case Op::Caret: {
      // Up to the next change of the left-most non-zero component given.
      if (!c.minor || c.major > 0) return {with_op(c, Op::GreaterEq), at_most(c, false)};
      if (!c.patch || *c.minor > 0) return {with_op(c, Op::GreaterEq), at_most(c, true)};
      semver::Comparator patch{Op::LessEq, c.major, c.minor, c.patch, {}};
      return {with_op(c, Op::GreaterEq), patch};
    }
  }
  internal_error("a comparator of unknown kind");
}

// The ranks of `by_version` (highest first) that every comparator of `req`
// admits, by binary search per bound: [first, end).
std::pair<std::size_t, std::size_t> admitted_stretch(const semver::VersionReq& req, VersionOrder by_version) {
  // The first rank that `holds` fails for, `holds` failing for every rank
  // after that one.
  const auto partition_point = [&](auto holds) {
    const auto ranks = std::views::iota(std::size_t{0}, by_version.size());
    return *std::ranges::partition_point(ranks, [&](std::size_t r) { return holds(by_version.version(r)); });
  };
  std::size_t first = 0, end = by_version.size();
  for (const semver::Comparator& c : req.comparators) {
    const Bounds b = bounds_of(c);
    if (b.upper) first = std::max(first, partition_point([&](const semver::Version& v) { return !b.upper->matches(v); }));
    if (b.lower) end = std::min(end, partition_point([&](const semver::Version& v) { return b.lower->matches(v); }));
  }
  return {first, std::max(first, end)};
}

}  // namespace

DiscreteHashSet admitted_positions(const UsageInContext& usage, std::span<const semver::Version* const> versions,
                                   bool any_from_multi_version_source, VersionOrder by_version) {
  const auto* constraint = constraint_of(usage);
  return admitted_positions(constraint != nullptr, constraint && *constraint ? &**constraint : nullptr, versions,
                            any_from_multi_version_source, by_version);
}

DiscreteHashSet admitted_positions(bool resource, const semver::VersionReq* constraint,
                                   std::span<const semver::Version* const> versions,
                                   bool any_from_multi_version_source, VersionOrder by_version) {
  if (!resource) return DiscreteHashSet::full();
  const semver::VersionReq* req = constraint;
  if (!req && any_from_multi_version_source) req = &star();
  if (!req) return DiscreteHashSet::full();
  if (by_version.empty() && !versions.empty()) {
    std::vector<std::uint64_t> admitted;
    for (std::uint64_t i = 0; i < versions.size(); ++i)
      if (req->matches(*versions[i])) admitted.push_back(i);
    return DiscreteHashSet::listed(std::move(admitted));
  }
  const auto [first, end] = admitted_stretch(*req, by_version);
  if (first == end) return DiscreteHashSet::empty();
  // Every comparator admits the whole stretch; a pre-release in it is
  // admitted only as the requirement's pre-release rule says.
  bool whole = true;
  const auto admits = [&](std::size_t r) {
    const semver::Version& v = by_version.version(r);
    return v.pre().empty() || req->matches(v);
  };
  for (std::size_t r = first; r < end && whole; ++r) whole = admits(r);
  if (whole) return positions_of(by_version, first, end - 1);
  std::vector<std::uint64_t> admitted;
  for (std::size_t r = first; r < end; ++r)
    if (admits(r)) admitted.push_back(by_version.position(r));
  return DiscreteHashSet::listed(std::move(admitted));
}

}  // namespace kestro::solve
