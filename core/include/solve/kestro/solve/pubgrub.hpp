// A version solver of the PubGrub family: unit propagation over
// incompatibilities, decisions one package at a time, and conflict-driven
// learning with backjumping. A failed solve ends with the derivation tree of
// the learned incompatibility that rules out the root.
//
// The solver is generic over its provider, which names four types and
// answers three questions:
//
//   using Package = ...;  // equality and std::hash
//   using Version = ...;  // equality
//   using Set = ...;      // empty(), full(), singleton(v), complement(),
//                         // intersection(s), union_with(s), contains(v), ==,
//                         // subset_of(s), is_disjoint(s) and both against
//                         // s.complement(): subset_of_complement(s),
//                         // is_disjoint_from_complement(s)
//   using Error = ...;
//   std::uint64_t prioritize(const Package&, const Set&);  // smaller first
//   std::expected<std::optional<Version>, Error> choose_version(const Package&, const Set&);
//   std::expected<std::vector<std::pair<D, Set>>, Error> get_dependencies(const Package&, const Version&);
//
// where D is Package or a pointer to one the provider keeps for the run. A
// provider may also say which other versions state the same requirement:
//
//   Set sharing(const Package&, const Version&, std::size_t k);
//
// the versions of the package (the asked one among them) whose k-th
// dependency of that answer they all declare alike. The requirement then
// becomes one fact over those versions, so a run where thousands of
// versions fail for one reason takes the steps of one.
//
// A package the provider keeps is used where it lies, never copied, and is
// known by its address: the provider hands one address per package, and
// none equal to the root. One handed over by value is copied once.
//
// Packages are numbered in the order the solver first meets them, and every
// walk over packages follows that order, so a run is deterministic when the
// provider is. Ties of priority go to the package met first. The dependency
// question for one (package, version) is asked at most once per run: the
// incompatibilities it gave are kept across backjumps.
//
// What a run builds and only adds to (facts with their terms, the state of
// each package, the lookups) lies in one arena of the run, so the run
// allocates in large blocks and gives them back at once when it ends.
#pragma once

#include "kestro/solve/namespace.hpp"

#include <algorithm>
#include <concepts>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <memory_resource>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "kestro/solve/address_index.hpp"
#include "kestro/solve/chunked_store.hpp"
#include "kestro/solve/derivation_tree.hpp"
#include "kestro/solve/kept_blocks.hpp"
#include "kestro/utils/hash_mix.hpp"
#include "kestro/utils/error.hpp"

namespace kestro::solve::pubgrub {

// Why a run ended without a solution.
template <typename P, typename V, typename S, typename E>
struct Failure {
  struct NoSolution { DerivationTree<P, V, S> tree; };
  struct RetrievingDependencies { P package; V version; E err; };
  struct ChoosingVersion { P package; E err; };
  std::variant<NoSolution, RetrievingDependencies, ChoosingVersion> value;
};

template <typename Pr>
using FailureOf = Failure<typename Pr::Package, typename Pr::Version, typename Pr::Set, typename Pr::Error>;

// Every selected package with its version, in the order of first sight. A
// package is one the provider keeps for the run or one of `held`, the
// packages the run had to hold itself (the root, those handed over by
// value): the solution is read while the provider lives.
template <typename P, typename V>
struct Solution {
  std::deque<P> held;
  std::vector<std::pair<const P*, V>> chosen;
};
template <typename Pr>
using SolutionOf = Solution<typename Pr::Package, typename Pr::Version>;

namespace detail {

template <typename Pr>
class Run {
 public:
  using P = typename Pr::Package;
  using V = typename Pr::Version;
  using S = typename Pr::Set;
  using T = Term<S>;
  using Tree = DerivationTree<P, V, S>;
  using Fail = FailureOf<Pr>;
  using PkgId = std::uint32_t;
  using IncompatId = std::uint32_t;
  using PT = std::pair<PkgId, T>;

  explicit Run(Pr& provider) : provider_(provider) {}
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;
  // The facts whose terms and sets lie in place go with the arena's
  // memory, unread: a run's teardown then reads only the few others.
  ~Run() { incompats_.clear_destroying_only(owning_facts_); }

