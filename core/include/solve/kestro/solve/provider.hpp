// The dependency provider the solver asks: which package to decide next,
// which candidate position to try, and what a chosen candidate requires.
// Candidates come from a `CandidateSource` once per identifier text and are
// kept for the run; positions are indexes into that list.
#pragma once

#include "kestro/solve/namespace.hpp"

#include <algorithm>
#include <concepts>
#include <cstdint>
#include <deque>
#include <expected>
#include <limits>
#include <memory>
#include <memory_resource>
#include <optional>
#include <ranges>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kestro/solve/address_index.hpp"
#include "kestro/solve/discrete_set.hpp"
#include "kestro/solve/kept_blocks.hpp"
#include "kestro/solve/solver_error.hpp"
#include "kestro/solve/usage_table.hpp"
#include "kestro/utils/interrupt.hpp"
#include "kestro/utils/semver.hpp"

namespace kestro::solve {

// One candidate of a usage target: its usages as a list of numbers in its
// source's usage table, its version, whether its source offers several versions of
// the project (an index), and the project itself.
template <typename Project>
struct CachedCandidate {
  UsageTable::List dependencies;
  semver::Version version;
  bool source_may_offer_multiple_versions = false;
  Project project;
};

// Where the candidates of a target come from: the resolver chain with its
// screening of candidates, or a stand-in. The source holds the usages its
// candidates name, for as long as it lives.
template <typename Project>
class CandidateSource {
 public:
  virtual ~CandidateSource() = default;
  virtual std::expected<std::vector<CachedCandidate<Project>>, SolverRetrievalError> retrieve(
      const DependencyIdentifier::Target& target) = 0;
  // The usages of every candidate retrieved so far.
  virtual const UsageTable& usages() const = 0;
};

// The candidate lists retrieved in a run, in the order their identifiers
// were first retrieved.
template <typename Project>
using CandidateCache = std::vector<std::pair<std::string, std::vector<CachedCandidate<Project>>>>;

// A candidate's position and version, as version choice sorts them.
struct PositionedVersion {
  std::uint64_t position;
  const semver::Version* version;
};

// The candidates of a list in version order, highest first: each rank's
// position in the list and version. Positions sorted by `sort_by_version`
// are read through; a list whose source gave it in that order already is
// read in place, rank r being position r, so it needs no array of its own.
class VersionOrder {
 public:
  VersionOrder() = default;
  // Over positions sorted by `sort_by_version`, which outlive the order.
  template <std::ranges::contiguous_range R>
    requires std::same_as<std::ranges::range_value_t<R>, PositionedVersion>
  VersionOrder(const R& sorted) : sorted_(std::ranges::data(sorted)), size_(std::ranges::size(sorted)) {}
  // Over the versions of records listed highest first: `count` records,
  // each `stride` bytes after the one before, the first one's version at
  // `first`.
  static VersionOrder in_place(const semver::Version* first, std::size_t stride, std::size_t count) {
    VersionOrder out;
    out.first_ = reinterpret_cast<const unsigned char*>(first);
    out.stride_ = stride;
    out.size_ = count;
    return out;
  }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // Whether each rank is its own position (records listed highest first).
  bool ranks_are_positions() const { return sorted_ == nullptr; }
  std::uint64_t position(std::size_t rank) const { return sorted_ ? sorted_[rank].position : rank; }
  const semver::Version& version(std::size_t rank) const {
    if (sorted_) return *sorted_[rank].version;
    return *reinterpret_cast<const semver::Version*>(first_ + rank * stride_);
  }

