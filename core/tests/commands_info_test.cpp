// The info and versions commands over a resolver with fixed candidates:
// which candidate wins, how versions are ordered and deduplicated, which
// texts are skipped, and what each kind of unusable candidate logs.
#include "kestro/commands/info/info_candidates.hpp"
#include "kestro/utils/log_targets.hpp"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/log_capture.hpp"

namespace kestro::commands::commands_info_test {

using env::LocalDirectoryEnvReadError;
using model::InterchangeProjectInfoRaw;
using model::InterchangeProjectMetadataRaw;
using project::InMemoryProject;
using project::InMemoryProjectError;
using project::ProjectRecords;

namespace {

using resolve::CombinedResolverError;
using resolve::ResolutionError;
using resolve::ResolutionOutcome;

// A candidate as the fake resolver hands it out. `spec` reads:
//   "1.0.0"   both records, that version, the info name `tag` (or the
//             version when no tag is given);
//   "!meta"   only `.meta.json`;     "!info" only `.project.json`;
//   "!none"   neither record;        "!read" the read fails;
//   "!error"  an error in place of a candidate.
struct Candidate {
  // Not explicit, so the tables below can write a candidate as `{"1.0.0"}` or `{"1.2.3",
  // "first"}`.
  Candidate(const char* spec_text, std::string tag_text = {}) : spec(spec_text), tag(std::move(tag_text)) {}
  std::string spec;
  std::string tag;
};

class FakeProject : public InMemoryProject {
 public:
  bool fails = false;
  // The switch is looked at before the stored records, so a failing project reports the read error
  // whatever records it holds.
  Result<ProjectRecords> get_project() const override {
    if (fails) return std::unexpected(InMemoryProjectError::IoRead{IoError::custom("disk on fire")});
    return InMemoryProject::get_project();
  }
};

using Item = std::expected<FakeProject, CombinedResolverError>;

// Builds both records first and then attaches those the spec allows. `!meta` fails the first test
// below and passes the second, so the project ends up with `.meta.json` alone.
Item item_of(const Candidate& c) {
  // This takes the place of a whole candidate, whereas `!read` yields a project whose records
  // cannot be read. The commands log the two at different levels: debug here, a warning there.
  if (c.spec == "!error")
    return std::unexpected(CombinedResolverError(CombinedResolverError::Local{LocalDirectoryEnvReadError::ProjectNotFound{"gone"}}));
  FakeProject p;
  InterchangeProjectInfoRaw info;
  // An untagged candidate is named after its version, so a test can tell the winner by name alone;
  // tags tell apart candidates of equal version.
  info.name = c.tag.empty() ? c.spec : c.tag;
  info.version = c.spec;
  InterchangeProjectMetadataRaw meta;
  meta.created = "2025-01-01T00:00:00Z";
  if (c.spec != "!meta" && c.spec != "!none") p.info = info;
  if (c.spec != "!info" && c.spec != "!none") p.meta = meta;
  p.fails = c.spec == "!read";
  return p;
}

// Answers every usage with the given candidates, or with a fixed
// non-resolved answer: 'U' unsupported, 'N' not found, 'X' refused.
class FakeResolver : public resolve::Resolver<Item, CombinedResolverError> {
 public:
  explicit FakeResolver(std::vector<Candidate> candidates) : candidates_(std::move(candidates)) {}
  // Also takes 'E', which makes the resolve call itself fail instead of returning an outcome; the
  // reason goes unused then.
  static FakeResolver answering(char answer, std::string reason) {
    FakeResolver r({});
    r.answer_ = answer;
    r.reason_ = std::move(reason);
    return r;
  }
  std::expected<ResolutionOutcome<Item>, CombinedResolverError> resolve(const resolve::UsageInContext& usage) override {
    using O = ResolutionOutcome<Item>;
    // Noted before the answer is chosen, so the label is there for every kind of answer.
    seen = usage.label();
    switch (answer_) {
      case 'U': return O{O::UnsupportedUsageType{reason_}};
      case 'N': return O{O::NotFound{reason_}};
      case 'X': return O{O::Unresolvable{reason_}};
      case 'E': return std::unexpected(CombinedResolverError(CombinedResolverError::Local{LocalDirectoryEnvReadError::ProjectNotFound{"p"}}));
      default: break;
    }
    // Candidates keep the order they were given in, which matters where two versions tie.
    std::vector<Item> items;
    for (const auto& c : candidates_) items.push_back(item_of(c));
    return O::resolved_with(std::move(items));
  }
  std::string seen;

