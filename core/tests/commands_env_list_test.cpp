/*
 * Runs the environment listing command in both styles over entries set in memory, and checks that
 * a successful result fills either its text or its entries and leaves the other empty. A request
 * without an environment must fail with the same message in either style.
 */
#include "kestro/commands/env/list.hpp"

#include <gtest/gtest.h>

#include "kestro/env/maintenance.hpp"
#include "test_support.hpp"

namespace kestro::commands::commands_env_list_test {
namespace {

// One entry under `iri` at `version`.
env::EnvProject entry_of(std::string iri, std::string version) {
  env::EnvProject e;
  e.name = "n";
  e.version = std::move(version);
  e.path = "lib/" + e.version;
  e.identifiers = {std::move(iri)};
  return e;
}

TEST(CommandsEnvList, WithoutAnEnvironmentFailsInBothStyles) {
  for (EnvListStyle style : {EnvListStyle::CommandLine, EnvListStyle::Python}) {
    auto listed = command_env_list(EnvListRequest{std::nullopt, style});
    ASSERT_FALSE(listed.has_value());
    EXPECT_EQ(listed.error().message(), "unable to identify environment to list");
  }
}

// The command line gets the lines grouped by IRI; Python gets the entries
// as recorded, in file order.
TEST(CommandsEnvList, EachStyleGetsItsOwnListing) {
  TempDir dir;
  env::LocalDirectoryEnv env = *env::do_env_local_dir(dir.path() / ".kestro");
  // A stands on both sides of B, so grouping has to move its 0.5 entry ahead of B. Within a group
  // the recorded order holds: 1.0 stays before 0.5, with no sorting by version.
  env.metadata.projects = {entry_of("A", "1.0"), entry_of("B", "2.0"), entry_of("A", "0.5")};

  auto lines = command_env_list(EnvListRequest{env, EnvListStyle::CommandLine});
  ASSERT_TRUE(lines.has_value()) << lines.error().message();
  EXPECT_EQ(lines->text, "`A` 1.0\n`A` 0.5\n`B` 2.0\n");
  EXPECT_TRUE(lines->entries.empty());

  auto entries = command_env_list(EnvListRequest{env, EnvListStyle::Python});
  ASSERT_TRUE(entries.has_value()) << entries.error().message();
  EXPECT_EQ(entries->entries, env.metadata.projects);
  EXPECT_TRUE(entries->text.empty());
}

}  // namespace
}  // namespace kestro::commands::commands_env_list_test
