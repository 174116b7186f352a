// The provider's answers to the solver: priorities, version choice and the
// positions a usage admits, as tables.
#include "kestro/solve/provider.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kestro/utils/log.hpp"

namespace kestro::solve::version_choice_test {

using model::DirectoryUsageG;
using model::ResourceUsageG;
using resolve::UsageInContext;

namespace {

using S = DiscreteHashSet;

// A null `req` leaves the usage without a requirement, which is not the same as `*`: where `multi`
// is false, no requirement admits every position, pre-releases included.
UsageInContext resource(const char* req) {
  ResourceUsageG<iri::Iri, semver::VersionReq> u{*iri::Iri::parse("urn:a"), std::nullopt};
  if (req) u.version_constraint = *semver::VersionReq::parse(req);
  return UsageInContext{u, std::nullopt};
}

std::vector<semver::Version> versions(const std::vector<const char*>& texts) {
  std::vector<semver::Version> out;
  for (const char* t : texts) out.push_back(*semver::Version::parse(t));
  return out;
}

// The versions by position, and sorted by `sort_by_version`.
struct Listed {
  std::vector<const semver::Version*> by_position;
  std::vector<PositionedVersion> by_version;
};
// Both lists point into `vs`, so the caller must keep that vector alive and unchanged while using
// them. Each entry carries its index in `vs`, which still names the same version after the sort.
Listed by_position_and_version(const std::vector<semver::Version>& vs) {
  Listed out;
  for (std::uint64_t i = 0; i < vs.size(); ++i) {
    out.by_position.push_back(&vs[i]);
    out.by_version.push_back({i, &vs[i]});
  }
  sort_by_version(out.by_version);
  return out;
}

// The priority is the number of positions listed explicitly, so `{3, 1, 9}` gives 3. An all-except
// set gives 0 whatever it leaves out, the same as the empty set.
TEST(VersionChoice, Priority) {
  const struct {
    S set;
    std::uint64_t priority;
  } cases[] = {{S::full(), 0}, {S::all_except({1, 2, 3}), 0}, {S::empty(), 0}, {S::listed({4}), 1}, {S::listed({3, 1, 9}), 3}};
  for (const auto& c : cases) EXPECT_EQ(set_priority(c.set), c.priority) << c.set.text();
}

TEST(VersionChoice, Choose) {
  struct Case {
    const char* what;
    std::vector<const char*> versions;
    S set;
    std::optional<std::uint64_t> choice;
    std::string line;
  };
  // For a listed set the versions do not matter: `{3, 1}` gives 1 although position 3 holds 9.0.0.
  // Otherwise the highest version wins, and pre-releases count: 2.0.0-rc.1 beats 1.5.0 until
  // position 1 is excluded. Two equal 2.0.0 at positions 1 and 2 give 1, while `+b` beats `+a`, so
  // build metadata is compared before position.
  const Case cases[] = {
      {"explicit: the smallest member, not the highest version", {"1.0.0", "3.0.0", "2.0.0", "9.0.0"}, S::listed({3, 1}), 1,
       "choosing version for request (Some(1))"},
      {"explicit and empty", {"1.0.0"}, S::empty(), std::nullopt, "choosing version for request (None)"},
      {"all-except: the highest, a pre-release too", {"1.0.0", "2.0.0-rc.1", "1.5.0"}, S::full(), 1,
       "chose version for IRI `urn:a`: 2.0.0-rc.1"},
      {"all-except with the highest excluded", {"1.0.0", "2.0.0-rc.1", "1.5.0"}, S::all_except({1}), 2,
       "chose version for IRI `urn:a`: 1.5.0"},
      {"equal versions: the earlier position", {"1.0.0", "2.0.0", "2.0.0"}, S::full(), 1,
       "chose version for IRI `urn:a`: 2.0.0"},
      {"build metadata orders equal precedence", {"2.0.0+a", "2.0.0+b"}, S::full(), 1,
       "chose version for IRI `urn:a`: 2.0.0+b"},
      {"everything excluded", {"1.0.0", "2.0.0"}, S::all_except({0, 1}), std::nullopt,
       "no allowed versions for IRI `urn:a`, considered: [(1, 2.0.0), (0, 1.0.0)]"},
      {"no candidates", {}, S::full(), std::nullopt, "no allowed versions for IRI `urn:a`, considered: []"},
  };
  const DependencyIdentifier::Target target{"urn:a", resource(nullptr)};
  for (const Case& c : cases) {
    // A fresh capture for each case, since every choice must log exactly one line.
    log::ScopedCapture capture;
    const auto vs = versions(c.versions);
    std::optional<std::uint64_t> got;
    // The form of the set picks the function. The empty set belongs to the listed form, which is
    // why its expected line is `choosing version for request (None)` and names no IRI.
    if (c.set.form() == S::Form::Listed) {
      got = choose_listed(c.set);
    } else {
      std::vector<PositionedVersion> positioned;
      // Handed over in position order, so the highest-first order in the `considered` line comes
      // from `choose_highest` itself.
      for (std::uint64_t i = 0; i < vs.size(); ++i) positioned.push_back({i, &vs[i]});
      got = choose_highest(target, c.set, positioned);
    }
    EXPECT_EQ(got, c.choice) << c.what;
    ASSERT_EQ(capture.records().size(), 1u) << c.what;
    EXPECT_EQ(capture.records()[0].message, c.line) << c.what;
    EXPECT_EQ(capture.records()[0].target, "kestro_core::solve::pubgrub") << c.what;
  }
  // The root has no version to choose, yet it still logs its one line.
  log::ScopedCapture capture;
  EXPECT_EQ(choose_for_root(), std::nullopt);
  ASSERT_EQ(capture.records().size(), 1u);
  EXPECT_EQ(capture.records()[0].message, "unknown version for request");
}

TEST(VersionChoice, AdmittedPositions) {
  struct Case {
    const char* what;
    UsageInContext usage;
    std::vector<const char*> versions;
    bool multi;
    S set;
  };
  // `^1.0` takes 1.2.0 but neither 2.0.0 nor the pre-release 1.5.0-rc.1. Without a requirement the
  // flag decides: when true the usage acts like `*`, which passes over pre-releases and can leave
  // nothing, and when false every position is admitted. A directory usage admits all positions
  // even with the flag set.
  const Case cases[] = {
      {"caret", resource("^1.0"), {"1.2.0", "2.0.0", "1.5.0-rc.1"}, false, S::listed({0})},
      {"index without requirement: `*`", resource(nullptr), {"1.0.0", "2.0.0-beta.1"}, true, S::listed({0})},
      {"index, pre-releases only", resource(nullptr), {"1.0.0-a", "2.0.0-b"}, true, S::empty()},
      {"no index, no requirement: all", resource(nullptr), {"1.0.0", "2.0.0-beta.1"}, false, S::full()},
      {"a directory usage: all", UsageInContext{DirectoryUsageG<std::string>{"../b", "acme", "b"}, std::nullopt},
       {"1.0.0"}, true, S::full()},
  };
  for (const Case& c : cases) {
    const auto vs = versions(c.versions);
    std::vector<const semver::Version*> ptrs;
    for (const auto& v : vs) ptrs.push_back(&v);
    EXPECT_EQ(admitted_positions(c.usage, ptrs, c.multi), c.set) << c.what;
  }
}

// Over releases in version order the scan stops where the admitted stretch
// ends; it must admit what the plain scan admits, positions in any order.
TEST(VersionChoice, AdmittedPositionsOverSortedReleases) {
  const std::vector<const char*> listed{"1.0.0", "3.1.0", "0.9.0", "2.0.0", "1.4.2", "3.0.0", "1.4.2+b", "0.1.0"};
  const auto vs = versions(listed);
  const auto [ptrs, sorted] = by_position_and_version(vs);
  // The requirements place the admitted stretch at the front, in the middle and at the end of the
  // sorted list, and `>2.0.0, <1.0.0` leaves it empty.
  for (const char* req : {"^1.0", ">=1.0.0, <=2.0.0", "<1.0.0", ">3.1.0", "~1.4", "=0.1.0", ">=0.9.0, <3.0.0", "*",
                          ">2.0.0, <1.0.0", "1.4.2"}) {
    const auto usage = resource(req);
    for (const bool multi : {false, true})
      EXPECT_EQ(admitted_positions(usage, ptrs, multi, sorted), admitted_positions(usage, ptrs, multi)) << req;
  }
  // A fixed answer, so that the two ways cannot merely agree on a wrong one. In version order the
  // stretch is 1.0.0, 1.4.2, 1.4.2+b and 2.0.0, at positions 0, 4, 6 and 3.
  EXPECT_EQ(admitted_positions(resource(">=1.0.0, <=2.0.0"), ptrs, false, sorted), S::listed({0, 3, 4, 6}));
}

// Binary search over the sorted versions must admit exactly what matching
// every version admits: every operator over full and partial versions,
// with and without pre-releases, against lists holding pre-releases, build
// metadata, repeated versions and zero majors and minors, in any order.
TEST(VersionChoice, AdmittedPositionsBySearchMatchEveryVersion) {
  // The single pre-release and the empty list are the smallest inputs, where a search has next to
  // nothing or nothing to halve.
  const std::vector<std::vector<const char*>> lists{
      {"1.0.0", "3.1.0", "0.9.0", "2.0.0", "1.4.2", "3.0.0", "1.4.2+b", "0.1.0"},
      {"1.2.3-alpha", "1.2.3", "1.2.3-rc.1", "1.2.4-0", "1.2.4", "1.3.0-beta.2", "1.3.0", "2.0.0-rc.1", "2.0.0",
       "0.0.3-a", "0.0.3", "0.0.4", "0.1.0-x", "0.1.0", "0.1.7", "0.2.0"},
      {"1.2.3+b.2", "1.2.3+b.10", "1.2.3-rc.1+z", "1.2.3", "1.2.3-rc.1", "1.2.3-rc.2", "0.0.0", "0.0.0-0", "5.0.0+x"},
      {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11",
       "1.0.0-rc.1", "1.0.0", "1.0.1", "1.1.0", "2.0.0"},
      {"2.0.0-rc.1"},
      {},
  };
  // Written by hand are the requirements with several comparators, among them one that admits
  // nothing and ranges bounded by pre-releases. The loops below add each operator, and none,
  // before each version text, 8 × 22 = 176 requirements.
  std::vector<std::string> reqs{"*", ">2.0.0, <1.0.0", ">=0.9.0, <3.0.0", "^1.0, ~1.4", ">=1.2.3-rc.1, <1.3.0-beta.2",
                                ">=1.0.0-alpha.1, <=1.0.0-beta.11", "^0.0.3-a, <0.0.4"};
  for (const char* op : {"=", ">", ">=", "<", "<=", "~", "^", ""})
    for (const char* v : {"0", "1", "2", "0.0", "0.1", "1.2", "1.3", "0.0.3", "0.0.0", "0.1.0", "1.2.3", "1.2.4",
                          "1.0.0", "2.0.0", "1.2.3-rc.1", "1.2.3-rc.2", "1.2.4-0", "0.0.3-a", "2.0.0-rc.1",
                          "1.0.0-beta", "0.0.0-0", "5.0.0"})
      reqs.push_back(std::string(op) + v);
  for (const char* wildcard : {"1.*", "1.2.*", "0.*", "0.0.*", "1.x", "0.1.x"}) reqs.emplace_back(wildcard);
  for (const auto& list : lists) {
    auto vs = versions(list);
    // The list as given and reversed: positions in version order are then
    // mostly consecutive, or not at all.
    for (const bool reversed : {false, true}) {
      // Reversing has to come before the lists are built, because their pointers refer to places
      // in `vs` and would otherwise see other versions than those sorted.
      if (reversed) std::reverse(vs.begin(), vs.end());
      const auto [ptrs, sorted] = by_position_and_version(vs);
      for (const auto& req : reqs) {
        // `resource` dereferences the parsed requirement without a check, so a text that does not
        // parse has to stop the test here.
        ASSERT_TRUE(semver::VersionReq::parse(req)) << req;
        const auto usage = resource(req.c_str());
        for (const bool multi : {false, true})
          EXPECT_EQ(admitted_positions(usage, ptrs, multi, sorted), admitted_positions(usage, ptrs, multi))
              << req << " over " << list.size() << " versions" << (reversed ? ", reversed" : "");
      }
      // No requirement cannot be written as a text in `reqs`, so it gets its own comparison, with
      // the flag set so that it acts like `*`.
      EXPECT_EQ(admitted_positions(resource(nullptr), ptrs, true, sorted), admitted_positions(resource(nullptr), ptrs, true));
    }
  }
}

}  // namespace
}  // namespace kestro::solve::version_choice_test