 private:
  std::vector<Candidate> candidates_;
  // 'R' matches no case of the switch, so by default the resolver falls through to the candidates.
  char answer_ = 'R';
  std::string reason_;
};

// Every test asks for this one IRI, and its text turns up in the expected messages and labels.
const iri::Iri kIri = *iri::Iri::parse("urn:kestro:x");

// Keeps only the lines logged under the info command's target, each with its level in front, so
// the counts and positions checked below are not upset by other logging.
std::vector<std::string> info_lines(const log::ScopedCapture& capture) {
  return testing::leveled_messages_of(capture, {log::targets::kInfoCommand});
}
std::vector<std::string> versions_lines(const log::ScopedCapture& capture) {
  return testing::leveled_messages_of(capture, {log::targets::kVersionsCommand});
}

TEST(DoInfo, PicksTheHighestVersionByVersionOrder) {
  struct Case {
    std::vector<Candidate> candidates;
    std::string winner;
  };
  // A pre-release ranks below its own release but above lower ones: `2.0.0-rc.1` beats `1.5.0`,
  // while `1.0.0` beats `1.0.0-rc.1`. Build metadata counts too: `+b` beats `+a`, some beats none,
  // and `+007` beats `+7`. These pairs appear in both orders to show that position does not
  // decide. Only a full tie, as with `1.2.3`, goes to the first candidate.
  const std::vector<Case> cases = {
      {{{"1.0.0"}, {"2.0.0-rc.1"}, {"1.5.0"}}, "2.0.0-rc.1"},
      {{{"1.0.0"}, {"1.0.0-rc.1"}}, "1.0.0"},
      {{{"1.0.0-rc.1"}, {"1.0.0"}}, "1.0.0"},
      {{{"1.2.3", "first"}, {"1.2.3", "second"}}, "first"},
      {{{"1.0.0+a"}, {"1.0.0+b"}}, "1.0.0+b"},
      {{{"1.0.0+b"}, {"1.0.0+a"}}, "1.0.0+b"},
      {{{"1.0.0+a"}, {"1.0.0"}}, "1.0.0+a"},
      {{{"1.0.0"}, {"1.0.0+a"}}, "1.0.0+a"},
      {{{"1.0.0+7"}, {"1.0.0+007"}}, "1.0.0+007"},
      {{{"1.0.0+007"}, {"1.0.0+7"}}, "1.0.0+007"},
      {{{"1.0.0"}, {"!error"}, {"2.0.0"}}, "2.0.0"},
      {{{"2.0.0"}, {"!error"}, {"1.0.0"}}, "2.0.0"},
      {{{"!read"}, {"!meta"}, {"1.0.0"}, {"!info"}, {"!none"}}, "1.0.0"},
  };
  for (const auto& c : cases) {
    FakeResolver resolver(c.candidates);
    auto result = resolve_project_info(kIri, resolver);
    ASSERT_TRUE(result) << c.winner << ": " << result.error().message();
    EXPECT_EQ(result->first.name, c.winner);
    EXPECT_EQ(result->second.created, "2025-01-01T00:00:00Z");
  }
}

TEST(DoInfo, ResolvesTheIriAsAResourceUsage) {
  FakeResolver resolver(std::vector<Candidate>{{"1.0.0"}});
  ASSERT_TRUE(resolve_project_info(kIri, resolver));
  EXPECT_EQ(resolver.seen, "IRI `urn:kestro:x`");
}

// The skipped texts go to one place or the other: with a winner they are logged in a single
// warning, in candidate order; without one they travel in the error and nothing is logged.
TEST(DoInfo, ReportsNonSemanticVersionsOnlyBesideAWinner) {
  {
    log::ScopedCapture capture;
    FakeResolver resolver({{"1.0.0"}, {"latest"}, {"1.0"}, {"01.0.0"}, {"1.0.0.0"}});
    auto result = resolve_project_info(kIri, resolver);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->first.version, "1.0.0");
    EXPECT_EQ(info_lines(capture), std::vector<std::string>{"warn: the following versions were skipped as they are not "
                                                            "semantic versions latest, 1.0, 01.0.0, 1.0.0.0"});
  }
  {
    log::ScopedCapture capture;
    FakeResolver resolver({{"latest"}, {"nightly"}});
    auto result = resolve_project_info(kIri, resolver);
    ASSERT_FALSE(result);
    auto* none = result.error().get_if<ResolutionError::NoSemanticVersionsFound>();
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->versions, (std::vector<std::string>{"latest", "nightly"}));
    EXPECT_TRUE(info_lines(capture).empty());
  }
}