  std::expected<SolutionOf<Pr>, Fail> solve(const P& root, const V& root_version) {
    root_ = intern(root);
    scratch_.assign(1, PT{root_, T{false, S::singleton(root_version)}});
    IncompatId first = add_incompat(scratch_, NotRootCause{root_, root_version});
    attach(first);
    PkgId next = root_;
    while (true) {
      if (auto terminal = propagate(next)) return std::unexpected(Fail{typename Fail::NoSolution{tree_of(*terminal)}});
      auto pick = next_undecided();
      if (!pick) break;
      next = *pick;
      const S set = pkgs_[next].acc->set;
      auto choice = provider_.choose_version(*packages_[next], set);
      if (!choice) return std::unexpected(Fail{typename Fail::ChoosingVersion{*packages_[next], std::move(choice.error())}});
      if (!*choice) {
        scratch_.assign(1, PT{next, T{true, set}});
        attach(add_incompat(scratch_, NoVersionsCause{next}));
        continue;
      }
      const V version = std::move(**choice);
      if (!set.contains(version)) internal_error("the provider chose a version outside the asked set");
      auto deps = dependencies_of(next, version);
      if (!deps) return std::unexpected(std::move(deps.error()));
      // A dependency that the partial solution already contradicts would
      // make the decision a conflict at once: leave the version undecided
      // and let propagation rule it out.
      bool blocked = false;
      for (IncompatId id : **deps)
        if (satisfied_with(id, next, version)) blocked = true;
      if (!blocked) decide(next, version);
    }
    // The run ends here: the packages it holds move into the answer, and
    // stay where they are.
    SolutionOf<Pr> solution{std::move(held_), {}};
    solution.chosen.reserve(pkgs_.size());
    for (PkgId id = 0; id < pkgs_.size(); ++id)
      if (pkgs_[id].decision) solution.chosen.emplace_back(packages_[id], *pkgs_[id].decision);
    return solution;
  }

 private:
  struct NotRootCause { PkgId package; V version; };
  // The sets of these two are read from the fact's terms
  // (`dependency_sets`), not held twice.
  struct NoVersionsCause { PkgId package; };
  struct DependencyCause {
    static constexpr std::uint32_t kInTerms = static_cast<std::uint32_t>(-1);
    PkgId package;
    PkgId dependency;
    std::uint32_t apart = kInTerms;  // else the place of its sets in `apart_`
  };
  struct DerivedCause { IncompatId cause1; IncompatId cause2; };
  using Cause = std::variant<NotRootCause, NoVersionsCause, DependencyCause, DerivedCause>;

  // A fact: its terms, how it came about, and its mark while some
  // assignment contradicts it (see `known_contradicted`). A fact of one or
  // two terms, as every dependency fact is, holds them in place, beside
  // its mark: looking at it reads one record. A longer one's terms lie in
  // the run's arena.
  struct Incompat {
    static constexpr std::uint32_t kInPlace = 2;
    Incompat(std::span<PT> terms, Cause cause_, std::pmr::memory_resource* arena)
        : count(static_cast<std::uint32_t>(terms.size())), cause(std::move(cause_)) {
      if (in_place()) {
        std::move(terms.begin(), terms.end(), here);
      } else {
        many = static_cast<PT*>(arena->allocate(sizeof(PT) * count, alignof(PT)));
        std::uninitialized_move(terms.begin(), terms.end(), many);
      }
    }
    Incompat(const Incompat&) = delete;
    Incompat& operator=(const Incompat&) = delete;
    // The arena takes back its memory as a whole; what the terms hold
    // beside it goes here.
    ~Incompat() {
      if (!in_place()) std::destroy_n(many, count);
    }
    bool in_place() const { return count <= kInPlace; }
    std::span<const PT> terms() const { return {in_place() ? here : many, count}; }
    // Whether dropping a fact of `terms` would give nothing back: its
    // terms would lie in place and hold their sets in place. Unknown for a
    // set that cannot tell.
    static bool held_in_place(std::span<const PT> terms) {
      if (terms.size() > kInPlace || !std::is_trivially_destructible_v<Cause>) return false;
      if constexpr (requires(const S& s) { { s.held_in_place() } -> std::same_as<bool>; }) {
        for (const auto& [p, t] : terms)
          if (!t.set.held_in_place()) return false;
        return true;
      } else {
        return false;
      }
    }