 private:
  const PositionedVersion* sorted_ = nullptr;
  const unsigned char* first_ = nullptr;
  std::size_t stride_ = 0;
  std::size_t size_ = 0;
};

// All-except sets first (0), then explicit sets by member count.
std::uint64_t set_priority(const DiscreteHashSet& set);
// The smallest member of an explicit set, logged.
std::optional<std::uint64_t> choose_listed(const DiscreteHashSet& set);
// For the root under an all-except set: none, logged.
std::optional<std::uint64_t> choose_for_root();
// Highest version first; equal versions keep their order.
void sort_by_version(std::span<PositionedVersion> candidates);
// The highest version (ties: the earlier position) whose position the
// all-except set admits, logged with the target's label.
std::optional<std::uint64_t> choose_highest(const DependencyIdentifier::Target& target, const DiscreteHashSet& set,
                                            std::vector<PositionedVersion> candidates);
// The same over candidates in version order.
std::optional<std::uint64_t> choose_highest_sorted(const DependencyIdentifier::Target& target, const DiscreteHashSet& set,
                                                   VersionOrder sorted);
// The positions a usage admits: all for a path usage and for a resource
// usage without a requirement; otherwise those whose version matches the
// usage's requirement, or `*` when it has none of its own and some candidate
// comes from a source of several versions. Given `by_version`, the same
// positions in version order: each comparator admits an unbroken stretch of
// that order, found by binary search, and only the pre-releases in the joint
// stretch are matched one by one; without it every version is matched.
DiscreteHashSet admitted_positions(const resolve::UsageInContext& usage,
                                   std::span<const semver::Version* const> versions,
                                   bool any_from_multi_version_source, VersionOrder by_version = {});
// The same for a usage given by whether it is a resource usage and its
// version requirement (null when it has none).
DiscreteHashSet admitted_positions(bool resource, const semver::VersionReq* constraint,
                                   std::span<const semver::Version* const> versions,
                                   bool any_from_multi_version_source, VersionOrder by_version = {});
// The positions of ranks `first` to `last` of `sorted`.
DiscreteHashSet positions_of(VersionOrder sorted, std::size_t first, std::size_t last);

// Answers the solver from the candidate lists of a run. Each list is
// retrieved once and kept; the solver is handed views into it (packages
// held here once per identifier, the positions a usage admits worked out
// once per distinct usage), never copies of usages. What it keeps beside
// the lists only grows during the run and lies in one arena, given back at
// once when the provider goes.
template <typename Project>
class ProjectDependencyProvider {
 public:
  using Package = DependencyIdentifier;
  using Version = std::uint64_t;
  using Set = DiscreteHashSet;
  using Error = SolverRetrievalError;
  using Candidates = std::vector<CachedCandidate<Project>>;
  // A dependency: the package (owned by the provider for the run) and the
  // positions it admits.
  using Dependency = std::pair<const Package*, Set>;

  explicit ProjectDependencyProvider(std::unique_ptr<CandidateSource<Project>> source) : source_(std::move(source)) {}
  ProjectDependencyProvider(const ProjectDependencyProvider&) = delete;
  ProjectDependencyProvider& operator=(const ProjectDependencyProvider&) = delete;

  // The target's list, retrieved on first use; a failure is not kept.
  std::expected<const Candidates*, Error> candidates(const DependencyIdentifier::Target& target) {
    auto known = known_of(target);
    if (!known) return std::unexpected(std::move(known.error()));
    return &lists_[*known];
  }

  // One (package, set) per target, in order; the first retrieval failure
  // ends it.
  std::expected<std::vector<Dependency>, Error> get_dependencies(std::span<const DependencyIdentifier::Target> targets) {
    std::vector<Dependency> out;
    out.reserve(targets.size());
    for (const auto& target : targets) {
      auto at = known_of(target);
      if (!at) return std::unexpected(std::move(at.error()));
      out.emplace_back(known_[*at].package, admitted(target.usage, *at));
    }
    return out;
  }

  std::uint64_t prioritize(const Package&, const Set& set) const { return set_priority(set); }

  // Asked once per solver step, so also where a stop the host asked for is
  // heard.
  std::expected<std::optional<Version>, Error> choose_version(const Package& package, const Set& set) {
    if (interrupted()) return std::unexpected(Error(typename Error::Interrupted{}));
    if (set.form() == Set::Form::Listed) return choose_listed(set);
    const auto* target = std::get_if<DependencyIdentifier::Target>(&package.value);
    if (!target) return choose_for_root();
    auto at = known_of(package, *target);
    if (!at) return std::unexpected(std::move(at.error()));
    return choose_highest_sorted(*target, set, order(*at));
  }

