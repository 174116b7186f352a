// Picking one candidate of an IRI for `clone`: the highest version, the last
// of equal ones, index pre-releases left out unless asked for, and the
// errors when nothing is left. The resolver is a fake that hands out
// in-memory projects, each marked as an index listing or not.
#include "kestro/commands/usage/version_choice.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kestro/commands/info/info_candidates.hpp"
#include "kestro/project/memory.hpp"
#include "kestro/resolve/memory_resolver.hpp"
#include "kestro/utils/log_targets.hpp"
#include "error_text_cases.hpp"
#include "support/log_capture.hpp"

namespace kestro::commands::commands_version_choice_test {

using model::InterchangeProjectInfoRaw;
using project::InMemoryProject;
using project::Source;

namespace {

// `{"1.0.0"}` alone is a candidate from outside an index, as `index` then stays false; `{nullptr}`
// becomes a project without info.
struct Offer {
  const char* version;  // none: no `.project.json`
  bool index = false;
};

// Hands out one in-memory project per offer, named after its place in the
// order ("c0", "c1", ...), marked as an index listing or not; or refuses.
class FakeResolver : public resolve::Resolver<InMemoryProject, resolve::Infallible> {
 public:
  explicit FakeResolver(std::vector<Offer> offers, std::optional<std::string> refusal = std::nullopt)
      : offers_(std::move(offers)), refusal_(std::move(refusal)) {}
  std::expected<resolve::ResolutionOutcome<InMemoryProject>, resolve::Infallible> resolve(
      const resolve::UsageInContext&) override {
    using O = resolve::ResolutionOutcome<InMemoryProject>;
    // The refusal goes out as a not-found outcome, not as the error of the `expected`, whose type
    // is `Infallible`. It is looked at first, so the offers no longer matter once one is set.
    if (refusal_) return O{O::NotFound{*refusal_}};
    std::vector<InMemoryProject> items;
    for (const Offer& offer : offers_) {
      std::optional<InterchangeProjectInfoRaw> info;
      if (offer.version) {
        info.emplace();
        // The size is read before the project is added, so it equals the offer's position. Offers
        // without info take up a position too: in `{nullptr}, {"latest"}, {"0.3.0"}` the last is
        // named c2.
        info->name = "c" + std::to_string(items.size());
        info->version = offer.version;
      }
      items.emplace_back(std::vector<Source>{}, std::move(info), std::nullopt);
      items.back().from_index = offer.index;
    }
    return O::resolved_with(std::move(items));
  }