    PT here[kInPlace];
    PT* many = nullptr;
    std::uint32_t count;
    std::uint32_t contradicted_level = 0;
    std::uint64_t contradicted_by = 0;  // none: 0 (the level-0 start is 1)
    Cause cause;
  };
  // The term first and the numbers side by side after it, with no padding
  // between them.
  struct Assignment {
    T term;
    // The package's assignments joined up to this one: each one narrows
    // it, so whether it satisfies a term changes once along the list, and
    // backjumping to it restores the package's term as it stands here.
    T through;
    PkgId package;
    std::uint32_t level;
    std::optional<IncompatId> cause;  // none for a decision
  };
  struct Expansion {
    V version;
    std::pmr::vector<IncompatId> incompats;
  };
  struct PkgState {
    explicit PkgState(std::pmr::memory_resource* arena)
        : assignments(arena), incompats(arena), requirements(arena), expansions(arena) {}
    // First, together: every look at a fact reads the term of each of its
    // packages.
    std::optional<T> acc;  // the intersection of the assignments
    std::optional<V> decision;
    std::uint64_t stamp = 0;  // changes of `acc` and `decision`
    std::pmr::vector<std::uint32_t> assignments;
    std::pmr::vector<IncompatId> incompats;
    // The dependency facts of its versions, where sets cannot be indexed.
    std::pmr::vector<IncompatId> requirements;
    std::pmr::vector<Expansion> expansions;
  };
  struct Queued {
    std::uint64_t priority;
    PkgId package;
    std::uint64_t stamp;
  };
  // Heap order: the smallest priority, then the smallest package, on top.
  static bool later(const Queued& a, const Queued& b) {
    return a.priority != b.priority ? a.priority > b.priority : a.package > b.package;
  }
  enum class Relation { Satisfied, Contradicted, AlmostSatisfied, Inconclusive };

  // A package given by value is copied once, into `held_`.
  PkgId intern(const P& package) {
    auto it = ids_.find(&package);
    if (it != ids_.end()) return it->second;
    held_.push_back(package);
    const PkgId id = add_package(&held_.back());
    ids_.emplace(&held_.back(), id);
    return id;
  }
  PkgId add_package(const P* package) {
    const auto id = static_cast<PkgId>(packages_.size());
    packages_.push_back(package);
    pkgs_.emplace_back(&arena_);
    return id;
  }

  // Terms of one package are joined; terms every assignment satisfies
  // are dropped.
  template <typename C>
  static void merge_term(C& terms, PkgId package, const T& term) {
    for (auto& [p, t] : terms)
      if (p == package) {
        t = t.intersection(term);
        return;
      }
    terms.emplace_back(package, term);
  }
  // A fact of the terms gathered in `terms` (which it takes).
  IncompatId add_incompat(std::vector<PT>& terms, Cause cause) {
    std::erase_if(terms, [](const auto& pt) { return pt.second.is_any(); });
    const auto id = static_cast<IncompatId>(incompats_.size());
    // Listed before it is made, so that no failure leaves it out; a fact
    // that then fails to be made is passed by at the teardown.
    if (!Incompat::held_in_place(terms)) owning_facts_.push_back(id);
    incompats_.emplace_back(std::span<PT>(terms), std::move(cause), &arena_);
    return id;
  }
  // Makes the incompatibility take part in propagation.
  void attach(IncompatId id) {
    for (const auto& [p, t] : incompats_[id].terms()) pkgs_[p].incompats.push_back(id);
  }

