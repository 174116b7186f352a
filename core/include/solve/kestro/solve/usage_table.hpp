// The distinct usages the candidates of a run declare. The versions of a
// project mostly repeat a few requirements, so each usage is held here once
// and a candidate names its usages by their numbers, kept in one arena for
// all candidates: a candidate list costs a few numbers per version and no
// allocation per candidate, and whether two versions declare a usage alike
// is a comparison of numbers.
//
// The usages of one identifier mostly differ in their version requirement
// alone, so only the first usage of an identifier (and any that differs in
// more than that) is held whole; the others hold their requirement's
// comparators in one flat array beside it. A table of thousands of usages so
// holds a whole usage, with its strings, per identifier, and gives back the
// rest in a few blocks.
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
  // The held usage `id`, as it was interned.
  DependencyIdentifier::Target operator[](Id id) const;
  std::size_t size() const { return held_.size(); }
  // The identifier texts of the held usages are numbered from 0 in the
  // order first held; usages of one text share its number.
  std::uint32_t identifier_of(Id id) const { return held_[id].identifier; }
  // The identifier text of usage `id`, as long as the table lives.
  std::string_view identifier_text(Id id) const { return whole_[held_[id].whole].identifier; }
  // Calls `f(resource, constraint)` with what usage `id` asks of versions:
  // whether it is a resource usage, and its version requirement (null when
  // it has none); the requirement lasts for the call.
  template <typename F>
  decltype(auto) with_requirement(Id id, F&& f) const {
    const Held& h = held_[id];
    if (h.form == Form::Whole) {
      const auto* constraint = constraint_of(whole_[h.whole].usage);
      return f(constraint != nullptr, constraint && *constraint ? &**constraint : nullptr);
    }
    if (h.form == Form::Unconstrained) return f(true, static_cast<const semver::VersionReq*>(nullptr));
    const semver::VersionReq req = unpacked(h);
    return f(true, &req);
  }

  // Holds the numbers of one candidate's usages.
  List add_list(std::span<const Id> usages);
  // The `k`-th number of `list`; the arena may grow between two reads.
  Id item(List list, std::size_t k) const { return arena_[list.first + k]; }
  // A view that lasts until the next `add_list`.
  std::span<const Id> view(List list) const { return {arena_.data() + list.first, list.count}; }

 private:
  // How a usage is held: whole, or as the resource usage held whole for
  // its identifier with no requirement or with its own comparators.
  enum class Form : std::uint8_t { Whole, Unconstrained, Constrained };
  // A comparator without pre-release, as the flat array holds it.
  struct Packed {
    std::uint64_t major = 0, minor = 0, patch = 0;
    semver::Op op = semver::Op::Caret;
    bool has_minor = false, has_patch = false;
  };
  struct Held {
    std::uint32_t identifier = 0;
    std::uint32_t whole = 0;  // in `whole_`: itself, or the usage it varies
    std::uint32_t first = 0;  // its comparators in `packed_`
    std::uint32_t count = 0;
    Form form = Form::Whole;
  };
  // An identifier text's number and its first held usage.
  struct Named {
    std::uint32_t identifier;
    Id first;
  };

  // Whether `usage` may be held beside the whole usage `base` (the same
  // resource, in the same directory), its requirement packed.
  static bool packable(const DependencyIdentifier::Target& usage, const DependencyIdentifier::Target& base);
  bool holds(const Held& h, const DependencyIdentifier::Target& usage) const;
  // A hash of the identifier and what the usage requires of versions:
  // usages `holds` finds alike hash alike.
  static std::uint64_t key_of(const DependencyIdentifier::Target& usage);
  semver::VersionReq unpacked(const Held& h) const;

  std::deque<DependencyIdentifier::Target> whole_;
  std::vector<Held> held_;  // by usage number
  std::vector<Packed> packed_;
  std::vector<Id> arena_;
  // The identifier texts' numbers and their first held usages, keyed by a
  // view of the text that one holds.
  std::unordered_map<std::string_view, Named> by_identifier_;
  // The held usages by `key_of`: an identifier required at thousands of
  // versions, each its own, is looked up in one step.
  std::unordered_multimap<std::uint64_t, Id> by_key_;
};

}  // namespace kestro::solve
