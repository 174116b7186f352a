// The solver's resolver chains over real directory projects and in-memory
// projects (no network): screening through the combined resolver's file
// resolver, the base path of a directory candidate's usages, configured
// overrides in front of everything, and the index flag of in-memory
// projects reaching the admitted positions.
#include "kestro/solve/chains.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "kestro/solve/provider.hpp"
#include "support/log_capture.hpp"
#include "support/records.hpp"
#include "test_support.hpp"

namespace kestro::solve::solver_chains_test {

using auth::AuthPolicy;
using model::DirectoryUsageG;
using model::InterchangeProjectInfoRaw;
using model::InterchangeProjectUsage;
using model::ResourceUsageG;
using project::InMemoryProject;
using project::LocalSrcProject;
using remote::IndexKparProject;
using resolve::CombinedResolver;
using resolve::FileResolver;
using resolve::SourceProject;
using resolve::UsageInContext;

namespace {

namespace fs = std::filesystem;

// `dir` is relative to `base`, which travels with the usage as its context. Publisher and name are
// fixed and match those in the project files the test writes.
DependencyIdentifier::Target directory_target(const std::string& dir, const fs::path& base) {
  InterchangeProjectUsage u = DirectoryUsageG<std::string>{dir, "acme", "lib"};
  return {usage_identifier(u), UsageInContext{u, base}};
}

// For a resource the IRI itself is the identifier, and there is no base directory. Both texts must
// parse, as the results are dereferenced unchecked.
DependencyIdentifier::Target resource_target(const std::string& iri, std::optional<std::string> req = {}) {
  ResourceUsageG<iri::Iri, semver::VersionReq> u{*iri::Iri::parse(iri), std::nullopt};
  if (req) u.version_constraint = *semver::VersionReq::parse(*req);
  return {iri, UsageInContext{InterchangeProjectUsage(u), std::nullopt}};
}

InterchangeProjectInfoRaw info(const char* name, const char* version) {
  InterchangeProjectInfoRaw record;
  record.name = name;
  record.version = version;
  return record;
}

// Sets the file resolver and leaves the other members as they are by default, so the chains built
// on it answer from disk alone.
CombinedResolver files_only() {
  CombinedResolver combined;
  combined.file = FileResolver();
  return combined;
}

TEST(SolverChains, DirectoryCandidatesThroughTheCloneChain) {
  TempDir dir;
  // Made canonical first, because the base path of a usage is compared with a path built from this
  // one; a link in the temporary directory's path could otherwise make them differ.
  const fs::path root = fs::canonical(dir.path());
  testing::write_project(root / "good",
                         R"({"name":"lib","publisher":"acme","version":"1.0.0","usage":[{"dir":"../other","publisher":"acme","name":"other"}]})");
  testing::write_project(root / "short", R"({"name":"lib","publisher":"acme","version":"1.0"})");

  CloneSource source(clone_resolver({}, files_only()));
  auto good = source.retrieve(directory_target("good", root));
  ASSERT_TRUE(good) << good.error().message();
  ASSERT_EQ(good->size(), 1u);
  // A directory holds one project at one version, so its candidate must not be treated like an
  // entry of an index.
  EXPECT_FALSE((*good)[0].source_may_offer_multiple_versions);
  // The candidate's own usages are relative to its directory.
  ASSERT_EQ((*good)[0].dependencies.count, 1u);
  // Two steps: `item` gives the id of the first usage in the candidate's list, and the table turns
  // that id into the target.
  const auto& usage = source.usages()[source.usages().item((*good)[0].dependencies, 0)];
  EXPECT_EQ(usage.identifier, "pkg:kestro/acme/other");
  EXPECT_EQ(usage.usage.project_dir, root / "good");

  const auto short_target = directory_target("short", root);
  // `1.0` has no patch number and so is not a semantic version. The target is kept in a variable
  // because the expected message quotes its label.
  auto bad = source.retrieve(short_target);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(),
            "usage " + short_target.usage.label() + " resolved to a project that has an invalid version");
}

TEST(SolverChains, OverridesComeFirstAndAnEmptyListIsFinal) {
  TempDir dir;
  const fs::path root = fs::canonical(dir.path());
  testing::write_project(root / "src", testing::info_json("over", "acme", "3.0.0"));
  const std::string kOver = "urn:kestro:acme/over";
  const std::string kEmpty = "urn:kestro:acme/empty";

  OverrideMap overrides;
  overrides[kOver].push_back(std::make_shared<const SourceProject>(SourceProject::LocalSrc{LocalSrcProject(root / "src")}));
  // Merely naming the key creates it with an empty list. That differs from a missing key: the
  // overrides then answer for this project, with nothing.
  overrides[kEmpty];
  InMemoryMap in_memory;
  // Lower in the chain the same two identifiers are held at 9.0.0. If an override were passed
  // over, that version would turn up in the result.
  in_memory[kOver].push_back(InMemoryProject({}, info("mem", "9.0.0"), {}));
  in_memory[kEmpty].push_back(InMemoryProject({}, info("mem", "9.0.0"), {}));
  LockSource source(lock_resolver(std::move(overrides), std::move(in_memory), files_only()));

  log::ScopedCapture capture;
  auto over = source.retrieve(resource_target(kOver));
  ASSERT_TRUE(over) << over.error().message();
  ASSERT_EQ(over->size(), 1u);
  EXPECT_EQ((*over)[0].version.to_string(), "3.0.0");

  // Held with no projects: no candidates, and nothing lower is asked.
  const auto empty = resource_target(kEmpty);
  auto none = source.retrieve(empty);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "no valid candidates found for project " + empty.usage.label());
  // Covers both retrievals so far: neither the filled nor the empty override let the question go
  // on to a lower resolver.
  EXPECT_TRUE(testing::messages_of(capture, {"kestro_core::resolve::priority"}).empty());