  // A dependency's package: by value, or held by the provider and known by
  // its address, its value never read.
  template <typename D>
  PkgId intern_dependency(const D& dep) {
    if constexpr (std::is_pointer_v<D>) {
      const auto [id, added] = by_address_.try_emplace(dep, static_cast<PkgId>(packages_.size()));
      if (added) add_package(dep);
      return id;
    } else {
      return intern(dep);
    }
  }

  std::expected<const std::pmr::vector<IncompatId>*, Fail> dependencies_of(PkgId pkg, const V& version) {
    for (const Expansion& e : pkgs_[pkg].expansions)
      if (e.version == version) return &e.incompats;
    auto deps = provider_.get_dependencies(*packages_[pkg], version);
    if (!deps)
      return std::unexpected(Fail{typename Fail::RetrievingDependencies{*packages_[pkg], version, std::move(deps.error())}});
    Expansion expansion{version, std::pmr::vector<IncompatId>(&arena_)};
    expansion.incompats.reserve(deps->size());
    for (std::size_t k = 0; k < deps->size(); ++k) {
      auto& [dep, dep_set] = (*deps)[k];
      const PkgId d = intern_dependency(dep);
      // A fact learned from another version that covers this one already.
      const std::optional<IncompatId> known = known_requirement(pkg, d, version, dep_set);
      if (known) {
        expansion.incompats.push_back(*known);
        continue;
      }
      S own = S::singleton(version);
      if constexpr (requires { provider_.sharing(*packages_[pkg], version, k); })
        own = provider_.sharing(*packages_[pkg], version, k);
      std::vector<PT>& terms = scratch_;
      terms.assign(1, PT{pkg, T{true, own}});
      merge_term(terms, d, T{false, dep_set});
      DependencyCause cause{pkg, d};
      // A package that needs itself has one term for both sets.
      if (d == pkg) {
        cause.apart = static_cast<std::uint32_t>(apart_.size());
        apart_.emplace_back(std::move(own), std::move(dep_set));
      }
      IncompatId id = add_incompat(terms, cause);
      attach(id);
      if constexpr (kIndexedSets) index_requirement(id, pkg, d);
      else pkgs_[pkg].requirements.push_back(id);
      expansion.incompats.push_back(id);
    }
    pkgs_[pkg].expansions.push_back(std::move(expansion));
    return &pkgs_[pkg].expansions.back().incompats;
  }

  // Sets that give a hash and their few members let the requirements be
  // looked up by what they require and a version they cover: a package
  // whose versions each require something of their own then costs one look
  // per version, not one per version before it.
  static constexpr bool kIndexedSets = std::same_as<V, std::uint64_t> && requires(const S& s) {
    { s.hash() } -> std::convertible_to<std::uint64_t>;
    { s.few_numbers(std::size_t{}) } -> std::same_as<std::optional<std::vector<std::uint64_t>>>;
  };
  // A fact over more versions than this is looked up by what it requires
  // alone, and checked.
  static constexpr std::size_t kIndexedVersions = 32;
  static std::uint64_t requirement_key(PkgId pkg, PkgId dependency, const S& dependency_set)
    requires kIndexedSets
  {
    return hash_mix(dependency_set.hash(), static_cast<std::uint64_t>(pkg) << 32 | dependency);
  }
  void index_requirement(IncompatId id, PkgId pkg, PkgId dependency)
    requires kIndexedSets
  {
    const auto [set, required] = dependency_sets(id);
    const std::uint64_t key = requirement_key(pkg, dependency, required);
    if (auto few = set.few_numbers(kIndexedVersions)) {
      for (std::uint64_t v : *few) requirements_by_version_.emplace(hash_mix(key, v), id);
    } else {
      wide_requirements_.emplace(key, id);
    }
  }
  // The first dependency fact of `pkg` on `dependency` that covers
  // `version` and requires `dependency_set` of it.
  std::optional<IncompatId> known_requirement(PkgId pkg, PkgId dependency, const V& version, const S& dependency_set) const {
    auto fits = [&](IncompatId id) {
      if (std::get<DependencyCause>(incompats_[id].cause).dependency != dependency) return false;
      const auto [set, required] = dependency_sets(id);
      return set.contains(version) && required == dependency_set;
    };
    if constexpr (kIndexedSets) {
      std::optional<IncompatId> first;
      auto look = [&](const auto& index, std::uint64_t key) {
        const auto [from, to] = index.equal_range(key);
        for (auto it = from; it != to; ++it)
          if ((!first || it->second < *first) && fits(it->second)) first = it->second;
      };
      const std::uint64_t key = requirement_key(pkg, dependency, dependency_set);
      look(requirements_by_version_, hash_mix(key, version));
      look(wide_requirements_, key);
      return first;
    } else {
      for (IncompatId id : pkgs_[pkg].requirements)
        if (fits(id)) return id;
      return std::nullopt;
    }
  }

