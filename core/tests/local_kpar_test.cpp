// KPAR projects on the local file system against archives written by
// Python's zipfile module.
#include <functional>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "kestro/project/local_kpar.hpp"
#include "kestro/utils/fs.hpp"
#include "kestro/utils/sha256.hpp"
#include "support/records.hpp"
#include "test_support.hpp"
#include "zip_fixture.hpp"

namespace kestro::project::local_kpar_test {
namespace {

using testing::info_json;
using testing::kMeta;

// A zero-length file must give the same error from every operation tried here, and the error must
// come before anything is created under the temporary directory.
TEST(LocalKpar, EmptyArchiveFailsEveryOperationWithoutTempDir) {
  TempDir dir;
  ScopedTmpdir tmp;
  auto path = dir.path() / "empty.kpar";
  write_text(path, "");
  // The second argument is the nominal path. It lets sources({}) get as far as the archive;
  // without it and without a base directory that call throws, as ChecksumAndSources shows.
  LocalKparProject project(path, "empty.kpar", ArchiveRootDetect{});
  const std::string expected = "kpar at `" + path.string() + "` is an empty file";
  // Generic because the results hold different value types and share only the error. ASSERT_FALSE
  // returns from the lambda alone, so one failing operation does not stop the checks after it.
  auto check = [&](const auto& result) {
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().template holds<LocalKparError::EmptyKpar>());
    EXPECT_EQ(result.error().message(), expected);
  };
  check(project.get_project());
  check(project.read_source("a.sysml"));
  check(project.sources({}));
  check(project.get_info());
  check(project.get_meta());
  check(project.checksum_hex());
  EXPECT_EQ(tmp.entries(), 0u);

  // A failed opening is not remembered: the next operation opens afresh.
  make_zip(path, {{".project.json", info_json("P")}});
  EXPECT_TRUE(project.get_info());
  // One directory in total: the failed attempts left none behind and the successful opening made a
  // single one.
  EXPECT_EQ(tmp.directories(), 1u);
}

// Pins which expectation is tested first, how an unset one is treated and the exact text of each
// mismatch, since the first failing check decides the message.
TEST(LocalKpar, Verification) {
  TempDir dir;
  auto path = dir.path() / "p.kpar";
  make_zip(path, {{".project.json", info_json("P", "Pub")}, {".meta.json", kMeta}});
  auto bytes = read_file(path).value();
  const std::string digest = sha256_hex(bytes);
  // The same digest value in other letters. It must be refused, because digests are compared as
  // text.
  std::string upper = digest;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::uint64_t size = bytes.size();
  const std::string where = path.string();

  struct Case {
    const char* name;
    std::optional<ExpectedArchive> archive;
    std::optional<std::string> expected_name;
    // Consulted only when a name is expected too. In that case nullopt is itself an expectation,
    // that the record has no publisher, so a record with `Pub` fails against it.
    std::optional<std::string> expected_publisher;
    std::string error;  // empty: opens
  };
  // To show order, the second row has both a wrong size and a wrong digest and expects the size
  // message. The digest row therefore has to give the right size, or it would never reach the
  // digest check.
  const Case cases[] = {
      {"all expectations met", ExpectedArchive{digest, size}, "P", "Pub", ""},
      {"size checked before digest", ExpectedArchive{std::string(64, '0'), size + 1}, {}, {},
       fmt::format("kpar at `{}` has size {} bytes but the expected size was {} bytes", where, size, size + 1)},
      {"digest compared case-sensitively", ExpectedArchive{upper, size}, {}, {},
       fmt::format("kpar at `{}` has sha256 `{}` but the expected digest was `{}`", where, digest, upper)},
      {"no expected name: record not checked", {}, {}, "Other", ""},
      {"absent expected publisher", {}, "P", {}, "project publisher `Pub` does not match expected `<none>`"},
      {"other publisher", {}, "P", "Q", "project publisher `Pub` does not match expected `Q`"},
      {"other name", {}, "Q", "Pub", "project name `P` does not match expected `Q`"},
  };
  for (const auto& c : cases) {
    // A new project for each case, so that no opened archive or earlier result carries over to the
    // next set of expectations.
    LocalKparProject project(path);
    project.expected_archive = c.archive;
    project.expected_name = c.expected_name;
    project.expected_publisher = c.expected_publisher;
    auto opened = project.open_archive();
    if (c.error.empty()) {
      // The streamed text is evaluated only when the expectation fails, so error() is not called
      // on a successful result.
      EXPECT_TRUE(opened) << c.name << ": " << opened.error().message();
    } else {
      ASSERT_FALSE(opened) << c.name;
      EXPECT_EQ(opened.error().message(), c.error) << c.name;
    }
  }

  auto bare = dir.path() / "bare.kpar";
  make_zip(bare, {{"src/a.sysml", "x"}});
  LocalKparProject no_info(bare);
  // The name can only be checked against a project record, so an archive without one fails with
  // its own message and not as a name mismatch.
  no_info.expected_name = "P";
  auto missing = no_info.get_project();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "project is missing project information file `.project.json`");