  // Found nowhere: both memory resolvers say so before the combined
  // resolver answers.
  const auto unknown = resource_target("urn:kestro:acme/unknown");
  auto missing = source.retrieve(unknown);
  ASSERT_FALSE(missing);
  const std::string line = "higher priority resolver did not find usage " + unknown.usage.label() +
                           ": project is not present in this memory resolver";
  // The same line twice, once for the overrides and once for the in-memory projects. The combined
  // resolver comes last, so its own answer adds no such line.
  EXPECT_EQ(testing::messages_of(capture, {"kestro_core::resolve::priority"}), (std::vector<std::string>{line, line}));
}

TEST(SolverChains, IndexFlagOfInMemoryProjectsDefaultsTheConstraint) {
  const auto project = [](const char* version, bool from_index) {
    InMemoryProject p({}, info("p", version), {});
    // Set after construction, as the constructor call does not carry the flag.
    p.from_index = from_index;
    return p;
  };
  struct Case {
    const char* name;
    bool from_index;
    // How the admitted positions read as text.
    std::string set;
  };
  const std::vector<Case> cases = {
      {"from an index: releases only", true, "alternative nr 0"},
      {"held in memory: every position", false, "any alternative"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InMemoryMap in_memory;
    // 1.0.0 is position 0 and the pre-release position 1. From an index the missing requirement
    // becomes `*`, which drops the pre-release and leaves `alternative nr 0`; otherwise no
    // position is excluded and the set reads `any alternative`.
    in_memory["urn:kestro:p"] = {project("1.0.0", c.from_index), project("2.0.0-beta.1", c.from_index)};
    ProjectDependencyProvider<CloneProject> provider(
        std::make_unique<CloneSource>(clone_resolver(std::move(in_memory), CombinedResolver{})));
    const std::vector<DependencyIdentifier::Target> targets = {resource_target("urn:kestro:p")};
    auto deps = provider.get_dependencies(targets);
    ASSERT_TRUE(deps) << deps.error().message();
    ASSERT_EQ(deps->size(), 1u);
    EXPECT_EQ((*deps)[0].second.text(), c.set);
  }
}

// Only the kind of project decides the answer, so the local path need not exist. The last check
// passes a local project directly, without the SourceProject around it, and must agree with the
// wrapped one.
TEST(SolverChains, WhichCandidatesOfferSeveralVersions) {
  const http::Client client;
  const AuthPolicy policy;
  const SourceProject index(
      SourceProject::IndexKpar{*IndexKparProject::create("http://127.0.0.1:9/p.kpar", client, policy, 1, std::string(64, 'a'))});
  const SourceProject local(SourceProject::LocalSrc{LocalSrcProject("/nowhere")});
  EXPECT_TRUE(offers_multiple_versions(index));
  EXPECT_FALSE(offers_multiple_versions(local));
  EXPECT_FALSE(offers_multiple_versions(LocalSrcProject("/nowhere")));
}

}  // namespace
}  // namespace kestro::solve::solver_chains_test