TEST(DoInfo, LogsEachUnusableCandidate) {
  log::ScopedCapture capture;
  FakeResolver resolver({{"!meta"}, {"!info"}, {"!none"}, {"!read"}, {"!error"}});
  auto result = resolve_project_info(kIri, resolver);
  ASSERT_FALSE(result);
  auto* none = result.error().get_if<ResolutionError::NoSemanticVersionsFound>();
  ASSERT_NE(none, nullptr);
  // None of the five candidates gave a version text to report, so the same error as for
  // non-semantic versions comes back with an empty list.
  EXPECT_TRUE(none->versions.empty());
  const auto lines = info_lines(capture);
  // One line for each candidate, in the order given, so the index of a line is that of its
  // candidate.
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "warn: ignoring a project because: project has .meta.json but not .project.json");
  EXPECT_EQ(lines[1], "warn: ignoring a project because: project has .project.json but not .meta.json");
  EXPECT_EQ(lines[2], "warn: ignoring a project because: project is missing");
  EXPECT_TRUE(lines[3].starts_with("warn: ignoring a project because: ")) << lines[3];
  EXPECT_NE(lines[3].find("disk on fire"), std::string::npos) << lines[3];
  EXPECT_TRUE(lines[4].starts_with("debug: skipping candidate project: ")) << lines[4];
  EXPECT_NE(lines[4].find("gone"), std::string::npos) << lines[4];
}

// Both commands map the resolver's other answers the same way.
TEST(DoInfoAndVersions, MapTheResolversOtherAnswers) {
  struct Case {
    char answer;
    std::string text;
  };
  // The first three texts carry the resolver's reason after the IRI. The last is the same fixed
  // text whatever failed; the failure's kind is checked after the loop.
  const std::vector<Case> cases = {
      {'U', "IRI `urn:kestro:x` is not supported: no resolver supports the project type"},
      {'N', "IRI `urn:kestro:x` was not found: no resolver supports the project type"},
      {'X', "failed to resolve IRI `urn:kestro:x`: no resolver supports the project type"},
      {'E', "failure during resolution"},
  };
  for (const auto& c : cases) {
    auto info_resolver = FakeResolver::answering(c.answer, "no resolver supports the project type");
    auto info = resolve_project_info(kIri, info_resolver);
    ASSERT_FALSE(info) << c.answer;
    EXPECT_EQ(info.error().message(), c.text);
    auto versions_resolver = FakeResolver::answering(c.answer, "no resolver supports the project type");
    auto versions = resolve_versions(kIri, versions_resolver);
    ASSERT_FALSE(versions) << c.answer;
    EXPECT_EQ(versions.error().message(), c.text);
  }
  auto failing = FakeResolver::answering('E', "");
  auto info = resolve_project_info(kIri, failing);
  ASSERT_FALSE(info);
  EXPECT_NE(info.error().get_if<ResolutionError::Resolution>(), nullptr);
}