  // The sets a dependency fact states, as the provider gave them: its
  // first term holds the versions of the dependant, its second (dropped
  // when it admits nothing) those of the dependency.
  std::pair<const S&, const S&> dependency_sets(IncompatId id) const {
    const Incompat& inc = incompats_[id];
    const auto& c = std::get<DependencyCause>(inc.cause);
    if (c.apart != DependencyCause::kInTerms) return {apart_[c.apart].first, apart_[c.apart].second};
    const auto terms = inc.terms();
    return {terms[0].second.set, terms.size() > 1 ? terms[1].second.set : nothing_};
  }

  // Whether deciding `pkg` at `version` would satisfy every term of the
  // incompatibility.
  bool satisfied_with(IncompatId id, PkgId pkg, const V& version) const {
    for (const auto& [p, t] : incompats_[id].terms()) {
      if (p == pkg) {
        if (!T{true, S::singleton(version)}.subset_of(t)) return false;
        continue;
      }
      const auto& acc = pkgs_[p].acc;
      if (!acc || !acc->subset_of(t)) return false;
    }
    return true;
  }

  // The undecided package with a positive term of the smallest priority,
  // ties to the package met first. Candidates wait in a heap, each entry
  // stamped with its package's change count when pushed; entries of
  // packages changed, decided or ruled out since are dropped when met.
  std::optional<PkgId> next_undecided() {
    while (!queue_.empty()) {
      const Queued& top = queue_.front();
      const PkgState& st = pkgs_[top.package];
      if (top.stamp == st.stamp && !st.decision && st.acc && st.acc->positive) return top.package;
      std::pop_heap(queue_.begin(), queue_.end(), later);
      queue_.pop_back();
    }
    return std::nullopt;
  }
  // Called whenever a package's term changes.
  void requeue(PkgId pkg) {
    PkgState& st = pkgs_[pkg];
    ++st.stamp;
    if (st.decision || !st.acc || !st.acc->positive) return;
    queue_.push_back(Queued{provider_.prioritize(*packages_[pkg], st.acc->set), pkg, st.stamp});
    std::push_heap(queue_.begin(), queue_.end(), later);
  }

  void push_assignment(PkgId pkg, T term, std::optional<IncompatId> cause) {
    PkgState& st = pkgs_[pkg];
    st.acc = st.acc ? st.acc->intersection(term) : term;
    st.assignments.push_back(static_cast<std::uint32_t>(assignments_.size()));
    assignments_.push_back(Assignment{std::move(term), *st.acc, pkg, level_, cause});
    if (cause) requeue(pkg);
    else ++st.stamp;
  }
  void decide(PkgId pkg, const V& version) {
    ++level_;
    opened_by_.resize(level_ + 1);
    opened_by_[level_] = ++decisions_;
    pkgs_[pkg].decision = version;
    push_assignment(pkg, T{true, S::singleton(version)}, std::nullopt);
  }

  void backtrack(std::uint32_t level) {
    std::vector<PkgId> touched;
    while (!assignments_.empty() && assignments_.back().level > level) {
      const PkgId pkg = assignments_.back().package;
      if (!assignments_.back().cause) pkgs_[pkg].decision.reset();
      pkgs_[pkg].assignments.pop_back();
      touched.push_back(pkg);
      assignments_.pop_back();
    }
    std::sort(touched.begin(), touched.end());
    touched.erase(std::unique(touched.begin(), touched.end()), touched.end());
    for (PkgId pkg : touched) {
      PkgState& st = pkgs_[pkg];
      if (st.assignments.empty()) st.acc.reset();
      else st.acc = assignments_[st.assignments.back()].through;
      requeue(pkg);
    }
    level_ = level;
  }

