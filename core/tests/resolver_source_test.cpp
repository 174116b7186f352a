// Retrieving the candidates of a usage through a resolver chain: the
// screening of bad candidates (skipped for a resource usage, fatal for a
// directory usage), the mapping of the chain's answer, and the priority
// rule for a memory resolver holding an empty list.
#include "kestro/solve/resolver_source.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kestro/resolve/memory_resolver.hpp"
#include "kestro/solve/solve_usages.hpp"
#include "kestro/utils/log_targets.hpp"
#include "support/log_capture.hpp"

namespace kestro::solve::resolver_source_test {

using model::DirectoryUsageG;
using model::InterchangeProjectInfoRaw;
using model::InterchangeProjectUsage;
using model::InterchangeProjectUsageRaw;
using model::ResourceUsageG;
using model::ResourceUsageRaw;
using project::InMemoryProject;
using resolve::MemoryResolver;
using resolve::PriorityResolver;
using resolve::UsageInContext;

namespace {

// In-memory candidates: never fail to read, read in place from no directory,
// and offer several versions only when a test says so.
struct MemoryChain {
  // Gives no value back, so it relies on internal_error not returning. The resolver's error type
  // here is Infallible, so reaching this body would mean a broken assumption in the test, not a
  // case to report.
  static SolverResolverError resolver_error(resolve::Infallible) { internal_error("an infallible resolver failed"); }
  template <typename E>
  static SolverProjectError project_error(E&&) {
    internal_error("an in-memory project failed to read");
  }
  template <typename P>
  static std::optional<std::filesystem::path> base_path(const P&) {
    // With no directory to hand on, the usages a candidate declares are expected to come out
    // without a project_dir, which the dependency order test checks.
    return std::nullopt;
  }
  template <typename P>
  static bool offers_multiple_versions(const P&) {
    // The dependency order test reads this answer back from the retrieved candidate as
    // source_may_offer_multiple_versions.
    return false;
  }
};

// A project with a version (none: no records at all) and raw usages.
InMemoryProject candidate(const char* version, std::vector<InterchangeProjectUsageRaw> usages = {}) {
  InMemoryProject p;
  // Leaving here keeps p.info unset, which is how a case gets a project that exposes no version.
  // Any usages passed along with a null version are dropped.
  if (!version) return p;
  InterchangeProjectInfoRaw info;
  info.name = "p";
  info.version = version;
  info.usage = std::move(usages);
  p.info = std::move(info);
  return p;
}

InterchangeProjectUsageRaw resource(const std::string& iri, std::optional<std::string> req = std::nullopt) {
  // The requirement stays raw text and is not parsed here, so a case can build one as broken as
  // "not a requirement" and have it refused only during retrieval.
  return ResourceUsageRaw{iri, std::move(req)};
}

// Serves both as the identifier of the lenient target and as the key in the memory maps. The two
// must be equal text for the resolver to find the candidates.
const char* kIri = "urn:kestro:x";

DependencyIdentifier::Target lenient() {
  // The result of the parse is dereferenced unchecked, so kIri has to stay a valid IRI. The usage
  // carries no version requirement.
  return {kIri, UsageInContext{ResourceUsageG<iri::Iri, semver::VersionReq>{*iri::Iri::parse(kIri), std::nullopt}, std::nullopt}};
}
DependencyIdentifier::Target strict() {
  // The identifier is computed from the usage instead of being written out, so a map that is to
  // answer this target must be keyed by target.identifier, as the screening test does.
  InterchangeProjectUsage u = DirectoryUsageG<std::string>{"lib/x", "pub", "x"};
  return {usage_identifier(u), UsageInContext{u, std::filesystem::path("/root")}};
}

using Memory = MemoryResolver<InMemoryProject>;
using MemorySource = ResolverCandidateSource<Memory, MemoryChain, InMemoryProject>;

// Keeps the order of the list, so comparing the result checks the order of the candidates as well
// as which ones were kept.
std::vector<std::string> versions_of(const std::vector<CachedCandidate<InMemoryProject>>& list) {
  std::vector<std::string> out;
  for (const auto& c : list) out.push_back(c.version.to_string());
  return out;
}

// An empty `accepted` picks the failure branch, and `error` is read only there. `debug` is checked
// in both branches and must match the number of captured lines, so an empty list claims that
// nothing was logged.
struct ScreenCase {
  const char* name;
  std::vector<InMemoryProject> candidates;
  bool strict;
  std::vector<std::string> accepted;  // empty: the retrieval fails
  std::string error;                  // "{}": the target's label
  std::vector<std::string> debug;     // lines' starts, "{}" the label
};

std::string with_label(std::string text, const std::string& label) {
  // Replaces the first placeholder only and returns text without one unchanged. The label is
  // filled in late because it depends on whether the case uses the strict or the lenient target.
  if (auto at = text.find("{}"); at != std::string::npos) text.replace(at, 2, label);
  return text;
}

TEST(ResolverSource, ScreensCandidatesInOrderAndFailsStrictUsagesAtOnce) {
  // Two sound usages stand before the broken one, so a check that stopped after the first usage
  // would wrongly let this candidate through.
  const std::vector<InterchangeProjectUsageRaw> third_bad = {resource("urn:kestro:a"), resource("urn:kestro:b"),
                                                             resource("urn:kestro:c", "not a requirement")};
  // The first two rows share one list. "1.0" has two numbers where a semantic version needs three:
  // the lenient row keeps 1.0.0 and 2.0.0 and logs one line, while the strict row fails although
  // the valid 1.0.0 comes first.
  const std::vector<ScreenCase> cases = {
      {"lenient skips a two-number version",
       {candidate("1.0.0"), candidate("1.0"), candidate("2.0.0")},
       false,
       {"1.0.0", "2.0.0"},
       "",
       {"candidate project for {} has invalid version `1.0`: "}},
      {"strict fails on a two-number version",
       {candidate("1.0.0"), candidate("1.0"), candidate("2.0.0")},
       true,
       {},
       "usage {} resolved to a project that has an invalid version",
       {}},
      {"lenient without a version ends without candidates",
       {candidate(nullptr)},
       false,
       {},
       "no valid candidates found for project {}",
       {"candidate project for {} did not expose a version"}},
      {"strict without a version",
       {candidate(nullptr)},
       true,
       {},
       "usage {} resolved to a project that does not expose its version",
       {}},
      {"lenient drops a candidate whose third usage is invalid",
       {candidate("1.0.0", third_bad), candidate("1.1.0", {resource("urn:kestro:a")})},
       false,
       {"1.1.0"},
       "",
       {"candidate project for {} has invalid usage: "}},
      {"strict fails on the third usage", {candidate("1.0.0", third_bad)}, true, {}, "usage {} resolved to an error", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const DependencyIdentifier::Target target = c.strict ? strict() : lenient();
    MemorySource source(Memory({{target.identifier, c.candidates}}));
    // Must be in place before the retrieval, since the lines compared below are logged while it
    // runs.
    log::ScopedCapture capture;
    auto got = source.retrieve(target);
    const std::string label = target.usage.label();
    if (c.accepted.empty()) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message(), with_label(c.error, label));
    } else {
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ(versions_of(*got), c.accepted);
    }
    auto lines = testing::messages_of(capture, {log::targets::kSolver});
    // Has to stop the test on a mismatch, because the loop below indexes c.debug by the number of
    // captured lines.
    ASSERT_EQ(lines.size(), c.debug.size());
    // Compares beginnings only: the expected texts for an invalid version or usage end at the
    // colon, leaving the detail that follows free to change.
    for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_TRUE(lines[i].starts_with(with_label(c.debug[i], label))) << lines[i];
  }
}

TEST(ResolverSource, DependenciesFollowTheUsageListWithValidatedIdentifiers) {
  // The usage of b is declared before that of a, so a list sorted by identifier would fail the
  // checks below.
  MemorySource source(Memory({{kIri, {candidate("1.0.0", {resource("urn:kestro:b", "^1"), resource("urn:kestro:a")})}}}));
  auto got = source.retrieve(lenient());
  ASSERT_TRUE(got);
  ASSERT_EQ(got->size(), 1u);
  // A candidate does not hold its usages itself: `dependencies` is resolved through the source's
  // table into ids, and each id is then looked up in that same table.
  const auto deps = source.usages().view((*got)[0].dependencies);
  ASSERT_EQ(deps.size(), 2u);
  EXPECT_EQ(source.usages()[deps[0]].identifier, "urn:kestro:b");
  EXPECT_EQ(source.usages()[deps[1]].identifier, "urn:kestro:a");
  EXPECT_FALSE(source.usages()[deps[0]].usage.project_dir);
  EXPECT_FALSE((*got)[0].source_may_offer_multiple_versions);
}

// Versions repeating a usage name it by one number, across retrievals too;
// a usage of the same project with another requirement has its own.
TEST(ResolverSource, AUsageDeclaredAlikeIsHeldOnce) {
  MemorySource source(Memory({{kIri,
                               {candidate("1.0.0", {resource("urn:kestro:b", "^1")}),
                                candidate("1.1.0", {resource("urn:kestro:b", "^1"), resource("urn:kestro:b", "^2")}),
                                candidate("1.2.0", {resource("urn:kestro:b")})}},
                              {"urn:kestro:y", {candidate("1.0.0", {resource("urn:kestro:b", "^2")})}}}));
  auto got = source.retrieve(lenient());
  ASSERT_TRUE(got);
  ASSERT_EQ(got->size(), 3u);
  DependencyIdentifier::Target other{"urn:kestro:y", UsageInContext{ResourceUsageG<iri::Iri, semver::VersionReq>{
                                                                        *iri::Iri::parse("urn:kestro:y"), std::nullopt},
                                                                    std::nullopt}};
  auto more = source.retrieve(other);
  ASSERT_TRUE(more);
  const UsageTable& table = source.usages();
  // Copies the ids out of the table's view so that they can be compared as plain vectors.
  auto ids = [&](const CachedCandidate<InMemoryProject>& c) {
    const auto view = table.view(c.dependencies);
    return std::vector<UsageTable::Id>(view.begin(), view.end());
  };
  const std::vector<UsageTable::Id> caret1 = ids((*got)[0]), both = ids((*got)[1]), none = ids((*got)[2]);
  ASSERT_EQ(caret1.size(), 1u);
  ASSERT_EQ(none.size(), 1u);
  ASSERT_EQ(ids((*more)[0]).size(), 1u);
  // The first id is the one 1.0.0 uses for ^1, which shows sharing within one retrieval. The
  // second is the one urn:kestro:y uses for ^2, which shows sharing between two retrievals.
  EXPECT_EQ(both, (std::vector<UsageTable::Id>{caret1[0], ids((*more)[0])[0]}));
  EXPECT_NE(none[0], caret1[0]);
  EXPECT_NE(none[0], both[1]);
  // Five declarations were read (one, two and one from the first project, one from the second),
  // but only three differ: ^1, ^2 and no requirement.
  EXPECT_EQ(table.size(), 3u);
  EXPECT_EQ(table[both[1]].usage.label(), "IRI `urn:kestro:b` (^2)");
}

TEST(ResolverSource, AnEmptyListInTheHigherMemoryResolverIsFinal) {
  using Pair = PriorityResolver<Memory, Memory>;
  using Item = Pair::item_type;
  // The higher resolver knows the identifier but lists nothing for it, while the lower one holds a
  // valid 1.0.0. Retrieval must fail all the same instead of falling through.
  ResolverCandidateSource<Pair, MemoryChain, Item> source(
      Pair(Memory(Memory::Map{{kIri, {}}}), Memory({{kIri, {candidate("1.0.0")}}})));
  log::ScopedCapture capture;
  auto got = source.retrieve(lenient());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "no valid candidates found for project " + lenient().usage.label());
  // A known identifier with an empty list counts as an answer, so the line about the higher
  // resolver not finding the usage must not appear.
  EXPECT_TRUE(testing::messages_of(capture, {"kestro_core::resolve::priority"}).empty());
}