TEST(DoVersions, SortsHighestFirstAndDropsExactRepeats) {
  struct Case {
    std::vector<Candidate> candidates;
    std::vector<std::string> versions;
    std::vector<std::string> skipped;
  };
  // Only versions equal in every part are merged: two `1.0.0+a` become one, but `1.0.0+a` and
  // `1.0.0+b` both stay. Skipped texts are not merged, so `nightly` is listed twice. That row also
  // succeeds with no versions at all, where `resolve_project_info` would return an error.
  const std::vector<Case> cases = {
      {{{"1.0.0"}, {"2.0.0"}, {"1.0.0"}, {"2.0.0-beta.1"}}, {"2.0.0", "2.0.0-beta.1", "1.0.0"}, {}},
      {{{"1.0.0+a"}, {"1.0.0+b"}}, {"1.0.0+b", "1.0.0+a"}, {}},
      {{{"1.0.0+a"}, {"1.0.0+a"}}, {"1.0.0+a"}, {}},
      {{{"1.0.0+7"}, {"1.0.0"}, {"1.0.0+007"}}, {"1.0.0+007", "1.0.0+7", "1.0.0"}, {}},
      {{{"1.0.0"}, {"nightly"}}, {"1.0.0"}, {"nightly"}},
      {{{"nightly"}, {"nightly"}}, {}, {"nightly", "nightly"}},
      {{{"!read"}, {"!error"}, {"1.0.0"}, {"!none"}, {"0.1.0"}}, {"1.0.0", "0.1.0"}, {}},
  };
  for (const auto& c : cases) {
    log::ScopedCapture capture;
    FakeResolver resolver(c.candidates);
    auto result = resolve_versions(kIri, resolver);
    ASSERT_TRUE(result) << result.error().message();
    std::vector<std::string> texts;
    for (const auto& v : result->versions) texts.push_back(v.to_string());
    EXPECT_EQ(texts, c.versions);
    EXPECT_EQ(result->skipped, c.skipped);
    // Skipped texts are handed back in the result for the caller to report, so unlike the info
    // command this one must not log them.
    for (const auto& line : versions_lines(capture))
      EXPECT_EQ(line.find("semantic"), std::string::npos) << "no warning about skipped texts: " << line;
  }
}

TEST(DoVersions, LogsCandidatesWithoutAVersion) {
  {
    log::ScopedCapture capture;
    // Neither candidate has a `.project.json`, the record that holds the version, so both give the
    // same line. With no version and no skipped text either, the call fails, unlike the row of two
    // `nightly` candidates above.
    FakeResolver resolver({{"!none"}, {"!meta"}});
    auto result = resolve_versions(kIri, resolver);
    ASSERT_FALSE(result);
    auto* none = result.error().get_if<ResolutionError::NoSemanticVersionsFound>();
    ASSERT_NE(none, nullptr);
    EXPECT_TRUE(none->versions.empty());
    const std::string line = "warn: ignoring a candidate of `urn:kestro:x` that declares no version";
    EXPECT_EQ(versions_lines(capture), (std::vector<std::string>{line, line}));
  }
  {
    log::ScopedCapture capture;
    // An unreadable candidate and a failed one are logged and passed over; the good one after them
    // is still found.
    FakeResolver resolver({{"!read"}, {"!error"}, {"3.0.0"}});
    auto result = resolve_versions(kIri, resolver);
    ASSERT_TRUE(result);
    ASSERT_EQ(result->versions.size(), 1u);
    const auto lines = versions_lines(capture);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0].starts_with("warn: ignoring a project because: ")) << lines[0];
    EXPECT_NE(lines[0].find("disk on fire"), std::string::npos) << lines[0];
    EXPECT_TRUE(lines[1].starts_with("debug: skipping candidate project: ")) << lines[1];
  }
}

}  // namespace
}  // namespace kestro::commands::commands_info_test