  // A detecting project checks the archive's size and digest before it
  // looks inside: an archive not as expected is reported as such, not as
  // one without a project record.
  const auto bare_bytes = read_file(bare).value();
  const std::string bare_digest = sha256_hex(bare_bytes);
  struct Expected {
    ExpectedArchive archive;
    std::string error;
  };
  // The second entry pairs the right size with the digest of p.kpar, a well-formed digest of
  // another archive, so only the digest check can fail.
  const Expected expectations[] = {
      {{bare_digest, bare_bytes.size() + 1},
       fmt::format("kpar at `{}` has size {} bytes but the expected size was {} bytes", bare.string(),
                   bare_bytes.size(), bare_bytes.size() + 1)},
      {{digest, bare_bytes.size()}, fmt::format("kpar at `{}` has sha256 `{}` but the expected digest was `{}`",
                                                bare.string(), bare_digest, digest)},
  };
  for (const auto& e : expectations) {
    LocalKparProject detecting(bare, "bare.kpar", ArchiveRootDetect{});
    detecting.expected_archive = e.archive;
    auto opened = detecting.open_archive();
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().message(), e.error);
  }
}

// Each case reads one path through a given kind of root. A detected root is the directory holding
// `.project.json`, and read paths are joined to it: with `repo-1/.project.json`, reading
// `src/a.sysml` looks up `repo-1/src/a.sysml`.
TEST(LocalKpar, RootDetectionAndEntryLookup) {
  TempDir dir;
  struct Case {
    const char* name;
    std::vector<ZipFixtureEntry> entries;
    ArchiveRoot root;
    std::string read;
    std::string expected;  // the file's bytes, or the error text
    bool fails = false;
  };
  // Entry order matters in two cases. In "top level" a source precedes the record, so the root
  // cannot be taken from the first entry. In "unsafe names skipped" the `../` record comes first
  // and must be passed over in favour of `d`. The "missing entry" message shows the joined name,
  // not the path asked for.
  const std::vector<Case> cases = {
      {"one-directory prefix", {{"repo-1/.project.json", info_json("P")}, {"repo-1/src/a.sysml", "A", true}},
       ArchiveRootDetect{}, "src/a.sysml", "A"},
      {"top level", {{"src/a.sysml", "top"}, {".project.json", info_json("P")}}, ArchiveRootDetect{}, "src/a.sysml",
       "top"},
      {"unsafe names skipped", {{"../.project.json", "{}"}, {"d/.project.json", info_json("P")}, {"d/x", "dx"}},
       ArchiveRootDetect{}, "x", "dx"},
      {"named root", {{"r/x", "rx"}, {"x", "top"}}, std::string("r"), "x", "rx"},
      {"no root", {{"r/x", "rx"}}, ArchiveRootTopLevel{}, "r/x", "rx"},
      {"no project record", {{"src/a.sysml", "A"}}, ArchiveRootDetect{}, "src/a.sysml",
       "path `.project.json` not found", true},
      {"missing entry", {{"repo-1/.project.json", info_json("P")}}, ArchiveRootDetect{}, "src/b.sysml",
       "failed to retrieve file from zip archive: repo-1/src/b.sysml", true},
  };
  int i = 0;
  for (const auto& c : cases) {
    auto path = dir.path() / ("a" + std::to_string(i++) + ".kpar");
    make_zip(path, c.entries);
    LocalKparProject project(path, {}, c.root);
    auto reader = project.read_source(c.read);
    if (c.fails) {
      ASSERT_FALSE(reader) << c.name;
      EXPECT_EQ(reader.error().message(), c.expected) << c.name;
    } else {
      ASSERT_TRUE(reader) << c.name << ": " << reader.error().message();
      // The first dereference unwraps the result and the second reaches the reader it holds.
      EXPECT_EQ(read_to_end(**reader), c.expected) << c.name;
    }
  }
}

