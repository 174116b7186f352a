/*
 * Runs validate_relative_path over a table of path strings, judging each one under four path
 * kinds. A row pairs one path with four expected outcomes, and the single test walks rows and
 * kinds together, so a column index picks both the kind and its expectation. Because many paths
 * break more than one rule, the table fixes which error is reported first as well as what is
 * accepted.
 */
#include "kestro/model/relative_path.hpp"

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace kestro::model::relative_path_test {
namespace {

// An expected outcome: the variant the error holds.
using Check = HoldsCheck<RelativePathError>;
namespace K {
constexpr Check Absolute = holds<RelativePathError::Absolute>;
constexpr Check ContainsBackslash = holds<RelativePathError::ContainsBackslash>;
constexpr Check ContainsDoubleSlash = holds<RelativePathError::ContainsDoubleSlash>;
constexpr Check ContainsCurrent = holds<RelativePathError::ContainsCurrent>;
constexpr Check ContainsParent = holds<RelativePathError::ContainsParent>;
constexpr Check ContainsNull = holds<RelativePathError::ContainsNull>;
constexpr Check DirectoryPath = holds<RelativePathError::DirectoryPath>;
}  // namespace K
// Null stands for acceptance. The loop tests the pointer before calling it, so this value is never
// invoked.
constexpr Check ok = nullptr;

// One row per path: the outcome for ProjectFile, RelativeFile,
// ProjectDirectory and RelativeDirectory, in that order.
struct Row {
  // Holds its own length, so a path may contain a NUL byte in the middle.
  std::string path;
  Check outcome[4];
};

// Precedence shows where a path breaks several rules. "a/../b/" is DirectoryPath for both file
// kinds, ContainsParent for ProjectDirectory and accepted for RelativeDirectory. "c:\x" is
// Absolute, not ContainsBackslash. Between a NUL and a backslash, whichever comes first in the
// text is reported.
TEST(RelativePath, OrderOfChecks) {
  // Rows with a NUL pass an explicit length: "abc\0e\\g" is 7 bytes, and without the 7 the string
  // would end at "abc" and test an ordinary valid path.
  const Row rows[] = {
      {".", {K::ContainsCurrent, ok, ok, ok}},
      {"./", {K::DirectoryPath, K::DirectoryPath, K::ContainsCurrent, ok}},
      {"..", {K::ContainsParent, ok, K::ContainsParent, ok}},
      {"...", {ok, ok, ok, ok}},
      {".a/a./b", {ok, ok, ok, ok}},
      {"", {K::ContainsDoubleSlash, K::ContainsDoubleSlash, K::ContainsDoubleSlash, K::ContainsDoubleSlash}},
      {"a//b", {K::ContainsDoubleSlash, K::ContainsDoubleSlash, K::ContainsDoubleSlash, K::ContainsDoubleSlash}},
      {"a/", {K::DirectoryPath, K::DirectoryPath, ok, ok}},
      {"a//", {K::DirectoryPath, K::DirectoryPath, K::ContainsDoubleSlash, K::ContainsDoubleSlash}},
      {"../x.kpar", {K::ContainsParent, ok, K::ContainsParent, ok}},
      {"a/./b", {K::ContainsCurrent, ok, K::ContainsCurrent, ok}},
      {"a/../b/", {K::DirectoryPath, K::DirectoryPath, K::ContainsParent, ok}},
      {"/", {K::Absolute, K::Absolute, K::Absolute, K::Absolute}},
      {"/abs/x", {K::Absolute, K::Absolute, K::Absolute, K::Absolute}},
      {"C:/x", {K::Absolute, K::Absolute, K::Absolute, K::Absolute}},
      {"c:\\x", {K::Absolute, K::Absolute, K::Absolute, K::Absolute}},
      {"Z:/", {K::Absolute, K::Absolute, K::Absolute, K::Absolute}},
      {"C:x", {ok, ok, ok, ok}},
      {"C:", {ok, ok, ok, ok}},
      {"1:/x", {ok, ok, ok, ok}},
      {"CC:/x", {ok, ok, ok, ok}},
      {"//srv/sh/x", {K::Absolute, K::Absolute, K::Absolute, K::Absolute}},
      {"\\\\srv\\sh\\x", {K::Absolute, K::Absolute, K::Absolute, K::Absolute}},
      {"\\/srv/sh/x", {K::Absolute, K::Absolute, K::Absolute, K::Absolute}},
      {"//srv/sh", {K::Absolute, K::Absolute, K::Absolute, K::Absolute}},
      {"\\\\srv\\sh", {K::ContainsBackslash, K::ContainsBackslash, K::ContainsBackslash, K::ContainsBackslash}},
      {"\\\\srv", {K::ContainsBackslash, K::ContainsBackslash, K::ContainsBackslash, K::ContainsBackslash}},
      {"\\\\.\\COM1\\x", {K::Absolute, K::Absolute, K::Absolute, K::Absolute}},
      {"\\\\?\\C:\\x", {K::Absolute, K::Absolute, K::Absolute, K::Absolute}},
      {"\\\\?\\UNC\\srv\\sh\\x", {K::Absolute, K::Absolute, K::Absolute, K::Absolute}},
      {"\\\\?\\C:", {K::ContainsBackslash, K::ContainsBackslash, K::ContainsBackslash, K::ContainsBackslash}},
      {"a\\b", {K::ContainsBackslash, K::ContainsBackslash, K::ContainsBackslash, K::ContainsBackslash}},
      {"\\x", {K::ContainsBackslash, K::ContainsBackslash, K::ContainsBackslash, K::ContainsBackslash}},
      {std::string("abc\0e\\g", 7), {K::ContainsNull, K::ContainsNull, K::ContainsNull, K::ContainsNull}},
      {std::string("abc\\e\0g", 7),
       {K::ContainsBackslash, K::ContainsBackslash, K::ContainsBackslash, K::ContainsBackslash}},
      {std::string("a/\0/", 4), {K::ContainsNull, K::ContainsNull, K::ContainsNull, K::ContainsNull}},
      {"src/my part:1 \xC3\xA9.sysml", {ok, ok, ok, ok}},
  };
  // Must keep the column order of Row::outcome, since k indexes both arrays.
  const RelativePathKind kinds[] = {RelativePathKind::ProjectFile, RelativePathKind::RelativeFile,
                                    RelativePathKind::ProjectDirectory, RelativePathKind::RelativeDirectory};
  for (const auto& row : rows) {
    for (int k = 0; k < 4; ++k) {
      auto got = validate_relative_path(row.path, kinds[k]);
      if (!row.outcome[k]) {
        // ASSERT leaves the test on failure, which guards the dereferences below. The streamed
        // error() is evaluated only when the assertion fails, so it is not read from a successful
        // result.
        ASSERT_TRUE(got) << row.path << " kind " << k << ": " << got.error().debug();
        // Compares addresses, not characters: equal text in another buffer would fail here.
        EXPECT_EQ(got->data(), row.path.data()) << "the caller's text, not a copy";
        EXPECT_EQ(got->size(), row.path.size());
      } else {
        ASSERT_FALSE(got) << row.path << " kind " << k;
        EXPECT_TRUE(row.outcome[k](got.error())) << row.path << " kind " << k << ": " << got.error().debug();
        // For "a/../b/" the error carries all of "a/../b/", not just the ".." segment.
        EXPECT_EQ(got.error().path(), row.path) << "the whole path";
      }
    }
  }
}

}  // namespace
}  // namespace kestro::model::relative_path_test