 private:
  std::vector<Offer> offers_;
  std::optional<std::string> refusal_;
};

const iri::Iri kIri = *iri::Iri::parse("pkg:kestro/acme/units");

// The chosen version and position, or the error text.
std::string choose(std::vector<Offer> offers, std::optional<std::string> requested = std::nullopt) {
  FakeResolver resolver(std::move(offers));
  auto chosen = choose_project_version(resolver, commands::detail::info_usage(kIri), requested);
  if (!chosen) return "error: " + chosen.error().message();
  // The name is read without a check on `info`: a candidate without it is skipped, so a chosen one
  // has it. The position is what tells equal versions apart, as in `1.0.0 c1`.
  return chosen->version.to_string() + " " + chosen->project.info->name;
}

TEST(ChooseProjectVersion, Choice) {
  // Pre-releases of an index are left out only when no version is requested, so `2.0.0-rc.1` loses
  // to `1.0.0` there, yet is chosen when asked for. When they are all there is, the error lists
  // them ascending and without duplicates: rc.2, rc.1, rc.2 becomes `2.0.0-rc.1, 2.0.0-rc.2`. A
  // requested version has to match as a whole: `1.0.0` does not find `1.0.0+build5`.
  const struct {
    const char* what;
    std::vector<Offer> offers;
    std::optional<std::string> requested;
    std::string expected;
  } cases[] = {
      {"highest of three", {{"1.0.0"}, {"1.2.0"}, {"1.1.0"}}, {}, "1.2.0 c1"},
      {"equal versions: the later", {{"1.0.0"}, {"1.0.0"}}, {}, "1.0.0 c1"},
      {"index pre-release passed over", {{"2.0.0-rc.1", true}, {"1.0.0", true}}, {}, "1.0.0 c1"},
      {"remote pre-release kept", {{"2.0.0-rc.2"}, {"2.0.0-rc.1"}, {"2.0.0-rc.2"}}, {}, "2.0.0-rc.2 c2"},
      {"requested pre-release of an index", {{"2.0.0-rc.1", true}, {"1.0.0", true}}, "2.0.0-rc.1", "2.0.0-rc.1 c0"},
      {"requested version among others", {{"1.0.0"}, {"1.2.0"}}, "1.0.0", "1.0.0 c0"},
      {"no info and bad version skipped", {{nullptr}, {"latest"}, {"0.3.0"}}, {}, "0.3.0 c2"},
      {"release above its pre-release", {{"1.0.0"}, {"1.0.0-rc.1"}}, {}, "1.0.0 c0"},
      {"only pre-releases of an index",
       {{"2.0.0-rc.2", true}, {"2.0.0-rc.1", true}, {"2.0.0-rc.2", true}},
       {},
       "error: interchange project `IRI `pkg:kestro/acme/units`` has no released version,\n"
       "only pre-releases (2.0.0-rc.1, 2.0.0-rc.2); pass the version to use one of them"},
      {"requested version not a full version", {{"1.0.0"}}, "1.0", "error: failed to parse given version 1.0 as SemVer: "},
      {"build metadata takes part", {{"1.0.0+build5"}}, "1.0.0",
       "error: unable to find interchange project `IRI `pkg:kestro/acme/units`` version 1.0.0"},
      {"nothing usable", {{"latest"}}, {}, "error: unable to find interchange project `IRI `pkg:kestro/acme/units``"},
  };
  for (const auto& c : cases) {
    // An expected text ending in a colon and a space is only a prefix. If the result does not
    // start with it, control still reaches the exact comparison, which then fails and shows both
    // texts.
    const std::string got = choose(c.offers, c.requested);
    // The parser's own wording follows the fixed start of the parse error.
    if (c.expected.ends_with(": ") && got.starts_with(c.expected)) continue;
    EXPECT_EQ(got, c.expected) << c.what;
  }
}

TEST(ChooseProjectVersion, SkippedCandidatesAreLogged) {
  // Two of the three expected lines are at debug level, so the level is set to let them through
  // for the length of this test.
  log::ScopedMaxLevel level(log::LevelFilter::Debug);
  log::ScopedCapture capture;
  // One candidate for each reason to skip, then the one that is chosen. The first three leave one
  // line each, in the order they were offered; the fourth leaves none.
  EXPECT_EQ(choose({{nullptr}, {"latest"}, {"2.0.0-rc.1", true}, {"1.0.0", true}}), "1.0.0 c3");
  const std::vector<std::string> lines = testing::leveled_messages_of(capture, {log::targets::kCliClone});
  // The count is asserted, not just expected, because the lines are indexed below.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "debug: skipping candidate project with missing info");
  EXPECT_TRUE(lines[1].starts_with("warn: skipping candidate project with invalid SemVer version latest: ")) << lines[1];
  EXPECT_EQ(lines[2],
            "debug: skipping prerelease 2.0.0-rc.1 of IRI `pkg:kestro/acme/units`,\ndue to the default constraint `*`");
}

TEST(ChooseProjectVersion, UnresolvedBeforeVersionParse) {
  // A refusal is reported even when the requested version is also bad.
  FakeResolver resolver({}, "no index lists it");
  // `1.0` gives a parse error in the table above, where candidates are resolved. Here the
  // not-found text comes instead, which pins the order: resolve first, parse second.
  auto chosen = choose_project_version(resolver, commands::detail::info_usage(kIri), std::string("1.0"));
  ASSERT_FALSE(chosen);
  EXPECT_EQ(chosen.error().message(), "usage IRI `pkg:kestro/acme/units` was not found: no index lists it");
}

TEST(VersionChoiceErrorText, EveryVariant) {
  using E = VersionChoiceError;
  // Visiting the sum lets the table pass payloads of different types through one lambda, which
  // wraps whichever it holds in a `VersionChoiceError`.
  auto error = [](E::Sum payload) {
    return std::visit([](auto&& p) -> ErrorPtr { return make_error<E>(std::move(p)); }, std::move(payload));
  };
  // The last two variants add no words of their own. Their expected text is rendered from the
  // locator error they carry, so a change in that error's wording does not break these rows.
  const ErrorTextCase cases[] = {
      {"locator type", error(E::UnsupportedLocatorType{"urn:a", "no"}), "locator type of urn:a is not supported: no"},
      {"usage not found", error(E::UsageNotFound{"urn:a", "gone"}), "usage urn:a was not found: gone"},
      {"usage not resolvable", error(E::UsageNotResolvable{"urn:a", "why"}), "usage urn:a is not resolvable: why"},
      {"version not semver", error(E::RequestedVersionNotSemVer{"1.x", "bad"}),
       "failed to parse given version 1.x as SemVer: bad"},
      {"no candidate", error(E::NoCandidate{ProjectLocatorError::MissingProject{"`urn:a`"}}),
       render_error_chain(ProjectLocatorError(ProjectLocatorError::MissingProject{"`urn:a`"}))},
      {"resolver", error(E::Resolver{make_error<ProjectLocatorError>(ProjectLocatorError::MissingProject{"`urn:b`"})}),
       render_error_chain(ProjectLocatorError(ProjectLocatorError::MissingProject{"`urn:b`"}))},
  };
  expect_rendered(cases);
}

}  // namespace
}  // namespace kestro::commands::commands_version_choice_test
