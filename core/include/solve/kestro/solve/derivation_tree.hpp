// The terms and the derivation tree of a failed solve, apart from the
// solver that builds them: the solver's error holds a tree by value, and
// its users need the tree's shape, not the solver's machinery.
#pragma once

#include "kestro/solve/namespace.hpp"

#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace kestro::solve::pubgrub {

// A statement about one package: selected at a version of `set` (positive),
// or not selected at any version of `set` (negative; an unselected package
// satisfies it).
//
// The sign lies after the set, in its tail padding where it has some: facts,
// assignments and package states hold thousands of terms.
template <typename S>
struct Term {
  Term() = default;
  Term(bool positive_, const S& set_) : set(set_), positive(positive_) {}
  Term(bool positive_, S&& set_) : set(std::move(set_)), positive(positive_) {}

  [[no_unique_address]] S set;
  bool positive = true;

  Term negate() const { return Term{!positive, set}; }
  Term intersection(const Term& other) const {
    if (positive && other.positive) return Term{true, set.intersection(other.set)};
    if (positive) return Term{true, set.intersection(other.set.complement())};
    if (other.positive) return Term{true, other.set.intersection(set.complement())};
    return Term{false, set.union_with(other.set)};
  }
  // Selected, at no version: no assignment satisfies it.
  bool is_empty() const { return positive && set == S::empty(); }
  // Not selected at no version: every assignment satisfies it.
  bool is_any() const { return !positive && set == S::empty(); }
  // `intersection(other) == *this`, without building the intersection.
  bool subset_of(const Term& other) const {
    if (positive && other.positive) return set.subset_of(other.set);
    if (positive) return set.subset_of_complement(other.set);
    if (other.positive) return false;  // the intersection is positive
    return other.set.subset_of(set);   // the union is `set` again
  }
  // `intersection(other).is_empty()`, without building the intersection.
  bool excludes(const Term& other) const {
    if (positive && other.positive) return set.is_disjoint(other.set);
    if (positive) return set.is_disjoint_from_complement(other.set);
    if (other.positive) return other.set.is_disjoint_from_complement(set);
    return false;  // the intersection is negative
  }
  friend bool operator==(const Term&, const Term&) = default;
};

// The proof of a failed solve. External nodes are facts the provider gave;
// a derived node holds the incompatibility its two causes prove together.
template <typename P, typename V, typename S>
struct DerivationTree {
  // The root package must be selected at `version`.
  struct NotRoot { P package; V version; };
  // No version of `package` in `set` can be chosen.
  struct NoVersions { P package; S set; };
  // `package` at a version of `set` needs `dependency` at a version of
  // `dependency_set`.
  struct FromDependencyOf {
    P package;
    S set;
    P dependency;
    S dependency_set;
  };
  struct Unavailable { P package; S set; std::string reason; };
  struct Derived {
    std::shared_ptr<const DerivationTree> cause1;
    std::shared_ptr<const DerivationTree> cause2;
    // Terms that cannot all hold; empty when nothing can be selected.
    std::vector<std::pair<P, Term<S>>> terms = {};
  };
  using Node = std::variant<NotRoot, NoVersions, FromDependencyOf, Unavailable, Derived>;
  Node node;

  template <typename N>
    requires std::is_constructible_v<Node, N&&>
  DerivationTree(N&& n) : node(std::forward<N>(n)) {}
  // Declared, as the teardown below would otherwise leave the tree without
  // a move: errors holding a tree move it without copying or throwing.
  DerivationTree(const DerivationTree&) = default;
  DerivationTree(DerivationTree&&) noexcept = default;
  DerivationTree& operator=(const DerivationTree&) = default;
  DerivationTree& operator=(DerivationTree&&) noexcept = default;

  // A tree is as deep as the run had conflicts: the last owner of a node
  // lets go of its causes from a list, not by recursion. The outermost
  // teardown on a thread takes the list; a node dropped while it runs
  // hands its causes to that list and returns.
  ~DerivationTree() {
    auto* derived = std::get_if<Derived>(&node);
    if (!derived || (!derived->cause1 && !derived->cause2)) return;
    thread_local std::vector<std::shared_ptr<const DerivationTree>>* pending = nullptr;
    if (pending) {
      pending->push_back(std::move(derived->cause1));
      pending->push_back(std::move(derived->cause2));
      return;
    }
    std::vector<std::shared_ptr<const DerivationTree>> list;
    list.push_back(std::move(derived->cause1));
    list.push_back(std::move(derived->cause2));
    pending = &list;
    while (!list.empty()) {
      std::shared_ptr<const DerivationTree> next = std::move(list.back());
      list.pop_back();
      next.reset();  // may add the causes of `next` to `list`
    }
    pending = nullptr;
  }
};

}  // namespace kestro::solve::pubgrub