  Relation relation(IncompatId id, std::size_t& unsatisfied) const {
    std::optional<std::size_t> open;
    const auto terms = incompats_[id].terms();
    for (std::size_t i = 0; i < terms.size(); ++i) {
      const auto& acc = pkgs_[terms[i].first].acc;
      if (acc) {
        if (acc->subset_of(terms[i].second)) continue;
        if (acc->excludes(terms[i].second)) return Relation::Contradicted;
      }
      if (open) return Relation::Inconclusive;
      open = i;
    }
    if (!open) return Relation::Satisfied;
    unsatisfied = *open;
    return Relation::AlmostSatisfied;
  }

  // A fact some assignment contradicts stays contradicted until that
  // assignment is undone, so propagation passes it by meanwhile: it is
  // marked with the decision level it was found at and the number of the
  // decision that opened that level. The mark holds while that decision
  // is still on the trail, that is until a backjump below its level.
  bool known_contradicted(IncompatId id) const {
    const Incompat& inc = incompats_[id];
    return inc.contradicted_level <= level_ && opened_by_[inc.contradicted_level] == inc.contradicted_by;
  }
  void mark_contradicted(IncompatId id) {
    Incompat& inc = incompats_[id];
    inc.contradicted_level = level_;
    inc.contradicted_by = opened_by_[level_];
  }

  // Unit propagation from `start`; the terminal incompatibility when the
  // root is ruled out.
  std::optional<IncompatId> propagate(PkgId start) {
    std::vector<PkgId>& changed = changed_;
    changed.assign(1, start);
    while (!changed.empty()) {
      const PkgId pkg = changed.back();
      changed.pop_back();
      for (std::size_t k = pkgs_[pkg].incompats.size(); k-- > 0;) {
        const IncompatId id = pkgs_[pkg].incompats[k];
        if (known_contradicted(id)) continue;
        std::size_t open = 0;
        const Relation rel = relation(id, open);
        if (rel == Relation::Contradicted) mark_contradicted(id);
        if (rel == Relation::Satisfied) {
          auto learned = resolve_conflict(id);
          if (!learned) return learned.error();
          if (relation(*learned, open) != Relation::AlmostSatisfied)
            internal_error("a learned incompatibility is not almost satisfied after backjumping");
          const auto& [p, t] = incompats_[*learned].terms()[open];
          push_assignment(p, t.negate(), *learned);
          changed.assign(1, p);
          break;
        }
        if (rel == Relation::AlmostSatisfied) {
          const auto& [p, t] = incompats_[id].terms()[open];
          push_assignment(p, t.negate(), id);
          // Its open term is now contradicted by what was just derived.
          mark_contradicted(id);
          if (std::find(changed.begin(), changed.end(), p) == changed.end()) changed.push_back(p);
        }
      }
    }
    return std::nullopt;
  }

  bool is_terminal(IncompatId id) const {
    const auto terms = incompats_[id].terms();
    return terms.empty() || (terms.size() == 1 && terms[0].first == root_ && terms[0].second.positive);
  }

  // The position of the earliest assignment of `pkg`, below `limit`, at
  // which the package's assignments (joined with `extra`) satisfy `term`.
  // Once they satisfy it, every later one does too: a binary search over
  // the joined terms finds it, so a package with thousands of assignments
  // (one ruled-out version each) costs a few set operations per look.
  std::optional<std::uint32_t> earliest_satisfying(PkgId pkg, const T& term, std::uint32_t limit,
                                                   const std::optional<T>& extra) const {
    const auto& list = pkgs_[pkg].assignments;
    const auto end = std::lower_bound(list.begin(), list.end(), limit);
    const auto at = std::partition_point(list.begin(), end, [&](std::uint32_t a) {
      const T& through = assignments_[a].through;
      return !(extra ? extra->intersection(through).subset_of(term) : through.subset_of(term));
    });
    if (at == end) return std::nullopt;
    return *at;
  }

