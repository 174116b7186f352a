/*
 * Exercises `LocalSrcProject` on directories written to disk: its record getters, the reading of
 * single source files, its two checksums and the source entry built from them. The getters and the
 * canonical checksum answer with an empty optional when a record is absent, whereas `checksum_hex`
 * and `sources` need both records and fail without them, unless a checksum was supplied
 * beforehand. `sources` joins the checksum to a path, either the nominal one or one worked out
 * from the given context.
 */
#include "kestro/project/local_src.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "kestro/model/records.hpp"
#include "kestro/project/checksum.hpp"
#include "support/records.hpp"
#include "test_support.hpp"

namespace kestro::project::local_src_test {

using model::InterchangeProjectInfoRaw;
using model::InterchangeProjectMetadataRaw;

namespace {

constexpr const char* kInfo = R"({"name":"A","publisher":"acme","version":"1.2.0","usage":[]})";
// The metadata lists one file, `a.sysml`. Checksums read that file, so a test that uses this
// record decides their outcome by writing the file, leaving it out or putting a directory there.
constexpr const char* kMeta =
    R"({"index":{"A":"a.sysml"},"created":"2025-01-01T00:00:00Z",)"
    R"("checksum":{"a.sysml":{"value":"0000000000000000000000000000000000000000000000000000000000000000","algorithm":"NONE"}}})";

// Collects a whole source through a 3-byte buffer, so that even "package P;" with its 10 bytes
// takes several reads. A zero count marks the end. A failed read also ends the loop and returns
// the text so far, which the caller's comparison then shows as too short.
std::string read_all(SourceReader& reader) {
  std::string out;
  char buf[3];
  while (auto n = reader.read(buf)) {
    if (*n == 0) break;
    out.append(buf, *n);
  }
  return out;
}

TEST(LocalSrcProject, EmptyDirectory) {
  TempDir dir;
  LocalSrcProject project{dir.path()};
  auto records = project.get_project();
  ASSERT_TRUE(records);
  EXPECT_FALSE(records->first);
  EXPECT_FALSE(records->second);
  // `value()` opens the result and yields the optional inside, so this checks for an absent
  // version and not for a failed read.
  EXPECT_FALSE(project.version().value());
  EXPECT_FALSE(*project.usage());
  EXPECT_FALSE(project.checksum_canonical_hex().value());
  EXPECT_FALSE(project.is_known_unusable());
  const char* missing = "project is missing `.project.json` and/or `.meta.json` files";
  EXPECT_EQ(project.checksum_hex().error().message(), missing);
  auto sources = project.sources(ProjectContext{dir.path(), std::nullopt});
  ASSERT_FALSE(sources);
  EXPECT_TRUE(sources.error().holds<LocalSrcError::MissingInfoMeta>());
  EXPECT_EQ(sources.error().message(), missing);
}

TEST(LocalSrcProject, InfoOnly) {
  TempDir dir;
  write_text(dir.path() / ".project.json", kInfo);
  LocalSrcProject project{dir.path()};
  EXPECT_EQ(project.get_info()->value().name, "A");
  EXPECT_FALSE(*project.get_meta());
  EXPECT_EQ(project.version().value(), "1.2.0");
  // A usage list that is present but empty differs from no list at all, which is what the empty
  // directory gives.
  ASSERT_TRUE(project.usage()->has_value());
  EXPECT_TRUE(project.usage()->value().empty());
  EXPECT_FALSE(project.checksum_canonical_hex().value());
}

TEST(LocalSrcProject, Expectations) {
  TempDir dir;
  write_text(dir.path() / ".project.json", R"({"name":"A","version":"1.0.0"})");
  LocalSrcProject project{dir.path(), std::nullopt, std::nullopt, "A", std::optional<std::string>("acme")};
  EXPECT_EQ(project.version().error().message(), "project publisher `<none>` does not match expected `acme`");
  // Resetting the outer optional drops the publisher check altogether. Otherwise the publisher
  // mismatch would remain and could be reported in place of the name.
  project.expected_publisher.reset();
  project.expected_name = "B";
  EXPECT_EQ(project.checksum_canonical_hex().error().message(), "project name `A` does not match expected `B`");
}

TEST(LocalSrcProject, ReadSource) {
  TempDir dir;
  write_text(dir.path() / "a/b.sysml", "package P;");
  LocalSrcProject project{dir.path()};
  // The doubled slash is accepted and leads to the same file as `a/b.sysml`.
  auto reader = project.read_source("a//b.sysml");
  ASSERT_TRUE(reader);
  EXPECT_EQ(read_all(**reader), "package P;");

  // The first two paths are refused for their form with a `Path` error, the other two fail as
  // `Io`. The explicit length 11 counts the 9 characters of `a/b.sysml`, the NUL and the `x`;
  // without it the string would end at the NUL and name the existing file.
  struct Case {
    std::string path;
    HoldsCheck<LocalSrcError> variant;
    std::string text;
  } cases[] = {
      {"../x", holds<LocalSrcError::Path>, "path `../x` is unsafe: path attempts to escape original path"},
      {"/etc/passwd", holds<LocalSrcError::Path>, "path `/etc/passwd` is absolute"},
      {"a/c.sysml", holds<LocalSrcError::Io>,
       "failed to open file\n  `" + (dir.path() / "a/c.sysml").string() + "`:\n  No such file or directory (os error 2)"},
      // Not a/b.sysml, which the name would be cut to at the NUL.
      {std::string("a/b.sysml\0x", 11), holds<LocalSrcError::Io>,
       "failed to open file\n  `" + (dir.path() / std::string("a/b.sysml\0x", 11)).string() +
           "`:\n  file name contained an unexpected NUL byte"},
  };
  for (const auto& c : cases) {
    auto r = project.read_source(c.path);
    ASSERT_FALSE(r) << c.path;
    EXPECT_TRUE(c.variant(r.error())) << r.error().debug();
    EXPECT_EQ(r.error().message(), c.text);
  }
}

TEST(LocalSrcProject, Sources) {
  TempDir dir;
  auto root = dir.path() / "ws/p";
  testing::write_project(root, kInfo, kMeta);
  write_text(root / "a.sysml", "package A;");
  LocalSrcProject project{root};

  auto checksum = project.checksum_hex();
  ASSERT_TRUE(checksum) << checksum.error().message();
  EXPECT_EQ(checksum->kind, EnvProjectChecksum::Kind::Src);
  // With both records and the listed file in place, the two checksums carry the same digest, 64
  // lower-case hex digits or 32 bytes.
  EXPECT_EQ(checksum->hex, *project.checksum_canonical_hex().value());
  EXPECT_EQ(checksum->hex.size(), 64u);
  EXPECT_EQ(checksum->hex.find_first_not_of("0123456789abcdef"), std::string::npos);

  // The context's first directory wins over its second: in the first case `ws` gives "p", where
  // the project root would have given ".". From `other/q` the path climbs two levels and descends
  // again, giving "../../ws/p". A nominal path is used as it stands and needs no context.
  struct Case {
    std::optional<std::string> nominal;
    ProjectContext context;
    std::string src_path;
  } cases[] = {
      {std::nullopt, {dir.path() / "ws", root}, "p"},
      {std::nullopt, {std::nullopt, root}, "."},
      {std::nullopt, {std::nullopt, dir.path() / "other/q"}, "../../ws/p"},
      {"../lib/p", {}, "../lib/p"},
  };
  for (const auto& c : cases) {
    project.nominal_path = c.nominal;
    auto sources = project.sources(c.context);
    ASSERT_TRUE(sources) << sources.error().message();
    ASSERT_EQ(sources->size(), 1u);
    EXPECT_EQ(std::get<LocalSrcSource>((*sources)[0]), (LocalSrcSource{c.src_path, checksum->hex}));
  }

  // The last case left "../lib/p" in place, which would answer without a context and hide the
  // failures checked next.
  project.nominal_path.reset();
  // With neither a nominal path nor a directory to start from, the call itself is wrong, so this
  // is thrown and not returned as an error value.
  EXPECT_THROW((void)project.sources(ProjectContext{}), InternalError);
  // A relative root, or a root spelt with `..`, has no relative path to the
  // project: an error value the caller can report.
  for (std::filesystem::path base : {std::filesystem::path("ws"), dir.path() / "ws/../ws"}) {
    auto relative = project.sources(ProjectContext{std::nullopt, base});
    ASSERT_FALSE(relative) << base;
    EXPECT_TRUE(relative.error().holds<LocalSrcError::ImpossibleRelativePath>()) << base;
  }
}

// The third field is a checksum known beforehand. It is passed on unchanged, as the short "ab12"
// shows, and with the nominal path given no part of the answer has to come from disk.
TEST(LocalSrcProject, KnownChecksumReadsNothing) {
  TempDir dir;
  // Neither record exists, and the directory itself cannot be searched.
  LocalSrcProject project{dir.path() / "missing", "lib/p", "ab12"};
  auto sources = project.sources(ProjectContext{});
  ASSERT_TRUE(sources) << sources.error().message();
  EXPECT_EQ(std::get<LocalSrcSource>((*sources)[0]), (LocalSrcSource{"lib/p", "ab12"}));
}

TEST(LocalSrcProject, ListedFileUnreadable) {
  TempDir dir;
  testing::write_project(dir.path(), kInfo, kMeta);
  LocalSrcProject project{dir.path()};
  // Missing: the open fails, which is the project's own error.
  auto missing = project.checksum_hex();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "failed to open file\n  `" + (dir.path() / "a.sysml").string() +
                                           "`:\n  No such file or directory (os error 2)");
  // A directory opens but cannot be read: the read failure becomes ReadFile.
  std::filesystem::create_directory(dir.path() / "a.sysml");
  auto canonical = project.checksum_canonical_hex();
  ASSERT_FALSE(canonical);
  EXPECT_EQ(canonical.error().message(), "failed to read from file\n  `a.sysml`:\n  Is a directory (os error 21)");
  // The list holds copies of the errors, so they outlive the temporary results. The empty context
  // would make `sources` throw once it needed a path; getting the read error instead shows that
  // the checksum is worked out first.
  for (const auto& r : {project.checksum_hex().error(), project.sources(ProjectContext{}).error()}) {
    EXPECT_TRUE(r.holds<LocalSrcError::Io>());
    EXPECT_EQ(r.message(), "failed to read file\n  `a.sysml`:\n  Is a directory (os error 21)");
  }
}

// The canonical checksum reads each record file itself, once, through none
// of the record getters (`get_info` and `get_meta` read both files each),
// and gives what the generic reading through them gives, failures included.
TEST(LocalSrcProject, CanonicalChecksumReadsTheRecordsOnce) {
  // Counts calls to the record getters by overriding them and passing each on to the base. The
  // counter is mutable because the getters are const.
  struct Counting : LocalSrcProject {
    using LocalSrcProject::LocalSrcProject;
    Result<ProjectRecords> get_project() const override {
      ++reads;
      return LocalSrcProject::get_project();
    }
    Result<std::optional<InterchangeProjectInfoRaw>> get_info() const override {
      ++reads;
      return LocalSrcProject::get_info();
    }
    Result<std::optional<InterchangeProjectMetadataRaw>> get_meta() const override {
      ++reads;
      return LocalSrcProject::get_meta();
    }
    mutable int reads = 0;
  };
  // A null pointer means that the record is not written. The cases cover both records, each one
  // alone, broken JSON, and metadata without some of the fields in `kMeta`.
  struct Case {
    const char* info;
    const char* meta;
  } cases[] = {
      {kInfo, kMeta},
      {kInfo, nullptr},
      {nullptr, kMeta},
      {"{", kMeta},
      {kInfo, R"({"index":{}})"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    if (c.info) write_text(dir.path() / ".project.json", c.info);
    if (c.meta) write_text(dir.path() / ".meta.json", c.meta);
    // The listed file exists in every case, so a failure can come only from the records.
    write_text(dir.path() / "a.sysml", "part a;");
    Counting project{dir.path()};
    auto once = project.checksum_canonical_hex();
    // This has to be checked before the generic reading, which goes through the getters and raises
    // the count.
    EXPECT_EQ(project.reads, 0);
    auto generic = canonical_checksum_hex(project);
    ASSERT_EQ(once.has_value(), generic.has_value());
    if (once) {
      EXPECT_EQ(*once, *generic);
    } else {
      EXPECT_EQ(once.error().message(), generic.error().message());
    }
  }
}

}  // namespace
}  // namespace kestro::project::local_src_test
