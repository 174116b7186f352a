// Solving over a memory resolver of small stand-in projects: the choice
// rules, the classic scenarios, and the failure texts and facts.
#include "kestro/solve/solve_usages.hpp"

#include <algorithm>
#include <deque>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "kestro/resolve/memory_resolver.hpp"
#include "kestro/utils/log.hpp"

namespace kestro::solve::solve_usages_test {

using model::InterchangeProjectUsage;
using model::ResourceUsageG;
using resolve::MemoryResolver;
using resolve::ResolutionOutcome;
using resolve::UsageInContext;

namespace {

using S = DiscreteHashSet;

// A project as the stand-in source reads it: a version and usages given as
// (IRI, requirement or none).
struct Fake {
  // Has to be a full semantic version such as `1.0.0`: retrieve dereferences the parse result
  // without checking it.
  std::string version;
  // The requirement is a bare pointer, so its text must outlive the solve. Literals do; a test
  // that builds its requirements at run time has to keep the strings somewhere stable. Null stands
  // for no requirement, and the default lets a project without usages be written as just
  // `{"1.0.0"}`.
  std::vector<std::pair<std::string, const char*>> usages = {};
  // Handed on with each candidate. When set, a usage without a requirement is held to `*`, which
  // leaves pre-releases out; when clear, such a usage admits them too.
  bool from_index = false;
};

// Both texts must parse, since the results are dereferenced unchecked. A null `req` leaves the
// constraint unset, which is not the same as `*`: only the unset form lets the solver take a
// pre-release.
InterchangeProjectUsage usage(const std::string& iri, const char* req = nullptr) {
  ResourceUsageG<iri::Iri, semver::VersionReq> u{*iri::Iri::parse(iri), std::nullopt};
  if (req) u.version_constraint = *semver::VersionReq::parse(req);
  return u;
}

// Candidates through a memory resolver; counts the retrievals per text.
class FakeSource : public CandidateSource<Fake> {
 public:
  // The counter is held by reference because the source itself is given away to the solver; the
  // caller's map is what remains to be read afterwards, so it has to outlive the solve.
  FakeSource(MemoryResolver<Fake> resolver, std::map<std::string, int>& asked) : resolver_(std::move(resolver)), asked_(asked) {}
  std::expected<std::vector<CachedCandidate<Fake>>, SolverRetrievalError> retrieve(
      const DependencyIdentifier::Target& target) override {
    // Counted before the lookup, so a retrieval that fails is counted as well.
    ++asked_[target.identifier];
    auto outcome = resolver_.lookup(target.usage);
    // Only an IRI the graph does not hold ends here. One held with an empty list resolves, and
    // leads to an empty candidate list rather than an error, which the solver reports as no
    // version satisfying the constraint.
    if (!outcome.resolved()) return std::unexpected(SolverRetrievalError::NotFound{target.usage, *outcome.reason()});
    std::vector<CachedCandidate<Fake>> out;
    auto& seq = std::get<ResolutionOutcome<Fake>::Resolved>(outcome.value).candidates;
    // Candidates keep the order of the graph's list. That order gives the positions, counted from
    // 0, which the solver's sets and its reports speak of.
    while (auto p = seq->next()) {
      std::vector<UsageTable::Id> declared;
      for (const auto& [iri, req] : p->usages)
        declared.push_back(usages_.intern({iri, UsageInContext{usage(iri, req), std::nullopt}}));
      // A candidate carries a handle to its list of usages, not the usages themselves, so the ids
      // are interned first and the list added to the same table. The handle means something only
      // together with this source's `usages()`.
      out.push_back({usages_.add_list(declared), *semver::Version::parse(p->version), p->from_index, *p});
    }
    return out;
  }
  const UsageTable& usages() const override { return usages_; }