  // Conflict resolution: derives new incompatibilities from the satisfied
  // one until one of them is satisfied at an earlier decision level, then
  // backjumps there and returns it. The terminal incompatibility as the
  // error when the root is ruled out.
  std::expected<IncompatId, IncompatId> resolve_conflict(IncompatId incompat) {
    bool learned = false;
    constexpr auto kEnd = static_cast<std::uint32_t>(-1);
    while (true) {
      if (is_terminal(incompat)) return std::unexpected(incompat);
      // Facts stay where they are as others are added.
      const auto terms = incompats_[incompat].terms();
      std::uint32_t satisfier = 0;
      std::size_t satisfier_term = 0;
      std::vector<std::uint32_t> found(terms.size());
      for (std::size_t i = 0; i < terms.size(); ++i) {
        auto a = earliest_satisfying(terms[i].first, terms[i].second, kEnd, std::nullopt);
        if (!a) internal_error("a satisfied incompatibility has a term without satisfier");
        found[i] = *a;
        if (i == 0 || *a > satisfier) {
          satisfier = *a;
          satisfier_term = i;
        }
      }
      std::optional<std::uint32_t> previous;
      for (std::size_t i = 0; i < terms.size(); ++i)
        if (i != satisfier_term && (!previous || found[i] > *previous)) previous = found[i];
      const Assignment sat = assignments_[satisfier];
      const auto& [sat_pkg, sat_term] = terms[satisfier_term];
      if (auto own = earliest_satisfying(sat_pkg, sat_term, satisfier, sat.term))
        if (!previous || *own > *previous) previous = own;
      const std::uint32_t previous_level = previous ? assignments_[*previous].level : 1;

      // A no-version fact adds nothing to the facts that emptied the
      // package's set: learned as it stands it would only turn that set
      // into the explicit list of the excluded versions. It is resolved
      // with the fact behind its satisfier instead.
      const bool emptied = !learned && std::holds_alternative<NoVersionsCause>(incompats_[incompat].cause);
      if (!sat.cause || (previous_level != sat.level && !emptied)) {
        if (learned) attach(incompat);
        backtrack(previous_level);
        return incompat;
      }
      std::vector<PT>& prior = scratch_;
      prior.clear();
      for (const auto& [p, t] : terms)
        if (p != sat_pkg) merge_term(prior, p, t);
      for (const auto& [p, t] : incompats_[*sat.cause].terms())
        if (p != sat_pkg) merge_term(prior, p, t);
      if (!sat.term.subset_of(sat_term)) merge_term(prior, sat_pkg, sat.term.intersection(sat_term.negate()).negate());
      incompat = add_incompat(prior, DerivedCause{incompat, *sat.cause});
      learned = true;
    }
  }

