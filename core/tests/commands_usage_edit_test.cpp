// The usage edits below the command line: the "Removed" lines,
// the removal of path usages by publisher and name, and where a project
// source is recorded.
#include <gtest/gtest.h>

#include "kestro/commands/usage/remove.hpp"
#include "kestro/commands/usage/usage_edit.hpp"
#include "kestro/commands/usage/remove_from_project.hpp"
#include "kestro/utils/log.hpp"
#include "kestro/utils/log_targets.hpp"
#include "support/log_capture.hpp"
#include "test_support.hpp"

namespace kestro::commands::commands_usage_edit_test {

using model::InterchangeProjectUsageRaw;
using project::LocalSrcProject;

namespace {

namespace m = kestro::model;

// The status style is empty in the plain table the tests run with.
TEST(UsageEdit, EachRemovedUsageKindHasItsLine) {
  // Only the key names reach the line, in backticks and separated by commas; the values `x` and
  // `y` must not show up in it. An object without keys gets wording of its own.
  json::Object keys;
  keys.insert_or_assign("kind", json::Value(std::string("x")));
  keys.insert_or_assign("path", json::Value(std::string("y")));
  // Entries and expected lines are matched by position, so both lists have to grow together. The
  // two resource usages differ only in the version constraint, whose absence drops the whole `with
  // version constraints` part.
  const std::vector<InterchangeProjectUsageRaw> removed = {
      m::ResourceUsageRaw{"urn:kestro:acme/a", std::nullopt},
      m::ResourceUsageRaw{"urn:kestro:acme/a", std::string(">=1, <2")},
      m::DirectoryUsageRaw{"../lib", "acme", "lib"},
      m::KparPathUsageRaw{"lib.kpar", "acme", "lib"},
      m::UnknownUsage{keys},
      m::UnknownUsage{},
  };
  log::ScopedCapture capture;
  report_removed_usages(removed);
  const std::vector<std::string> expected = {
      "     Removed `urn:kestro:acme/a`",
      "     Removed `urn:kestro:acme/a` with version constraints `>=1, <2`",
      "     Removed `acme/lib` (path `../lib`)",
      "     Removed `acme/lib` (path `lib.kpar`)",
      "     Removed unrecognized usage with `kind`, `path`",
      "     Removed unrecognized usage with no keys",
  };
  EXPECT_EQ(testing::messages_of(capture, {log::targets::kCliRemove}), expected);
}

// A path given outright wins whatever the flag says and is taken as it stands: `c.toml` is not
// joined to `/p`. Without one, the flag decides between `kestro.toml` under the root and no target
// at all.
TEST(UsageEdit, ConfigurationTargetOfAnEdit) {
  const std::filesystem::path root = "/p";
  EXPECT_EQ(config_edit_target(std::nullopt, false, root), std::filesystem::path("/p/kestro.toml"));
  EXPECT_EQ(config_edit_target(std::nullopt, true, root), std::nullopt);
  EXPECT_EQ(config_edit_target(std::string("c.toml"), true, root), std::filesystem::path("c.toml"));
  EXPECT_EQ(config_edit_target(std::string("c.toml"), false, root), std::filesystem::path("c.toml"));
}

// Three usages concern acme/lib, two by path and one by resource identifier; the fourth shares
// only the publisher. Removal has to tell them apart by kind as well as by name.
constexpr std::string_view kUsages = R"({"name": "app", "publisher": "acme", "version": "0.1.0", "usage": [
  {"dir": "../lib", "publisher": "acme", "name": "lib"},
  {"resource": "pkg:kestro/acme/lib"},
  {"dir": "../other", "publisher": "acme", "name": "other"},
  {"kparPath": "lib.kpar", "publisher": "acme", "name": "lib"}
]})";

// Both path kinds of that publisher and name go, in their order; a
// resource usage of the same identifier and other path usages stay.
TEST(UsageEdit, PathUsagesAreRemovedByExactPublisherAndName) {
  TempDir dir;
  write_text(dir.path() / ".project.json", kUsages);
  const LocalSrcProject project(dir.path());

  const std::string before = read_bytes(dir.path() / ".project.json");
  // `Acme` differs from the stored publisher only in the case of one letter. That is no match, and
  // the failed call must leave the file byte for byte as it was, which is why its bytes are read
  // beforehand.
  auto other_case = commands::remove_path_usages(project, "Acme", "lib");
  ASSERT_FALSE(other_case);
  EXPECT_EQ(other_case.error().message(), "could not find usage for `Acme/lib`");
  EXPECT_EQ(read_bytes(dir.path() / ".project.json"), before);

  log::ScopedCapture capture;
  auto removed = commands::remove_path_usages(project, "acme", "lib");
  ASSERT_TRUE(removed) << removed.error().message();
  EXPECT_EQ(*removed, (std::vector<InterchangeProjectUsageRaw>{m::DirectoryUsageRaw{"../lib", "acme", "lib"},
                                                               m::KparPathUsageRaw{"lib.kpar", "acme", "lib"}}));
  EXPECT_EQ(testing::messages_of(capture, {"kestro_core::commands::remove"}),
            std::vector<std::string>{"    Removing `acme/lib` from usages"});
  // `lib.kpar` occurs in one usage only, so its absence shows that this usage is gone from the
  // file and not just listed in the result.
  const std::string after = read_bytes(dir.path() / ".project.json");
  EXPECT_NE(after.find("pkg:kestro/acme/lib"), std::string::npos);
  EXPECT_NE(after.find("../other"), std::string::npos);
  EXPECT_EQ(after.find("lib.kpar"), std::string::npos);
}

TEST(UsageEdit, PathUsageRemovalWithoutInformationFile) {
  TempDir dir;
  // The fresh directory has no `.project.json`, which is an error of its own and not the
  // could-not-find message for an absent usage.
  auto missing = commands::remove_path_usages(LocalSrcProject(dir.path()), "acme", "lib");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "project is missing project information");
}

}  // namespace
}  // namespace kestro::commands::commands_usage_edit_test