TEST(ResolverSource, RefusalsOfTheLastResolverBecomeRetrievalErrors) {
  using Pair = PriorityResolver<Memory, Memory>;
  // Neither resolver has the identifier at all, unlike the empty list above. The higher one's
  // refusal is logged and the search moves on; the lower one's ends up in the error.
  ResolverCandidateSource<Pair, MemoryChain, Pair::item_type> source(Pair(Memory{}, Memory{}));
  log::ScopedCapture capture;
  auto got = source.retrieve(lenient());
  ASSERT_FALSE(got);
  const std::string label = lenient().usage.label();
  EXPECT_EQ(got.error().message(), "project " + label + " not found: project is not present in this memory resolver");
  EXPECT_EQ(testing::messages_of(capture, {"kestro_core::resolve::priority"}),
            std::vector<std::string>{"higher priority resolver did not find usage " + label +
                                     ": project is not present in this memory resolver"});
}

TEST(ResolverSource, SolvesOverScreenedCandidatesAndSkipsTheBadOnes) {
  const std::string b = "urn:kestro:b";
  // Of the four candidates for b, "1.0" is dropped by the screening and 2.0.0 lies outside ^1.0.
  // Both 1.2.0 and 1.0.0 fit, and 1.2.0 is listed earlier. The order of this list therefore
  // decides the expected result.
  Memory::Map graph{{kIri, {candidate("1.0.0", {resource(b, "^1.0")})}},
                    {b, {candidate("1.0"), candidate("2.0.0"), candidate("1.2.0"), candidate("1.0.0")}}};
  // A listed set takes its earliest admitted position: the bad first
  // candidate is gone, so that is 1.2.0.
  InterchangeProjectUsage root = ResourceUsageG<iri::Iri, semver::VersionReq>{*iri::Iri::parse(kIri), std::nullopt};
  auto solved = solve_usages<InMemoryProject>({root}, std::nullopt, std::make_unique<MemorySource>(Memory(graph)));
  ASSERT_TRUE(solved) << solved.error().message();
  // The solution holds the root usage's own project as well as its dependency b.
  ASSERT_EQ(solved->size(), 2u);
  EXPECT_EQ(solved->at(kIri).info->version, "1.0.0");
  EXPECT_EQ(solved->at(b).info->version, "1.2.0");
}

}  // namespace
}  // namespace kestro::solve::resolver_source_test