  // The node of fact `id`, whose causes (when it is derived) have theirs in
  // `memo` already.
  Tree tree_node(IncompatId id, const std::vector<std::shared_ptr<const Tree>>& memo) const {
    const Incompat& inc = incompats_[id];
    return std::visit(
        [&](const auto& c) -> Tree {
          using C = std::decay_t<decltype(c)>;
          if constexpr (std::is_same_v<C, NotRootCause>) {
            return Tree{typename Tree::NotRoot{*packages_[c.package], c.version}};
          } else if constexpr (std::is_same_v<C, NoVersionsCause>) {
            return Tree{typename Tree::NoVersions{*packages_[c.package], inc.terms()[0].second.set}};
          } else if constexpr (std::is_same_v<C, DependencyCause>) {
            const auto [set, dependency_set] = dependency_sets(id);
            return Tree{typename Tree::FromDependencyOf{*packages_[c.package], set, *packages_[c.dependency],
                                                        dependency_set}};
          } else {
            typename Tree::Derived d{memo[c.cause1], memo[c.cause2]};
            for (const auto& [p, t] : inc.terms()) d.terms.emplace_back(*packages_[p], t);
            return Tree{std::move(d)};
          }
        },
        inc.cause);
  }
  // The derivation tree of fact `id`: a fact met again through another
  // derivation is one shared node. Built causes first from a stack of its
  // own, not by recursion: learned facts chain as deep as the run had
  // conflicts, one per unusable version where each fails for a reason of
  // its own.
  Tree tree_of(IncompatId id) const {
    std::vector<std::shared_ptr<const Tree>> memo(incompats_.size());
    std::vector<IncompatId> stack{id};
    while (!stack.empty()) {
      const IncompatId top = stack.back();
      if (memo[top]) {
        stack.pop_back();
        continue;
      }
      if (const auto* d = std::get_if<DerivedCause>(&incompats_[top].cause)) {
        const bool ready = memo[d->cause1] && memo[d->cause2];
        if (!memo[d->cause2]) stack.push_back(d->cause2);
        if (!memo[d->cause1]) stack.push_back(d->cause1);
        if (!ready) continue;
      }
      memo[top] = std::make_shared<const Tree>(tree_node(top, memo));
      stack.pop_back();
    }
    return *memo[id];
  }

  Pr& provider_;
  // First: it outlives every container that takes from it. Its blocks are
  // kept between runs (see KeptBlocks).
  static constexpr std::size_t kFirstBlock = 64 * 1024;
  std::pmr::monotonic_buffer_resource arena_{kFirstBlock, KeptBlocks::instance()};
  PkgId root_ = 0;
  // Packages by their value, through pointers to where they lie.
  struct ByValueHash {
    std::size_t operator()(const P* p) const { return std::hash<P>{}(*p); }
  };
  struct ByValueEqual {
    bool operator()(const P* a, const P* b) const { return *a == *b; }
  };

  std::deque<P> held_;  // never moved: a package may be costly to copy
  std::pmr::vector<const P*> packages_{&arena_};  // by number: in `held_` or kept by the provider
  std::pmr::unordered_map<const P*, PkgId, ByValueHash, ByValueEqual> ids_{&arena_};  // those in `held_`
  AddressIndex<P> by_address_{&arena_};  // those the provider keeps
  // Package states and facts only grow at the end and stay where they are.
  ChunkedStore<PkgState> pkgs_{&arena_};
  ChunkedStore<Incompat> incompats_{&arena_};
  // The facts that hold something apart: more than two terms, or a set
  // with its runs on the heap.
  std::pmr::vector<IncompatId> owning_facts_{&arena_};
  // The dependency facts, where sets can be indexed (`index_requirement`):
  // those over few versions by what they require and each version, the
  // others by what they require.
  std::pmr::unordered_multimap<std::uint64_t, IncompatId> requirements_by_version_{&arena_};
  std::pmr::unordered_multimap<std::uint64_t, IncompatId> wide_requirements_{&arena_};
  // The sets of the dependency facts whose terms do not hold them.
  std::pmr::deque<std::pair<S, S>> apart_{&arena_};
  const S nothing_ = S::empty();
  // A deque: assignments grow and shrink at the end (so they take from the
  // heap, which takes back what they give up), and stay where they are.
  std::deque<Assignment> assignments_;
  std::vector<Queued> queue_;
  std::vector<PkgId> changed_;  // propagation's work list, kept between calls
  std::vector<PT> scratch_;  // the terms of a fact being made, kept between calls
  std::uint32_t level_ = 0;
  // By level, the number of the decision that opened it; decisions are
  // numbered from 2 as they are taken, level 0 is 1.
  std::vector<std::uint64_t> opened_by_{1};
  std::uint64_t decisions_ = 1;
};

}  // namespace detail

// Solves from `root`, which must be selected at `root_version`.
template <typename Pr>
std::expected<SolutionOf<Pr>, FailureOf<Pr>> solve(Pr& provider, const typename Pr::Package& root,
                                                  const typename Pr::Version& root_version) {
  return detail::Run<Pr>(provider).solve(root, root_version);
}

}  // namespace kestro::solve::pubgrub