TEST(LocalKpar, ChecksumAndSources) {
  TempDir dir;
  // The archive sits in a sibling of `ws`, so its path relative to that base has to climb: from
  // `ws` to `k/p.kpar` is `../k/p.kpar`.
  auto path = dir.path() / "k" / "p.kpar";
  std::filesystem::create_directories(path.parent_path());
  make_zip(path, {{".project.json", info_json("P")}, {".meta.json", kMeta}});
  const std::string digest = sha256_hex(read_file(path).value());
  const auto size = std::filesystem::file_size(path);

  LocalKparProject project(path);
  auto checksum = project.checksum_hex();
  ASSERT_TRUE(checksum);
  EXPECT_EQ(*checksum, EnvProjectChecksum::kpar(digest));
  EXPECT_EQ(kpar_file_sha256(path).value(), digest);
  EXPECT_EQ(kpar_file_size(path).value(), size);

  auto relative = project.sources({dir.path() / "ws", std::nullopt});
  ASSERT_TRUE(relative);
  EXPECT_EQ(*relative, (std::vector<Source>{LocalKparSource{"../k/p.kpar", size, digest}}));
  // A nominal path is reported as given and needs no base, so the empty context is enough here and
  // yields the same source as the computed path.
  LocalKparProject nominal(path, "../k/p.kpar");
  EXPECT_EQ(nominal.sources({}).value(), *relative);
  // With neither a nominal path nor a base there is no path to report. This is a caller's mistake,
  // so it is thrown and not returned as an error.
  EXPECT_THROW((void)project.sources({}), InternalError);

  auto missing = kpar_file_sha256(dir.path() / "none.kpar");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().holds<LocalKparError::Io>());
  EXPECT_FALSE(kpar_file_size(dir.path() / "none.kpar"));
}

// The metadata is JSON cut off after a key. get_info needs only the project record and succeeds,
// while get_meta and get_project both need the metadata and fail.
TEST(LocalKpar, InvalidMetadataFailsOnlyItsReaders) {
  TempDir dir;
  auto path = dir.path() / "p.kpar";
  make_zip(path, {{".project.json", info_json("P")}, {".meta.json", "{\"index\":"}});
  LocalKparProject project(path);
  auto info = project.get_info();
  ASSERT_TRUE(info) << info.error().message();
  EXPECT_EQ((*info)->name, "P");
  // The braced list holds its own copies of the errors, so they outlive the temporary results they
  // were taken from.
  for (auto err : {project.get_meta().error(), project.get_project().error()}) {
    EXPECT_TRUE(err.holds<LocalKparError::Deserialize>());
    EXPECT_NE(err.message().find("failed to deserialize `.meta.json`"), std::string::npos);
  }
}

TEST(LocalKpar, ExtractsEachPathOnce) {
  TempDir dir;
  auto path = dir.path() / "p.kpar";
  make_zip(path, {{"a", "first"}});
  LocalKparProject project(path);
  EXPECT_EQ(read_to_end(**project.read_source("a")), "first");
  // The archive changes under the project: the extracted file is served.
  make_zip(path, {{"a", "second"}, {"b", "b"}});
  EXPECT_EQ(read_to_end(**project.read_source("a")), "first");
  // `b` exists only in the rewritten archive, so a path not yet extracted is looked up in the file
  // as it is now, even though `a` is still served from the earlier extraction.
  EXPECT_EQ(read_to_end(**project.read_source("b")), "b");
  // Another text for the same file is another cache entry and another lookup.
  auto doubled = project.read_source("./a");
  // Entry names are matched as written: `./a` is not reduced to `a`, neither for the cache nor for
  // the archive lookup.
  ASSERT_FALSE(doubled);
  EXPECT_EQ(doubled.error().message(), "failed to retrieve file from zip archive: ./a");
}

TEST(LocalKpar, FailedExtractionIsNeverServed) {
  TempDir dir;
  auto path = dir.path() / "p.kpar";
  // 1 MiB, sixteen times the 64 KiB file size limit set below, so the write is sure to stop
  // partway.
  std::string big(1 << 20, 'x');
  make_zip(path, {{"big", big, true}});
  LocalKparProject project(path);
  ASSERT_TRUE(project.checksum_hex());
  auto cut = with_file_size_limit(64 * 1024, [&] { return project.read_source("big"); });
  ASSERT_FALSE(cut);
  EXPECT_TRUE(cut.error().holds<LocalKparError::Io>());
  // Only the start is compared, as the text after the newline gives the cause and may differ
  // between systems.
  EXPECT_TRUE(cut.error().message().starts_with("failed to write file\n")) << cut.error().message();
  // The same project retries without the limit. Had the partial file been taken for a finished
  // extraction, this read would return at most 65536 bytes instead of the full 1048576.
  auto whole = project.read_source("big");
  ASSERT_TRUE(whole) << whole.error().message();
  EXPECT_EQ(read_to_end(**whole), big);
}