 private:
  MemoryResolver<Fake> resolver_;
  UsageTable usages_;
  std::map<std::string, int>& asked_;
};

using Graph = std::unordered_map<std::string, std::vector<Fake>>;

// The result of one solve together with how often each identifier was retrieved during it.
struct Outcome {
  std::expected<SolvedMap<Fake>, SolverError> result;
  std::map<std::string, int> asked;
};
// Solves `graph` from the root's usages with a fresh source each time, so neither counts nor
// interned usages carry over from one run to the next.
Outcome run(const Graph& graph, std::vector<InterchangeProjectUsage> root) {
  std::map<std::string, int> asked;
  auto result = solve_usages<Fake>(std::move(root), std::nullopt,
                                   std::make_unique<FakeSource>(MemoryResolver<Fake>(graph), asked));
  return Outcome{std::move(result), std::move(asked)};
}
// "a=1.0.0 b=2.0.0" over the solved map, by identifier.
std::string chosen(const Outcome& o) {
  // A failed solve becomes text as well, so a test that expects a choice shows the solver's
  // message in its mismatch.
  if (!o.result) return "error: " + o.result.error().message();
  // Copied into an ordered map so that the text does not depend on the order in which the solved
  // map is walked.
  const std::map<std::string, Fake> sorted(o.result->begin(), o.result->end());
  std::string out;
  // Cuts the four characters of `urn:`, so `urn:a` at 1.0.0 gives `a=1.0.0`. Identifiers passed
  // through here need that prefix.
  for (const auto& [id, p] : sorted) out += (out.empty() ? "" : " ") + id.substr(4) + "=" + p.version;
  return out;
}

// The root itself is not an entry of the solved map, so success shows as an empty map, and the
// source is not asked for anything.
TEST(SolveUsages, NoUsagesSolvesTheRootAlone) {
  Outcome o = run({}, {});
  ASSERT_TRUE(o.result);
  EXPECT_TRUE(o.result->empty());
  EXPECT_TRUE(o.asked.empty());
}

// An unconstrained project outside an index takes its highest version; a requirement turns into a
// set of positions, of which the earliest is taken. In the diamond, `^1` admits d's positions 0, 1
// and 2 and `>=1.1` admits 1, 2 and 3. They share 1 and 2, so position 1, d 1.1.0, is chosen
// although 1.2.0 would do too.
TEST(SolveUsages, ChoiceRules) {
  struct Case {
    const char* what;
    Graph graph;
    std::vector<InterchangeProjectUsage> root;
    std::string chosen;
  };
  const Case cases[] = {
      {"unconstrained: the highest, pre-release included",
       {{"urn:a", {{"1.0.0"}, {"2.0.0-rc.1"}, {"1.5.0"}}}}, {usage("urn:a")}, "a=2.0.0-rc.1"},
      {"constrained: the earliest admitted position, not the highest",
       {{"urn:a", {{"1.2.0"}, {"1.9.0"}, {"2.0.0"}}}}, {usage("urn:a", "^1")}, "a=1.2.0"},
      {"from an index without requirement: `*` leaves pre-releases out",
       {{"urn:a", {{"2.0.0-beta.1", {}, true}, {"1.0.0", {}, true}}}}, {usage("urn:a")}, "a=1.0.0"},
      {"two usages of one project intersect",
       {{"urn:a", {{"1.0.0"}, {"2.0.0"}, {"3.0.0"}}}}, {usage("urn:a", ">=2"), usage("urn:a", "<3")}, "a=2.0.0"},
      {"a diamond",
       {{"urn:a", {{"1.0.0", {{"urn:b", nullptr}, {"urn:c", nullptr}}}}},
        {"urn:b", {{"1.0.0", {{"urn:d", "^1"}}}}},
        {"urn:c", {{"1.0.0", {{"urn:d", ">=1.1"}}}}},
        {"urn:d", {{"1.0.0"}, {"1.1.0"}, {"1.2.0"}, {"2.0.0"}}}},
       {usage("urn:a")}, "a=1.0.0 b=1.0.0 c=1.0.0 d=1.1.0"},
  };
  for (const Case& c : cases) EXPECT_EQ(chosen(run(c.graph, c.root)), c.chosen) << c.what;
}

// Nothing offers b at `^9`, so choosing a 1.0.0 rules out a's only position. The next choice is
// again about a, now with nothing allowed, which is why the last line names `urn:a` and not
// `urn:b`.
TEST(SolveUsages, ChooseVersionLines) {
  // Has to exist before the solve starts, as the lines are written while it runs.
  log::ScopedCapture capture;
  Graph graph{{"urn:a", {{"1.0.0", {{"urn:b", "^9"}}}}}, {"urn:b", {{"1.0.0"}}}};
  Outcome o = run(graph, {usage("urn:a")});
  ASSERT_FALSE(o.result);
  std::vector<std::string> lines;
  for (const auto& r : capture.records())
    if (r.target == "kestro_core::solve::pubgrub") lines.push_back(r.message);
  const std::vector<std::string> expected{
      "choosing version for request (Some(0))",
      "chose version for IRI `urn:a`: 1.0.0",
      "no allowed versions for IRI `urn:a`, considered: [(0, 1.0.0)]",
  };
  EXPECT_EQ(lines, expected);
}

TEST(SolveUsages, BackjumpOverSeveralDecisions) {
  // a's newest version needs x 2, which nothing offers; b, c and d are
  // decided between a and the conflict.
  Graph graph{
      {"urn:a", {{"1.0.0", {{"urn:b", nullptr}, {"urn:x", "^1"}}}, {"2.0.0", {{"urn:b", nullptr}, {"urn:c", nullptr}, {"urn:x", "^2"}}}}},
      {"urn:b", {{"1.0.0", {{"urn:d", nullptr}}}}},
      {"urn:c", {{"1.0.0"}}},
      {"urn:d", {{"1.0.0"}}},
      {"urn:x", {{"1.0.0"}}},
  };
  Outcome o = run(graph, {usage("urn:a")});
  // a 2.0.0 is preferred but fails on x, so a 1.0.0 is taken. c is missing from the result because
  // only a 2.0.0 uses it: decisions made for the abandoned version must not stay behind.
  EXPECT_EQ(chosen(o), "a=1.0.0 b=1.0.0 d=1.0.0 x=1.0.0");
  // Both versions of a use b, and they use x under different requirements. Going back must reuse
  // the lists already fetched instead of asking the source again.
  for (const auto& [id, n] : o.asked) EXPECT_EQ(n, 1) << id << " retrieved more than once";
}

TEST(SolveUsages, PartialSatisfierAfterSeveralDecisions) {
  // b and c each narrow d; only their combination rules out d 2, found
  // after both were decided.
  Graph graph{
      {"urn:a", {{"1.0.0", {{"urn:b", nullptr}, {"urn:c", nullptr}}}}},
      {"urn:b", {{"1.0.0", {{"urn:d", ">=1"}}}, {"2.0.0", {{"urn:d", ">=2"}}}}},
      {"urn:c", {{"1.0.0", {{"urn:d", "<2"}}}, {"2.0.0", {{"urn:d", "<2"}}}}},
      {"urn:d", {{"1.0.0"}, {"2.0.0"}}},
  };
  // c 2.0.0 holds d to position 0, while b 2.0.0 needs position 1. b gives way to 1.0.0, whose
  // `>=1` admits both positions; together with c's `<2` only position 0 is left, d 1.0.0.
  EXPECT_EQ(chosen(run(graph, {usage("urn:a")})), "a=1.0.0 b=1.0.0 c=2.0.0 d=1.0.0");
}

TEST(SolveUsages, ListsInEitherOrder) {
  // A list given highest first is read where it lies, any other is put in
  // version order beside it. Each graph, written highest first, is solved
  // as written and with every list lowest first: an unconstrained project
  // takes its highest version either way, an explicit set its earliest
  // admitted position, so the lowest admitted version once reversed.
  struct Case {
    const char* what;
    Graph graph;
    std::vector<InterchangeProjectUsage> root;
    std::string highest_first, lowest_first;  // empty: no solution
  };
  const Case cases[] = {
      {"a backjump over several decisions",
       {{"urn:a", {{"2.0.0", {{"urn:b", nullptr}, {"urn:c", nullptr}, {"urn:x", "^2"}}}, {"1.0.0", {{"urn:b", nullptr}, {"urn:x", "^1"}}}}},
        {"urn:b", {{"1.0.0", {{"urn:d", nullptr}}}}},
        {"urn:c", {{"1.0.0"}}},
        {"urn:d", {{"1.0.0"}}},
        {"urn:x", {{"1.0.0"}}}},
       {usage("urn:a")}, "a=1.0.0 b=1.0.0 d=1.0.0 x=1.0.0", "a=1.0.0 b=1.0.0 d=1.0.0 x=1.0.0"},
      {"neighbouring versions failing for one reason",
       {{"urn:a", {{"5.0.0", {{"urn:b", "^2"}}}, {"4.0.0", {{"urn:b", "^2"}}}, {"3.0.0", {{"urn:b", "^2"}}},
                   {"2.0.0", {{"urn:b", "^1"}}}, {"1.0.0", {{"urn:b", "^1"}}}}},
        {"urn:b", {{"1.1.0"}, {"1.0.0"}}}},
       {usage("urn:a")}, "a=2.0.0 b=1.1.0", "a=2.0.0 b=1.0.0"},
      {"a requirement's stretch with a pre-release in it",
       {{"urn:a", {{"2.0.0"}, {"1.6.0-rc.1"}, {"1.5.0"}, {"1.0.0"}}}}, {usage("urn:a", "^1")}, "a=1.5.0", "a=1.0.0"},
      {"an index's versions without requirement",
       {{"urn:a", {{"3.0.0-beta.1", {}, true}, {"2.0.0", {}, true}, {"1.0.0", {}, true}}}}, {usage("urn:a")}, "a=2.0.0",
       "a=1.0.0"},
      {"requirements of two dependants narrowing one project",
       {{"urn:a", {{"1.0.0", {{"urn:b", nullptr}, {"urn:c", nullptr}}}}},
        {"urn:b", {{"2.0.0", {{"urn:d", ">=2"}}}, {"1.0.0", {{"urn:d", ">=1"}}}}},
        {"urn:c", {{"2.0.0", {{"urn:d", "<2"}}}, {"1.0.0", {{"urn:d", "<2"}}}}},
        {"urn:d", {{"2.0.0"}, {"1.1.0"}, {"1.0.0"}}}},
       {usage("urn:a")}, "a=1.0.0 b=1.0.0 c=2.0.0 d=1.1.0", "a=1.0.0 b=1.0.0 c=2.0.0 d=1.0.0"},
      {"no version admitted",
       {{"urn:a", {{"3.0.0", {{"urn:b", "^2"}}}, {"2.0.0", {{"urn:b", "^2"}}}, {"1.0.0", {{"urn:b", "^3"}}}}},
        {"urn:b", {{"1.0.0"}}}},
       {usage("urn:a")}, "", ""},
  };
  for (const Case& c : cases) {
    // Reversed in a copy, because the case's own graph is still needed for the first of the two
    // runs.
    Graph reversed = c.graph;
    // Turns round the versions of each project only. The usages inside a version keep their order,
    // so a difference between the runs comes from the version lists alone. For a at `^1` over
    // 2.0.0, 1.6.0-rc.1, 1.5.0, 1.0.0, the earliest admitted entry is 1.5.0 as written and 1.0.0
    // once reversed.
    for (auto& [id, list] : reversed) std::reverse(list.begin(), list.end());
    // Pointers spare copying the graphs; what they point to, the case and `reversed`, lives until
    // the inner loop is done.
    const std::tuple<const Graph*, const std::string*, const char*> orders[] = {
        {&c.graph, &c.highest_first, "highest first"}, {&reversed, &c.lowest_first, "lowest first"}};
    for (const auto& [graph, expected, order] : orders) {
      const Outcome o = run(*graph, c.root);
      // An unexpected solution is printed through `chosen`, so the message shows which versions
      // were wrongly accepted.
      if (expected->empty()) EXPECT_FALSE(o.result) << c.what << ", " << order << ": " << chosen(o);
      else EXPECT_EQ(chosen(o), *expected) << c.what << ", " << order;
    }
  }
}

// A long line of dependencies, each project known only through the one before it, has to be solved
// to its end.
TEST(SolveUsages, ChainOfAThousand) {
  Graph graph;
  for (int i = 0; i < 1000; ++i) {
    std::vector<std::pair<std::string, const char*>> next;
    // The last project, `urn:p999`, declares no usage, which ends the chain.
    if (i + 1 < 1000) next.push_back({"urn:p" + std::to_string(i + 1), "^1"});
    // Both versions lead on to the same next project, so the chain could go through either. Since
    // each usage asks for `^1`, only position 0 is admitted, and a 2.0.0 in the result would mean
    // a requirement was lost on the way.
    graph["urn:p" + std::to_string(i)] = {{"1.0.0", next}, {"2.0.0", next}};
  }
  Outcome o = run(graph, {usage("urn:p0", "^1")});
  ASSERT_TRUE(o.result);
  EXPECT_EQ(o.result->size(), 1000u);
  for (const auto& [id, p] : *o.result) EXPECT_EQ(p.version, "1.0.0") << id;
}

// Messages are compared whole, line breaks included. The headline depends on whether the
// constraint was requested or the default `*`, and a failed retrieval names the dependant only
// when it happens below the root. An empty list still counts as found, so its text ends right
// after `found versions:` and the line break.
TEST(SolveUsages, FailureTexts) {
  struct Case {
    const char* what;
    Graph graph;
    std::vector<InterchangeProjectUsage> root;
    std::string message;
  };
  const Case cases[] = {
      {"default constraint",
       {{"urn:a", {{"1.0.0-rc.1", {}, true}, {"1.0.0-rc.2", {}, true}}}}, {usage("urn:a")},
       "no usable version: project `urn:a`\nwas found, but the default version constraint `*`\nwas not satisfied by "
       "any of the found versions:\n`1.0.0-rc.1`, `1.0.0-rc.2`"},
      {"requested constraint",
       {{"urn:a", {{"1.0.0"}, {"1.1.0"}}}}, {usage("urn:a", "^2")},
       "requested version unavailable: project `urn:a`\nwas found, but the requested version constraint `^2`\nwas "
       "not satisfied by any of the found versions:\n`1.0.0`, `1.1.0`"},
      {"nothing found",
       {{"urn:a", {}}}, {usage("urn:a", "^2")},
       "requested version unavailable: project `urn:a`\nwas found, but the requested version constraint `^2`\nwas "
       "not satisfied by any of the found versions:\n"},
      {"a retrieval failure of the root's usages",
       {}, {usage("urn:gone")},
       "failed to retrieve project(s): project IRI `urn:gone` not found: project is not present in this memory resolver"},
      {"a retrieval failure below",
       {{"urn:a", {{"1.0.0", {{"urn:gone", nullptr}}}}}}, {usage("urn:a")},
       "failed to retrieve usages of `IRI `urn:a``: project IRI `urn:gone` not found: project is not present in this "
       "memory resolver"},
  };
  for (const Case& c : cases) {
    Outcome o = run(c.graph, c.root);
    // Stops the test here, because reading `error()` of a successful result is undefined.
    ASSERT_FALSE(o.result) << c.what;
    EXPECT_EQ(o.result.error().message(), c.message) << c.what;
  }
}

// c's position 0 answers a's `^1` and position 1 answers b's `^2`, so the two share nothing. a and
// b have one version each, which leaves no other choice to go back to.
TEST(SolveUsages, UnsatisfiablePairNamesBothConstraints) {
  Graph graph{
      {"urn:a", {{"1.0.0", {{"urn:c", "^1"}}}}},
      {"urn:b", {{"1.0.0", {{"urn:c", "^2"}}}}},
      {"urn:c", {{"1.0.0"}, {"2.0.0"}}},
  };
  Outcome o = run(graph, {usage("urn:a"), usage("urn:b")});
  ASSERT_FALSE(o.result);
  const std::string message = o.result.error().message();
  EXPECT_TRUE(message.starts_with("failed to satisfy usage constraints:\n")) << message;
  EXPECT_TRUE(message.ends_with("\n")) << message;
  // Facts are compared as values, so these checks hold whichever way the report words or orders
  // its lines.
  const std::vector<SolverFact> facts = solver_error_facts(o.result.error());
  const SolverFact by_a{SolverFact::Constraint{"urn:c", "^1", "urn:a"}};
  const SolverFact by_b{SolverFact::Constraint{"urn:c", "^2", "urn:b"}};
  EXPECT_NE(std::find(facts.begin(), facts.end(), by_a), facts.end()) << message;
  EXPECT_NE(std::find(facts.begin(), facts.end(), by_b), facts.end()) << message;
  // The same graph gives the same report every time.
  EXPECT_EQ(run(graph, {usage("urn:a"), usage("urn:b")}).result.error().message(), message);
  // Every retrieved list is kept, numbered in retrieval order.
  const auto& none = *o.result.error().get_if<SolverError::NoSolution>();
  ASSERT_EQ(none.candidates.count("urn:c"), 1u);
  EXPECT_EQ(none.candidates.at("urn:c")[1].index, 1u);
}

TEST(SolveUsages, VersionsFailingForOneReasonTakeTheStepsOfOne) {
  // foo's versions all need bar ^2, which does not exist: ten times the
  // versions, the same number of choices and the same report but for the
  // numbers in it.
  struct Run {
    // The whole report, or empty if the solve succeeded.
    std::string message;
    int choices = 0;
  };
  // With `pinned`, bar 2.0.0 exists but the root holds bar at ^1.
  auto hopeless = [](int versions, const char* req = nullptr, bool pinned = false) {
    Graph graph{{"urn:bar", {{"1.0.0"}}}};
    // Added after 1.0.0, so it sits at position 1, the `alternative nr 1` looked for further down.
    if (pinned) graph["urn:bar"].push_back({"2.0.0"});
    auto& foo = graph["urn:foo"];
    // Highest first: with 1000 versions, 1.0.1000 is at position 0 and 1.0.1 at position 999.
    for (int v = versions; v >= 1; --v) foo.push_back({"1.0." + std::to_string(v), {{"urn:bar", "^2"}}});
    log::ScopedCapture capture;
    std::vector<InterchangeProjectUsage> root{usage("urn:foo", req)};
    // Put in front of foo, so that the root's usages name bar at `^1` first.
    if (pinned) root.insert(root.begin(), usage("urn:bar", "^1"));
    Outcome o = run(graph, root);
    Run r;
    if (!o.result) r.message = o.result.error().message();
    // One such line is logged for each version chosen, so their number measures the work without
    // relying on time.
    for (const auto& record : capture.records())
      if (record.message.starts_with("chose version for")) ++r.choices;
    return r;
  };
  const Run small = hopeless(1000), large = hopeless(10000);
  EXPECT_EQ(large.choices, small.choices);
  EXPECT_LE(large.choices, 2);
  EXPECT_NE(large.message.find("IRI `urn:foo` at any alternative depends on IRI `urn:bar` (^2) at no valid alternatives"),
            std::string::npos)
      << large.message;
  // Going from 1000 to 10000 versions may lengthen each number in the report by a digit. Sixteen
  // characters leave room for that, but not for even one more line about a version.
  EXPECT_LT(large.message.size(), small.message.size() + 16) << small.message << "\n" << large.message;
  // Failing against what the root holds rather than against nothing.
  const Run small_pinned = hopeless(1000, nullptr, true), large_pinned = hopeless(10000, nullptr, true);
  EXPECT_EQ(large_pinned.choices, small_pinned.choices);
  EXPECT_LE(large_pinned.choices, 3);
  EXPECT_LT(large_pinned.message.size(), small_pinned.message.size() + 16) << large_pinned.message;
  EXPECT_NE(large_pinned.message.find("depends on IRI `urn:bar` (^2) at alternative nr 1"), std::string::npos)
      << large_pinned.message;
  // Under a requirement of its own, foo's versions show as one range.
  const Run required = hopeless(10000, ">=1.0.0");
  // With a requirement foo starts from an explicit set, and the failure is found without choosing
  // a single version. The 10000 versions are positions 0 to 9999, reported as one range.
  EXPECT_EQ(required.choices, 0);
  EXPECT_NE(required.message.find("IRI `urn:foo` (>=1.0.0) at one of alternatives 0 to 9999) depends on IRI `urn:bar` "
                                  "(^2) at no valid alternatives"),
            std::string::npos)
      << required.message;
}

TEST(SolveUsages, VersionsFailingEachForAReasonOfItsOwnEndInAReport) {
  // Each of foo's versions needs a bar that does not exist, each a bar of
  // its own: one conflict per version, each a level of the derivation that
  // the report, its facts and its teardown walk (7,000 took more stack than
  // a thread has when each level took a frame).
  constexpr int kVersions = 10'000;
  Graph graph{{"urn:bar", {{"1.0.0"}}}};
  // The graph keeps bare pointers into these strings. A deque does not move its elements when it
  // grows at the end; a vector would, and the stored pointers would dangle.
  std::deque<std::string> needs;
  auto& foo = graph["urn:foo"];
  for (int v = kVersions; v >= 1; --v) {
    // A different requirement for each version, so that the failures cannot be merged into one as
    // they are when the versions share a requirement.
    needs.push_back("=2.0." + std::to_string(v));
    foo.push_back({"1.0." + std::to_string(v), {{"urn:bar", needs.back().c_str()}}});
  }
  Outcome o = run(graph, {usage("urn:foo")});
  ASSERT_FALSE(o.result);
  const std::string message = o.result.error().message();
  EXPECT_TRUE(message.starts_with("failed to satisfy usage constraints:\nBecause ")) << message.substr(0, 400);
  EXPECT_TRUE(message.ends_with(", version solving failed.\n")) << message.substr(message.size() - 400);
  // At least one line for each version: none of the conflicts may be dropped from the report.
  EXPECT_GE(std::count(message.begin(), message.end(), '\n'), kVersions);
  const std::vector<SolverFact> facts = solver_error_facts(o.result.error());
  // A requirement of its own for each version that no bar meets, each
  // stated once.
  EXPECT_GE(facts.size(), static_cast<std::size_t>(kVersions));
  // The lowest and the highest version's requirements, the two ends of the derivation.
  for (const char* constraint : {"=2.0.1", "=2.0.10000"}) {
    const SolverFact fact{SolverFact::NoVersions{"urn:bar", constraint, {"1.0.0"}, "urn:foo"}};
    EXPECT_EQ(std::count(facts.begin(), facts.end(), fact), 1) << constraint;
  }
}

TEST(SolveUsages, ReportShowsTheConstraintTheDependantDeclared) {
  // The root names base first, with ^1.0; util's line must show util's ^2.0.
  Graph graph{
      {"urn:util", {{"1.0.0", {{"urn:base", "^2.0"}}}}},
      {"urn:base", {{"1.0.0"}, {"2.0.0"}}},
  };
  // Two usages with the same identifier but different constraints: `^1.0` admits base at position
  // 0 only, `^2.0` at position 1 only.
  Outcome o = run(graph, {usage("urn:base", "^1.0"), usage("urn:util")});
  ASSERT_FALSE(o.result);
  const std::string message = o.result.error().message();
  EXPECT_NE(message.find("IRI `urn:util` at any alternative depends on IRI `urn:base` (^2.0) at alternative nr 1"),
            std::string::npos)
      << message;
  EXPECT_NE(message.find("requested project(s) depends on IRI `urn:base` (^1.0) at alternative nr 0"), std::string::npos)
      << message;
  // A report that looked constraints up by identifier alone would find the root's `^1.0` first and
  // print it for util too.
  EXPECT_EQ(message.find("IRI `urn:util` at any alternative depends on IRI `urn:base` (^1.0)"), std::string::npos)
      << message;
}

TEST(SolveUsages, MergedLineShowsEveryVersionsConstraint) {
  // util's two versions state different constraints that admit the same
  // base; a line over both versions names both constraints.
  using T = DerivationTree;
  auto target = [](const char* iri, const char* req) { return DependencyIdentifier::Target{iri, UsageInContext{usage(iri, req), std::nullopt}}; };
  // `index` must equal the candidate's place in its list, since the sets in the tree name
  // candidates by position.
  auto cand = [](std::vector<DependencyIdentifier::Target> usages, const char* version, std::uint64_t index) {
    return CandidateSnapshot{std::move(usages), *semver::Version::parse(version), index, false};
  };
  const auto util = target("urn:util", nullptr), base = target("urn:base", "^1.0");
  // `^2.0` and `~2.0` both admit only base 2.0.0 at position 1, which is what allows a single line
  // to stand for both versions of util.
  CandidateMap map{
      {"urn:util", {cand({target("urn:base", "^2.0")}, "1.1.0", 0), cand({target("urn:base", "~2.0")}, "1.0.0", 1)}},
      {"urn:base", {cand({}, "1.0.0", 0), cand({}, "2.0.0", 1)}},
  };
  const DependencyIdentifier root{DependencyIdentifier::Root{{base, util}}};
  auto ext = [](auto e) { return std::make_shared<const T>(T{std::move(e)}); };
  // Built by hand, so the merged line is there whatever path a solve would take. One cause says
  // util at 0 or 1 needs base at 1, the other that the root needs base at 0. They cannot both
  // hold, and what follows is that util at 0 or 1 is ruled out.
  const T tree{T::Derived{ext(T::FromDependencyOf{DependencyIdentifier{util}, S::listed({0, 1}), DependencyIdentifier{base}, S::listed({1})}),
                          ext(T::FromDependencyOf{root, S::singleton(0), DependencyIdentifier{base}, S::listed({0})}),
                          {{DependencyIdentifier{util}, pubgrub::Term<S>{true, S::listed({0, 1})}}}}};
  const std::string message = solver_error_of(tree, map).message();
  EXPECT_NE(message.find("IRI `urn:util` at one of alternatives 0, and 1) depends on IRI `urn:base` (^2.0 or ~2.0) at "
                         "alternative nr 1"),
            std::string::npos)
      << message;
  EXPECT_NE(message.find("requested project(s) depends on IRI `urn:base` (^1.0) at alternative nr 0"), std::string::npos)
      << message;
}

}  // namespace
}  // namespace kestro::solve::solve_usages_test
