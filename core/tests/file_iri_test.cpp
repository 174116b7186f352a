/*
 * Tests two routes to a file URL: `file_url_text` works on the path's text alone, while
 * `path_to_file_iri` returns a given IRI unchanged or else resolves the path on disk and encodes
 * the result. The cases that resolve a path build their own temporary tree, so they depend on real
 * directories and links. Failures come back as a `FileIriError`, except a call with neither
 * argument, which throws.
 */
#include "kestro/utils/file_iri.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "kestro/utils/fs.hpp"
#include "test_support.hpp"

namespace kestro::file_iri_test {
namespace {

// Each component becomes one encoded segment: blanks, `%`, `#`, `?` and
// backslashes cannot leak into another URL part; the root alone keeps its
// slash; a relative path has no file URL.
TEST(FileUrlText, EncodesEachComponentAsOnePathSegment) {
  struct Case {
    const char* path;
    // Empty for a path without a leading slash. The `%` of "/x%41" becomes `%25`, giving "x%2541",
    // so the name is not taken for an escaped "xA".
    std::optional<std::string> url;
  } cases[] = {
      {"/", "file:///"},
      {"/tmp/my lib", "file:///tmp/my%20lib"},
      {"/a/b/", "file:///a/b"},
      {"/x%41/q?#/back\\slash", "file:///x%2541/q%3F%23/back%5Cslash"},
      {"/d\xc3\xa9j\xc3\xa0", "file:///d%C3%A9j%C3%A0"},
      {"lib", std::nullopt},
      {"../lib", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(file_url_text(c.path), c.url);
  }
}

TEST(PathToFileIri, GivenIriIsKeptAndNoPathIsLookedAt) {
  // "/no/such/place" would fail to resolve, so success shows that the IRI wins before any lookup.
  auto given = *iri::Iri::parse("urn:kpar:lib");
  auto result = path_to_file_iri(given, fs::path("/no/such/place"));
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(result->as_str(), "urn:kpar:lib");
}

// Relative paths, `..` and symbolic links resolve to the real directory,
// whose name is encoded.
TEST(PathToFileIri, ResolvesThePathThroughTheFileSystem) {
  TempDir dir;
  // Resolved first, since the temporary directory may itself lie behind a link and the results
  // hold real paths.
  const fs::path root = *real_path(dir.path());
  fs::create_directories(root / "my lib");
  fs::create_directories(root / "proj");
  fs::create_directory_symlink(root / "my lib", root / "link");
  const std::string expected = "file://" + root.native() + "/my%20lib";
  for (const fs::path& given : {root / "my lib", root / "proj" / ".." / "my lib", root / "link"}) {
    SCOPED_TRACE(given.native());
    auto result = path_to_file_iri(std::nullopt, given);
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(result->as_str(), expected);
  }
  // The working directory belongs to the whole process, so it is restored before the ASSERT, which
  // would leave the test on failure.
  const fs::path before = fs::current_path();
  fs::current_path(root / "proj");
  auto relative = path_to_file_iri(std::nullopt, fs::path("../my lib"));
  fs::current_path(before);
  ASSERT_TRUE(relative) << relative.error().message();
  EXPECT_EQ(relative->as_str(), expected);
}

TEST(PathToFileIri, MissingPathFailsWithTheCanonicalizeError) {
  TempDir dir;
  const fs::path missing = dir.path() / "gone";
  auto result = path_to_file_iri(std::nullopt, missing);
  ASSERT_FALSE(result);
  const auto* failed = result.error().get_if<FileIriError::Canonicalize>();
  ASSERT_NE(failed, nullptr);
  EXPECT_TRUE(failed->io.io().is_not_found());
  // The message names the path as given.
  EXPECT_EQ(result.error().message(), "failed to canonicalize path\n  `" + missing.native() +
                                          "`:\n  No such file or directory (os error 2)");
}

TEST(PathToFileIri, NeitherIriNorPathIsAnInternalError) {
  EXPECT_THROW((void)path_to_file_iri(std::nullopt, std::nullopt), InternalError);
}

}  // namespace
}  // namespace kestro::file_iri_test
