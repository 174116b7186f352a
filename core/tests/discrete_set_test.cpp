// The solver's version set: intersection by form, membership, the derived
// union, disjointness and subset tests, and the text.
#include "kestro/solve/discrete_set.hpp"

#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace kestro::solve::discrete_set_test {
namespace {

using S = DiscreteHashSet;

// Each row gives two sets and their intersection, covering the forms in which both sets are
// listed, both are all-except, or one is each. For `{1, 2, 3}` with all-except `{2, 9}`, 2 is
// struck out and 9 has no effect because it was not listed, leaving `{1, 3}`. Two all-except sets
// stay all-except and pool their exclusions.
TEST(DiscreteHashSet, IntersectionByForm) {
  struct {
    const char* what;
    S a, b, expected;
  } cases[] = {
      {"empty with listed", S::empty(), S::listed({1, 2}), S::empty()},
      {"empty with all-except", S::empty(), S::all_except({1}), S::empty()},
      {"full with listed", S::full(), S::listed({4, 1}), S::listed({1, 4})},
      {"full with all-except", S::full(), S::all_except({3}), S::all_except({3})},
      {"full with itself", S::full(), S::full(), S::full()},
      {"listed with listed", S::listed({1, 2, 3}), S::listed({2, 3, 4}), S::listed({2, 3})},
      {"listed with all-except", S::listed({1, 2, 3}), S::all_except({2, 9}), S::listed({1, 3})},
      {"all-except with all-except", S::all_except({1}), S::all_except({2}), S::all_except({1, 2})},
      {"all-except overlap", S::all_except({1, 2}), S::all_except({2}), S::all_except({1, 2})},
      {"listed minus itself", S::listed({5}), S::all_except({5}), S::empty()},
      {"small with large listed", S::listed({7}), S::listed({1, 2, 3, 4, 5, 6, 7, 8}), S::listed({7})},
      {"with itself", S::listed({3, 1}), S::listed({1, 3}), S::listed({1, 3})},
  };
  for (const auto& c : cases) {
    // These copies are taken before the calls, so the last two checks can tell whether an
    // intersection altered an operand. Running each row swapped as well means neither operand
    // order can hide a wrong branch for mixed forms.
    const S a = c.a, b = c.b;
    EXPECT_EQ(c.a.intersection(c.b), c.expected) << c.what;
    EXPECT_EQ(c.b.intersection(c.a), c.expected) << c.what << " (swapped)";
    EXPECT_EQ(c.a, a) << c.what << ": operand changed";
    EXPECT_EQ(c.b, b) << c.what << ": operand changed";
  }
}

TEST(DiscreteHashSet, UnionDisjointSubset) {
  EXPECT_EQ(S::listed({1}).union_with(S::listed({2})), S::listed({1, 2}));
  // The right side lacks 1 and 2 and the left side gives 1 back, so only 2 stays excluded.
  EXPECT_EQ(S::listed({1}).union_with(S::all_except({1, 2})), S::all_except({2}));
  // Each side holds the one number the other leaves out, so nothing stays excluded and the result
  // must equal `full()`.
  EXPECT_EQ(S::all_except({1}).union_with(S::all_except({2})), S::full());
  EXPECT_TRUE(S::listed({1}).is_disjoint(S::listed({2})));
  EXPECT_FALSE(S::listed({1}).is_disjoint(S::all_except({2})));
  EXPECT_TRUE(S::listed({1}).subset_of(S::all_except({2})));
  // All-except `{2}` holds 0, among others, which the listed set lacks. An all-except set reaches
  // beyond a short list.
  EXPECT_FALSE(S::all_except({2}).subset_of(S::listed({1})));
  EXPECT_TRUE(S::empty().subset_of(S::empty()));
}

TEST(DiscreteHashSet, EqualityIgnoresOrderAndRepeats) {
  EXPECT_EQ(S::listed({3, 1, 2}), S::listed({1, 2, 3, 3}));
  // The same numbers in opposite forms must differ, so equality has to compare the form as well as
  // the numbers.
  EXPECT_NE(S::listed({1}), S::all_except({1}));
  EXPECT_NE(S::empty(), S::full());
}

TEST(DiscreteHashSet, Membership) {
  // The largest 64-bit value is tested as an ordinary member: absent from the empty set, present
  // in the full one, and usable as a singleton.
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  struct {
    S set;
    std::uint64_t n;
    bool in;
  } cases[] = {
      {S::empty(), 0, false}, {S::empty(), kMax, false}, {S::full(), 0, true},        {S::full(), kMax, true},
      {S::listed({3}), 3, true}, {S::listed({3}), 4, false}, {S::all_except({3}), 3, false},
      {S::all_except({3}), 1000, true}, {S::singleton(kMax), kMax, true},
  };
  for (const auto& c : cases) EXPECT_EQ(c.set.contains(c.n), c.in) << c.set.text() << " " << c.n;
}

TEST(DiscreteHashSet, Text) {
  struct {
    S set;
    const char* text;
  } cases[] = {
      {S::empty(), "no valid alternatives"},
      {S::full(), "any alternative"},
      {S::listed({3}), "alternative nr 3"},
      {S::all_except({3}), "any alternative except nr 3"},
      {S::listed({7, 2, 5}), "one of alternatives 2, 5, and 7)"},
      {S::listed({5, 2}), "one of alternatives 2, and 5)"},
      {S::all_except({5, 2}), "any alternative except numbers 2, and 5)"},
      // Three or more consecutive numbers are one item.
      {S::range(0, 9999), "one of alternatives 0 to 9999)"},
      {S::listed({1, 3, 4, 5, 8, 9}), "one of alternatives 1, 3 to 5, 8, and 9)"},
      {S::range(4, 6).complement(), "any alternative except numbers 4 to 6)"},
  };
  // Items come out in ascending order whatever order they were given in. In `{1, 3, 4, 5, 8, 9}`
  // the numbers 3, 4 and 5 fold into one item, while 8 and 9 are only a pair and stay separate.
  for (const auto& c : cases) EXPECT_EQ(c.set.text(), c.text);
}

// Sets of up to two runs are held in place, longer ones on the heap: copies and
// moves between every pair of sizes keep each set as it was.
TEST(DiscreteHashSet, CopiesAndMovesKeepTheirRuns) {
  // Multiples of three are never neighbours, so each number forms a run of its own: `spaced(3)`
  // lists 0, 3 and 6 and has three runs. `spaced(0)` is the empty set.
  auto spaced = [](std::uint64_t runs) {
    std::vector<std::uint64_t> numbers;
    for (std::uint64_t i = 0; i < runs; ++i) numbers.push_back(3 * i);
    return S::listed(numbers);
  };
  // The sizes lie on both sides of the two-run limit, so the pairs cover in-place to heap, heap to
  // in-place, and heap to a larger or smaller heap.
  const std::uint64_t sizes[] = {0, 1, 2, 3, 4, 5, 9, 17};
  for (std::uint64_t a : sizes)
    for (std::uint64_t b : sizes) {
      const S original = spaced(a), other = spaced(b);
      S copy = original;
      EXPECT_EQ(copy, original);
      // Assigning over a set that already holds `a` runs is the step where old storage must be
      // replaced by storage for `b` runs.
      copy = other;
      EXPECT_EQ(copy, other) << a << " <- " << b;
      EXPECT_EQ(original, spaced(a)) << "a copy changed its source";
      S moved = std::move(copy);
      EXPECT_EQ(moved, other);
      copy = original;  // a set moved from takes a new value
      EXPECT_EQ(copy, original);
      moved = std::move(copy);
      EXPECT_EQ(moved, original);
      // The reference makes the next line a self-assignment, which must not release the runs
      // before reading them.
      const S& same = moved;
      moved = same;
      EXPECT_EQ(moved, original) << "assigned to itself";
      // Equality alone would not show how many runs are stored; this pins one run per spaced
      // number.
      EXPECT_EQ(moved.runs().size(), a);
    }
}

// Runs against plain sets of numbers: every operation over random sets of
// both forms, in a window past which an all-except set holds everything.
TEST(DiscreteHashSet, RunsAgreeWithPlainSets) {
  // Numbers are drawn from 0 to 23, so 24 is never among them: a listed set lacks it and an
  // all-except set holds it. Checking up to and including 24 therefore covers the open tail.
  constexpr std::uint64_t kWindow = 24;
  // The fixed seed makes each execution draw the same sets, so a failing round can be reproduced.
  std::mt19937 rng(11);
  // `members` receives the numbers drawn whichever form is returned. For an all-except set they
  // are the exclusions, which is why `holds` must look at the form.
  auto random_set = [&](std::set<std::uint64_t>& members) {
    std::vector<std::uint64_t> numbers;
    // Runs of several lengths: gaps and neighbours both occur.
    for (std::uint64_t n = 0; n < kWindow; ++n)
      if (rng() % 3 != 0) numbers.push_back(n);
    members = {numbers.begin(), numbers.end()};
    return rng() % 2 ? S::listed(numbers) : S::all_except(numbers);
  };
  // Membership flips with the form. For an all-except set the left side is false, so a number that
  // was not drawn gives `false == false` and counts as held.
  auto holds = [](const S& s, const std::set<std::uint64_t>& members, std::uint64_t n) {
    return (s.form() == S::Form::Listed) == (members.count(n) > 0);
  };
  for (int round = 0; round < 2000; ++round) {
    std::set<std::uint64_t> ma, mb;
    const S a = random_set(ma), b = random_set(mb);
    const S both = a.intersection(b), either = a.union_with(b), not_a = a.complement();
    for (std::uint64_t n = 0; n <= kWindow; ++n) {
      const bool in_a = holds(a, ma, n), in_b = holds(b, mb, n);
      ASSERT_EQ(a.contains(n), in_a) << a.text() << " " << n;
      ASSERT_EQ(both.contains(n), in_a && in_b) << a.text() << " and " << b.text() << " at " << n;
      ASSERT_EQ(either.contains(n), in_a || in_b) << a.text() << " or " << b.text() << " at " << n;
      ASSERT_EQ(not_a.contains(n), !in_a) << a.text() << " at " << n;
      // The first member from n on, as a walk over the members finds it.
      std::optional<std::uint64_t> first;
      // Going to 25 is far enough: an all-except set holds 24 at the latest, and a listed set has
      // nothing above 23, so an empty `first` really means there is no further member.
      for (std::uint64_t m = n; m <= kWindow + 1 && !first; ++m)
        if (holds(a, ma, m)) first = m;
      ASSERT_EQ(a.first_from(n), first) << a.text() << " from " << n;
    }
    // Equal sets hash alike, however they were built.
    ASSERT_EQ(both.hash(), (not_a.union_with(b.complement())).complement().hash()) << both.text();
    // One value per set: results equal the set built from their members.
    const auto rebuilt = both.form() == S::Form::Listed ? S::listed(both.numbers()) : S::all_except(both.numbers());
    // `numbers()` gives the members of a listed set or the exclusions of an all-except one, so
    // rebuilding in the same form must give an equal value.
    ASSERT_EQ(both, rebuilt) << both.text();
    // The in-place tests agree with the sets the operations build.
    ASSERT_EQ(a.subset_of(b), a.intersection(b) == a);
    ASSERT_EQ(a.is_disjoint(b), a.intersection(b) == S::empty()) << a.text() << " and " << b.text();
    ASSERT_EQ(a.subset_of_complement(b), a.intersection(b.complement()) == a) << a.text() << " and " << b.text();
    // Being disjoint from the complement of `b` is the same as lying wholly inside `b`.
    ASSERT_EQ(a.is_disjoint_from_complement(b), a.intersection(b.complement()) == S::empty())
        << a.text() << " and " << b.text();
  }
  // Ranges touching end to end join; the largest number is a member like any.
  EXPECT_EQ(S::range(0, 4).union_with(S::range(5, 9)), S::range(0, 9));
  // Ten consecutive numbers must be stored as a single run.
  EXPECT_EQ(S::range(0, 9).runs().size(), 1u);
  // Taking 5 out of the middle splits the run into 0 to 4 and 6 to 9.
  EXPECT_EQ(S::range(0, 9).intersection(S::singleton(5).complement()), S::listed({0, 1, 2, 3, 4, 6, 7, 8, 9}));
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  // Joining neighbours at the top of the range must not depend on adding one to `kMax`, which
  // would wrap to 0.
  EXPECT_EQ(S::range(kMax - 1, kMax).union_with(S::singleton(kMax - 2)), S::range(kMax - 2, kMax));
  EXPECT_EQ(S::range(kMax - 1, kMax).complement().intersection(S::range(kMax - 3, kMax)), S::range(kMax - 3, kMax - 2));
  // This range has 2^64 members, one more than the count type can express, so the count stops at
  // `kMax`.
  EXPECT_EQ(S::range(0, kMax).listed_count(), kMax);
  // Even an all-except set can have no further member when its exclusions reach the largest
  // number.
  EXPECT_EQ(S::range(kMax - 1, kMax).complement().first_from(kMax - 1), std::nullopt);
  EXPECT_EQ(S::range(5, kMax).first_from(kMax), kMax);
  EXPECT_EQ(S::listed({1, 2}).first_from(3), std::nullopt);
  // The argument is an upper limit: three numbers fit a limit of 3 and come back sorted, while a
  // limit of 2 gives nothing. An all-except set gives nothing even with a limit of 100.
  EXPECT_EQ(S::listed({7, 2, 3}).few_numbers(3), (std::vector<std::uint64_t>{2, 3, 7}));
  EXPECT_EQ(S::listed({7, 2, 3}).few_numbers(2), std::nullopt);
  EXPECT_EQ(S::all_except({1}).few_numbers(100), std::nullopt);
}

}  // namespace
}  // namespace kestro::solve::discrete_set_test