  std::expected<std::vector<Dependency>, Error> get_dependencies(const Package& package, Version position) {
    if (const auto* root = std::get_if<DependencyIdentifier::Root>(&package.value)) return get_dependencies(root->usages);
    auto at = known_of(package, std::get<DependencyIdentifier::Target>(package.value));
    if (!at) return std::unexpected(std::move(at.error()));
    if (position >= lists_[*at].size()) internal_error("a chosen position lies outside its candidate list");
    // Read by place: a retrieval below may grow the table's arena.
    const UsageTable::List usages = lists_[*at][position].dependencies;
    std::vector<Dependency> out;
    out.reserve(usages.count);
    for (std::size_t k = 0; k < usages.count; ++k) {
      auto seen = usage_seen(source_->usages().item(usages, k));
      if (!seen) return std::unexpected(std::move(seen.error()));
      out.emplace_back(known_[(*seen)->known].package, (*seen)->admitted);
    }
    return out;
  }

  // The positions of `package` next to `position` in version order, that
  // one included, whose candidates all declare the usage `position`
  // declares `k`-th: what that usage requires holds for all of them.
  Set sharing(const Package& package, Version position, std::size_t k) {
    const auto* target = std::get_if<DependencyIdentifier::Target>(&package.value);
    if (!target) return Set::singleton(position);
    const std::size_t at = list_of(package).value();
    const VersionOrder by_version = order(at);
    const Known& known = known_[at];
    const Candidates& list = lists_[at];
    const UsageTable& table = source_->usages();
    const UsageTable::Id usage = table.item(list[position].dependencies, k);
    auto declares = [&](std::size_t rank) {
      for (const UsageTable::Id u : table.view(list[by_version.position(rank)].dependencies))
        if (u == usage) return true;
      return false;
    };
    std::size_t first = known.in_place ? position : known.rank[position], last = first;
    while (first > 0 && declares(first - 1)) --first;
    while (last + 1 < by_version.size() && declares(last + 1)) ++last;
    return positions_of(by_version, first, last);
  }

  // The usages the candidates name by number.
  const UsageTable& usages() const { return source_->usages(); }

  // Where the list of `package` lies in the cache, when it was retrieved:
  // by address for a package this provider keeps (as the solver hands them
  // back), else by identifier text.
  std::optional<std::size_t> list_of(const Package& package) const {
    if (const auto* at = kept_.find(&package)) return *at;
    const auto* target = std::get_if<DependencyIdentifier::Target>(&package.value);
    if (!target) return std::nullopt;
    if (auto it = index_.find(target->identifier); it != index_.end()) return it->second;
    return std::nullopt;
  }

  // Hands the cache over, leaving an empty one. The packages the provider
  // kept go with it: their identifier texts name the lists.
  CandidateCache<Project> take_cache() {
    index_.clear();
    kept_.clear();
    known_.clear();
    seen_.clear();
    by_identifier_.clear();
    CandidateCache<Project> out;
    out.reserve(lists_.size());
    for (std::size_t at = 0; at < lists_.size(); ++at)
      out.emplace_back(std::move(std::get<DependencyIdentifier::Target>(packages_[at].value).identifier),
                       std::move(lists_[at]));
    lists_.clear();
    packages_.clear();
    return out;
  }

 private:
  // What the provider keeps beside a retrieved list, worked out in the one
  // read of the list at its retrieval: the package of the identifier (its
  // first target), whether any candidate comes from a source of several
  // versions, and the list's version order. A list in that order already
  // (as sources mostly give them) is read in place; any other has its
  // positions by version, with each position's rank there.
  struct Known {
    explicit Known(const Package* p, std::pmr::memory_resource* arena) : package(p), by_version(arena), rank(arena) {}
    const Package* package;
    bool multi = false;
    bool in_place = true;  // whether the list is in version order
    std::pmr::vector<PositionedVersion> by_version;
    std::pmr::vector<std::uint32_t> rank;
  };
  // What one distinct usage of the candidates leads to: the list of its
  // identifier and the positions it admits there.
  static constexpr std::size_t kFirstBlock = 64 * 1024;
  struct Seen {
    static constexpr std::size_t kNotYet = std::numeric_limits<std::size_t>::max();
    std::size_t known = kNotYet;
    Set admitted;
  };

