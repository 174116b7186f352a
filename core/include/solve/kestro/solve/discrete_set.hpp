// The solver's version set: a set of candidate numbers, either exactly the
// listed numbers or every number except the listed ones. The numbers are
// kept as sorted runs of consecutive numbers, so a set of one run (a
// singleton, a range, everything but a range) or of two is a small value
// (40 bytes) whose operations allocate nothing, and a set over thousands of
// numbers costs what its runs cost. Every operation and the text are deterministic.
#pragma once

#include "kestro/solve/namespace.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kestro::solve {

class DiscreteHashSet {
 public:
  enum class Form : std::uint8_t { Listed, AllExcept };
  // The numbers first to last, both included.
  struct Run {
    std::uint64_t first;
    std::uint64_t last;
    friend bool operator==(const Run&, const Run&) = default;
  };

  // Nothing listed: the empty set.
  DiscreteHashSet() = default;
  static DiscreteHashSet empty() { return {}; }
  static DiscreteHashSet full() { return empty().complement(); }
  static DiscreteHashSet singleton(std::uint64_t n) { return range(n, n); }
  // The listed numbers first to last, both included (`first <= last`).
  static DiscreteHashSet range(std::uint64_t first, std::uint64_t last);
  // Numbers in any order, repeats allowed.
  static DiscreteHashSet listed(std::vector<std::uint64_t> numbers);
  static DiscreteHashSet all_except(std::vector<std::uint64_t> numbers);

  Form form() const { return form_; }
  // The listed numbers as ascending runs, apart and not adjacent.
  std::span<const Run> runs() const { return runs_.view(); }
  // How many numbers are listed (saturating).
  std::uint64_t listed_count() const;
  // Ascending; for tests and small sets.
  std::vector<std::uint64_t> numbers() const;
  // Whether the set holds its runs in place, so that dropping it gives
  // nothing back.
  bool held_in_place() const { return runs_.in_place(); }

  DiscreteHashSet complement() const;
  DiscreteHashSet intersection(const DiscreteHashSet& other) const;
  // The complement of the intersection of the complements.
  DiscreteHashSet union_with(const DiscreteHashSet& other) const;
  bool contains(std::uint64_t n) const;
  // The smallest number from `n` on that the set holds; none past the end.
  std::optional<std::uint64_t> first_from(std::uint64_t n) const;
  // Equal sets hash alike.
  std::uint64_t hash() const;
  // The numbers of a listed set of at most `limit` numbers, ascending; none
  // for a larger set or one of all numbers but some.
  std::optional<std::vector<std::uint64_t>> few_numbers(std::size_t limit) const;
  // `intersection(other) == empty()` and `intersection(other) == *this`,
  // worked out on the runs in place: no set is built.
  bool is_disjoint(const DiscreteHashSet& other) const { return disjoint(form_, runs(), other.form_, other.runs()); }
  bool subset_of(const DiscreteHashSet& other) const { return subset(form_, runs(), other.form_, other.runs()); }
  // The same against `other.complement()`, which is not built either.
  bool is_disjoint_from_complement(const DiscreteHashSet& other) const {
    return disjoint(form_, runs(), flip(other.form_), other.runs());
  }
  bool subset_of_complement(const DiscreteHashSet& other) const {
    return subset(form_, runs(), flip(other.form_), other.runs());
  }

  // "no valid alternatives", "alternative nr 3", "one of alternatives 2, 5,
  // and 7)" (the closing parenthesis has no partner), "any alternative",
  // "any alternative except nr 3", "any alternative except numbers 2, and
  // 5)"; three or more consecutive numbers show as one item "4 to 9".
  std::string text() const;

  friend bool operator==(const DiscreteHashSet& a, const DiscreteHashSet& b) {
    return a.form_ == b.form_ && a.runs_ == b.runs_;
  }

  // Sorted runs: up to two in place (sets of two runs are common, and
  // many small blocks freed at once cost the heap more than they save),
  // more on the heap, in a block of room for the count rounded up to a
  // power of two.
  class Runs {
   public:
    Runs() : here_{} {}
    Runs(const Runs& other);
    Runs(Runs&& other) noexcept : count_(other.count_) { take(other); }
    Runs& operator=(const Runs& other);
    Runs& operator=(Runs&& other) noexcept;
    ~Runs() { release(); }

    std::span<const Run> view() const { return {in_place() ? here_ : many_, count_}; }
    std::size_t size() const { return count_; }
    bool in_place() const { return count_ <= kInPlace; }
    // Appends a run that starts at or after the last one's start, joining
    // it to the last when they touch or overlap.
    void add(Run run);
    friend bool operator==(const Runs& a, const Runs& b);

   private:
    static constexpr std::uint32_t kInPlace = 2;
    void take(Runs& other) noexcept {
      if (in_place()) std::copy_n(other.here_, count_, here_);
      else many_ = other.many_;
      other.count_ = 0;
    }
    void release() noexcept;
    union {
      Run here_[kInPlace];
      Run* many_;
    };
    std::uint32_t count_ = 0;
  };

 private:
  DiscreteHashSet(Form form, Runs runs) : runs_(std::move(runs)), form_(form) {}
  static DiscreteHashSet of(Form form, std::vector<std::uint64_t> numbers);
  static Form flip(Form form) { return form == Form::Listed ? Form::AllExcept : Form::Listed; }
  static bool disjoint(Form fa, std::span<const Run> a, Form fb, std::span<const Run> b);
  static bool subset(Form fa, std::span<const Run> a, Form fb, std::span<const Run> b);
  // The form lies in the runs' tail padding.
  [[no_unique_address]] Runs runs_;
  Form form_ = Form::Listed;
};
static_assert(sizeof(DiscreteHashSet) == 40);

}  // namespace kestro::solve
