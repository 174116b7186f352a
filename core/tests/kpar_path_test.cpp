#include "kestro/commands/kpar/kpar_path.hpp"

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace kestro::commands::kpar_path_test {

using project::LocalSrcProject;

namespace {

// Letters and numbers of any script stay; every other character, whatever
// its encoded length, is one `_`; the version is kept as written.
TEST(KparFileName, MapsTheNameAndKeepsTheVersion) {
  struct Case {
    const char* name;
    const char* version;
    const char* file;
  } cases[] = {
      {"Demo42", "1.0.0", "Demo42-1.0.0.kpar"},
      {"my-lib.core_x y/z", "0.1.0-rc.1", "my_lib_core_x_y_z-0.1.0-rc.1.kpar"},
      {"Gr\xc3\xb6\xc3\x9f" "e", "2", "Gr\xc3\xb6\xc3\x9f" "e-2.kpar"},                // letters: ö ß
      {"\xe6\xa8\xa1\xe5\x9e\x8b", "1", "\xe6\xa8\xa1\xe5\x9e\x8b-1.kpar"},            // CJK letters
      {"x\xe2\x85\xa2\xc2\xb2\xd9\xa3", "1", "x\xe2\x85\xa2\xc2\xb2\xd9\xa3-1.kpar"},  // Nl, No, Nd
      {"a\xe2\x80\x94" "b\xf0\x9f\x98\x80" "c", "1", "a_b_c-1.kpar"},                  // dash, emoji
      {"a\xcc\x81", "1", "a_-1.kpar"},  // a combining mark is no letter
      {"", "not semver", "-not semver.kpar"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(kpar_file_name_of(c.name, c.version), c.file);
  }
}

class KparPathTest : public ::testing::Test {
 protected:
  TempDir dir;
  std::filesystem::path root = dir.path() / "proj";
  void SetUp() override { std::filesystem::create_directories(root); }
};

// The project's own `output` directory, or the workspace's when the project
// lies in one; nothing is created.
TEST_F(KparPathTest, DefaultPathUnderProjectOrWorkspaceOutput) {
  write_text(root / ".project.json", R"({"name": "my lib", "version": "1.2.3"})");
  LocalSrcProject project(root);
  auto own = default_kpar_path(project, std::nullopt, root);
  ASSERT_TRUE(own) << own.error().message();
  EXPECT_EQ(*own, root / "output" / "my_lib-1.2.3.kpar");
  auto in_workspace = default_kpar_path(project, dir.path(), root);
  ASSERT_TRUE(in_workspace) << in_workspace.error().message();
  EXPECT_EQ(*in_workspace, dir.path() / "output" / "my_lib-1.2.3.kpar");
  EXPECT_FALSE(std::filesystem::exists(root / "output"));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "output"));
}

TEST_F(KparPathTest, MissingOrBrokenInfoFails) {
  LocalSrcProject project(root);
  write_text(root / ".meta.json", R"({"index": {}, "created": "2025-01-01T00:00:00Z"})");
  auto missing = default_kpar_path(project, std::nullopt, root);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().holds<KParBuildError::MissingInfo>());
  EXPECT_EQ(missing.error().message(), "missing project info file `.project.json`");

  write_text(root / ".project.json", R"({"name": "x")");
  auto broken = kpar_file_name(project);
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().holds<KParBuildError::ProjectRead>());
}

}  // namespace
}  // namespace kestro::commands::kpar_path_test
