// Listing the installed projects a project's usages reach, in each mode,
// over a real environment directory and without one.
#include "kestro/solve/solve_for_sources.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "kestro/project/stdlib.hpp"
#include "support/records.hpp"
#include "test_support.hpp"

namespace kestro::solve::solve_for_sources_test {

using model::InterchangeProjectUsage;
using model::ResourceUsageG;
using project::LocalSrcProject;
using project::standard_library_entries;

namespace {

namespace fs = std::filesystem;

InterchangeProjectUsage usage(const std::string& iri) {
  return ResourceUsageG<iri::Iri, semver::VersionReq>{*iri::Iri::parse(iri), std::nullopt};
}

// An environment holding every standard library (they use each other) and
// one other project, installed under lib/std<i> and lib/dep.
struct Installed {
  TempDir dir;
  env::LocalDirectoryEnv env;
  std::string library;  // the first library's location
  Installed() {
    env.environment_path = fs::canonical(dir.path()) / ".kestro";
    const auto entries = standard_library_entries();
    library = entries.front().location;
    for (std::size_t i = 0; i < entries.size(); ++i)
      install("lib/std" + std::to_string(i), entries[i].location, to_pretty_json(entries[i].info),
              to_pretty_json(entries[i].meta), entries[i].info.version);
    install("lib/dep", kDep, testing::info_json("dep"), testing::kMeta, "1.0.0");
  }
  void install(const std::string& path, const std::string& iri, const std::string& info, const std::string& meta,
               const std::string& version) {
    testing::write_project(env.environment_path / path, info, meta);
    env::EnvProject entry;
    entry.name = path;
    entry.version = version;
    entry.path = path;
    entry.identifiers = {iri};
    env.metadata.projects.push_back(entry);
  }
  static constexpr const char* kDep = "urn:kestro:acme/dep";
};

std::vector<std::string> listed(const std::vector<LocalSrcProject>& projects) {
  std::vector<std::string> out;
  for (const auto& p : projects) out.push_back(p.nominal_path.value_or(""));
  return out;
}

TEST(SolveForSources, Modes) {
  const Installed installed;
  const std::vector<InterchangeProjectUsage> both = {usage(installed.library), usage(Installed::kDep)};
  const auto run = [&](DependencySources mode, std::vector<InterchangeProjectUsage> usages) {
    auto got = solve_for_sources(std::move(usages), installed.env, mode);
    EXPECT_TRUE(got) << got.error().message();
    return got ? listed(*got) : std::vector<std::string>{"failed"};
  };

  EXPECT_TRUE(run(DependencySources::None, {usage("urn:kestro:acme/unknown")}).empty());
  // The library comes from the built-in table and is not listed.
  EXPECT_EQ(run(DependencySources::Deps, both), std::vector<std::string>{".kestro/lib/dep"});
  // Everything comes from the environment: the library first (first met),
  // the libraries it uses, and the other project.
  const auto all = run(DependencySources::DepsStd, both);
  ASSERT_GE(all.size(), 3u);
  EXPECT_EQ(all.front(), ".kestro/lib/std0");
  EXPECT_EQ(std::count(all.begin(), all.end(), ".kestro/lib/dep"), 1);
  // Only the libraries, the same ones.
  auto libraries = all;
  std::erase(libraries, ".kestro/lib/dep");
  EXPECT_EQ(run(DependencySources::Std, both), libraries);
}

TEST(SolveForSources, WithoutAnEnvironmentOnlyTheTableAnswers) {
  const std::string library = standard_library_entries().front().location;
  auto table_only = solve_for_sources({usage(library)}, DependencySources::Deps);
  ASSERT_TRUE(table_only) << table_only.error().message();
  EXPECT_TRUE(table_only->empty());
  EXPECT_TRUE(solve_for_sources({}, DependencySources::Std).value().empty());

  auto missing = solve_for_sources({usage(library)}, DependencySources::DepsStd);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message().find("environment does not contain this project"), std::string::npos)
      << missing.error().message();
}

}  // namespace
}  // namespace kestro::solve::solve_for_sources_test