// Archives whose directory is altered to overlap or to declare huge sizes must be refused as a
// whole, before any entry is written out.
TEST(LocalKpar, BombsAreRefusedBeforeExtraction) {
  TempDir dir;
  ScopedTmpdir tmp;
  auto path = dir.path() / "bomb.kpar";
  const std::string info = info_json("P");
  auto make = [&] {
    // The order fixes the indexes used by the patches: 0 is the project record, 1 is `a.sysml`, 2
    // is `b.sysml` and so on up to 5.
    make_zip(path, {{".project.json", info}, {"a.sysml", "package A;"}, {"b.sysml", "package B;"},
                    {"c.sysml", "package C;"}, {"d.sysml", "package D;"}, {"e.sysml", "package E;"}});
  };
  const std::string where = "failed to parse zip archive `" + path.string() + "`: ";
  struct Case {
    const char* what;
    // Edits the central directory in place. In the first case, offset 42 is where a central record
    // keeps the position of its local header. The first entry takes 30 bytes of fixed header, 13
    // of name (`.project.json`) and its content, so the sum is where `a.sysml` starts, and
    // `b.sysml` is made to point there.
    std::function<void()> patch;
    std::string message;
  } cases[] = {
      {"two entries share their data",
       [&] { patch_central_field(path, 2, 42, static_cast<std::uint32_t>(30 + 13 + info.size())); },
       where + "invalid zip archive: entries `a.sysml` and `b.sysml` overlap"},
      {"declared sizes past the bound",
       [&] {
         // Offset 24 is the uncompressed size. Each value stays just below 0xFFFFFFFF, which ZIP
         // reserves to mark a 64-bit size. Four of them make 17179869120, 64 short of the limit;
         // the fifth brings the sum to 21474836400, past it whatever the record adds.
         for (std::size_t i = 1; i <= 5; ++i) patch_central_field(path, i, 24, 0xFFFFFFF0u);
       },
       where + "unsupported zip archive: entries declare " + std::to_string(info.size() + 5 * 0xFFFFFFF0ull) +
           " bytes in all, more than the limit of 17179869184 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Rebuilt for every case, since a patch stays in the file and would otherwise add to the next
    // one.
    make();
    c.patch();
    // The refusal must be the same whether the root is detected or given, so neither way of
    // opening gets round the check.
    for (auto root : {ArchiveRoot{ArchiveRootDetect{}}, ArchiveRoot{std::string()}}) {
      LocalKparProject project(path, "bomb.kpar", root);
      auto read = project.read_source("a.sysml");
      ASSERT_FALSE(read);
      EXPECT_TRUE(read.error().holds<LocalKparError::Zip>());
      EXPECT_EQ(read.error().message(), c.message);
      // The project record itself is not patched, yet reading it fails with the same message: the
      // refusal covers the whole archive, and a second operation on the same project does not get
      // past it.
      auto info_read = project.get_info();
      ASSERT_FALSE(info_read);
      EXPECT_EQ(info_read.error().message(), c.message);
    }
    // Nothing was extracted: at most the empty directory of the opened archive.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(::getenv("TMPDIR")))
      EXPECT_TRUE(entry.is_directory()) << entry.path();
  }
}

// One wrapper type stands for both kinds of local project. Some errors surface as alternatives of
// the wrapper's own error type, others stay wrapped under the kind of project they came from.
TEST(LocalPath, DispatchesAndConvertsErrors) {
  TempDir dir;
  write_text(dir.path() / "src" / ".project.json", "{");
  LocalPathProject src(LocalSrcProject(dir.path() / "src", "src"));
  auto records = src.get_project();
  ASSERT_FALSE(records);
  // The truncated record is reported as the common Deserialize alternative, while the failure of
  // sources below keeps its LocalSrc wrapping.
  EXPECT_TRUE(records.error().holds<LocalPathProjectError::Deserialize>());
  auto sources = src.sources({});
  ASSERT_FALSE(sources);
  EXPECT_TRUE(sources.error().holds<LocalPathProjectError::LocalSrc>());
  EXPECT_NE(src.src(), nullptr);

  write_text(dir.path() / "e.kpar", "");
  LocalPathProject kpar(LocalKparProject(dir.path() / "e.kpar", "e.kpar"));
  // src() doubles as the test for the kind held: null for an archive, non-null for a source
  // directory.
  EXPECT_EQ(kpar.src(), nullptr);
  for (auto err : {kpar.get_project().error(), kpar.sources({}).error(), kpar.checksum_hex().error()})
    EXPECT_TRUE(err.holds<LocalPathProjectError::EmptyKpar>());
}

}  // namespace
}  // namespace kestro::project::local_kpar_test