  std::expected<const Seen*, Error> usage_seen(UsageTable::Id usage) {
    if (usage >= seen_.size()) seen_.resize(source_->usages().size());
    if (seen_[usage].known != Seen::kNotYet) return &seen_[usage];
    // The list by the identifier's number, so each text is looked up once.
    const std::uint32_t identifier = source_->usages().identifier_of(usage);
    if (identifier >= by_identifier_.size()) by_identifier_.resize(identifier + 1, Seen::kNotYet);
    std::size_t at = by_identifier_[identifier];
    if (at == Seen::kNotYet) {
      // The usage is copied only when its list is retrieved: its copy
      // becomes the identifier's package.
      if (auto it = index_.find(source_->usages().identifier_text(usage)); it != index_.end()) {
        at = it->second;
      } else {
        auto found = retrieved(source_->usages()[usage]);
        if (!found) return std::unexpected(std::move(found.error()));
        at = *found;
      }
      by_identifier_[identifier] = at;
    }
    // Read after the retrieval above, which may grow the table.
    Set set = source_->usages().with_requirement(usage, [&](bool resource, const semver::VersionReq* constraint) {
      return admitted_positions(resource, constraint, {}, known_[at].multi, order(at));
    });
    if (usage >= seen_.size()) seen_.resize(source_->usages().size());
    seen_[usage] = Seen{at, std::move(set)};
    return &seen_[usage];
  }

  // The positions of list `at` that `usage` admits; all of them sorted, so
  // the versions by position are not needed.
  Set admitted(const resolve::UsageInContext& usage, std::size_t at) {
    return admitted_positions(usage, {}, known_[at].multi, order(at));
  }

  std::expected<std::size_t, Error> known_of(const Package& package, const DependencyIdentifier::Target& target) {
    if (const auto* at = kept_.find(&package)) return *at;
    return known_of(target);
  }
  std::expected<std::size_t, Error> known_of(const DependencyIdentifier::Target& target) {
    auto it = index_.find(target.identifier);
    if (it != index_.end()) return it->second;
    return retrieved(target);
  }

  // Retrieves the list of `target`, not yet known, which becomes the
  // identifier's package.
  std::expected<std::size_t, Error> retrieved(DependencyIdentifier::Target target) {
    auto found = source_->retrieve(target);
    if (!found) return std::unexpected(std::move(found.error()));
    const std::size_t at = lists_.size();
    lists_.push_back(std::move(*found));
    packages_.push_back(Package{std::move(target)});
    Known& known = known_.emplace_back(&packages_.back(), &arena_);
    const Candidates& list = lists_.back();
    for (std::size_t i = 0; i < list.size(); ++i) {
      known.multi = known.multi || list[i].source_may_offer_multiple_versions;
      if (i > 0 && known.in_place) known.in_place = !(list[i].version > list[i - 1].version);
    }
    if (!known.in_place) {
      known.by_version.reserve(list.size());
      for (std::uint64_t i = 0; i < list.size(); ++i) known.by_version.push_back({i, &list[i].version});
      sort_by_version(known.by_version);
      known.rank.resize(list.size());
      for (std::size_t r = 0; r < known.by_version.size(); ++r)
        known.rank[known.by_version[r].position] = static_cast<std::uint32_t>(r);
    }
    // Keyed by a view of the identifier the package just held keeps.
    index_.emplace(packages_.back().text(), at);
    kept_.try_emplace(&packages_.back(), static_cast<std::uint32_t>(at));
    return at;
  }

  VersionOrder order(std::size_t at) const {
    const Known& known = known_[at];
    const Candidates& list = lists_[at];
    if (!known.in_place) return known.by_version;
    if (list.empty()) return {};
    return VersionOrder::in_place(&list.front().version, sizeof(CachedCandidate<Project>), list.size());
  }

  std::unique_ptr<CandidateSource<Project>> source_;
  // The retrieved lists, in the order their identifiers were first
  // retrieved; the identifier of each is its package's text.
  std::vector<Candidates> lists_;
  // Before everything that takes from it, so it goes after them.
  std::pmr::monotonic_buffer_resource arena_{kFirstBlock, KeptBlocks::instance()};
  std::pmr::unordered_map<std::string_view, std::size_t> index_{&arena_};
  AddressIndex<Package> kept_{&arena_};
  std::pmr::vector<Known> known_{&arena_};
  std::pmr::vector<Seen> seen_{&arena_};  // by usage number
  std::pmr::vector<std::size_t> by_identifier_{&arena_};  // lists by identifier number
  std::pmr::deque<Package> packages_{&arena_};
};

}  // namespace kestro::solve
