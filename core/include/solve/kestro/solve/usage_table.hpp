// The distinct usages the candidates of a run declare. The versions of a
// project mostly repeat a few requirements, so each usage is held here once
// and a candidate names its usages by their numbers, kept in one arena for
// all candidates: a candidate list costs a few numbers per version and no
// allocation per candidate, and whether two versions declare a usage alike
// is a comparison of numbers.
#pragma once

#include "kestro/solve/namespace.hpp"

#include <cstdint>
#include <deque>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kestro/solve/solver_error.hpp"

namespace kestro::solve {

// Whether two usages name the same identifier alike (so admit the same
// positions).
bool same_usage(const DependencyIdentifier::Target& a, const DependencyIdentifier::Target& b);

class UsageTable {
 public:
  using Id = std::uint32_t;
  // The usages of one candidate, in order: `count` numbers from `first` on
  // in the arena.
  struct List {
    std::uint32_t first = 0;
    std::uint32_t count = 0;
  };

  // The number of the held usage alike to `usage` (`same_usage`); a usage
  // unlike every held one is held under the next number.
  Id intern(DependencyIdentifier::Target usage);
  // A held usage stays where it is while the table grows.
  const DependencyIdentifier::Target& operator[](Id id) const { return usages_[id]; }
  std::size_t size() const { return usages_.size(); }
  // The identifier texts of the held usages are numbered from 0 in the
  // order first held; usages of one text share its number.
  std::uint32_t identifier_of(Id id) const { return identifier_[id]; }

  // Holds the numbers of one candidate's usages.
  List add_list(std::span<const Id> usages);
  // The `k`-th number of `list`; the arena may grow between two reads.
  Id item(List list, std::size_t k) const { return arena_[list.first + k]; }
  // A view that lasts until the next `add_list`.
  std::span<const Id> view(List list) const { return {arena_.data() + list.first, list.count}; }

 private:
  struct Named {
    std::uint32_t identifier;
    std::vector<Id> usages;
  };
  std::deque<DependencyIdentifier::Target> usages_;
  std::vector<std::uint32_t> identifier_;  // by usage number
  std::vector<Id> arena_;
  // The identifier texts' numbers and the numbers of their held usages,
  // keyed by a view of the text the first of them holds.
  std::unordered_map<std::string_view, Named> by_identifier_;
};

}  // namespace kestro::solve
