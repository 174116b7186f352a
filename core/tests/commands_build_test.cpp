#include "kestro/commands/kpar/kpar_build.hpp"

#include <sys/stat.h>

#include <chrono>
#include <functional>

#include <gtest/gtest.h>

#include <functional>

#include <fmt/format.h>

#include "kestro/commands/project/include_files.hpp"
#include "kestro/model/records.hpp"
#include "kestro/utils/fs.hpp"
#include "kestro/utils/log.hpp"
#include "kestro/utils/log_targets.hpp"
#include "kestro/utils/sha256.hpp"
#include "kestro/utils/zip_reader.hpp"
#include "test_support.hpp"

namespace kestro::commands::commands_build_test {

using model::InterchangeProjectChecksumRaw;
using model::parse_project_meta;
using project::KparCompression;
using project::LocalKparProject;
using project::LocalSrcProject;

namespace {

TEST(IncludeOptionalFile, FoundMissingAndUnreadable) {
  TempDir dir;
  write_text(dir.path() / "README.md", "# Demo\n");
  std::filesystem::create_directories(dir.path() / "LICENSES");
  write_text(dir.path() / "LICENSES" / "MIT.txt", "\xff\xfe not text");
  log::ScopedCapture capture;

  auto readme = include_optional_file(dir.path(), "README.md", "readme");
  ASSERT_TRUE(readme) << readme.error().message();
  EXPECT_EQ(*readme, std::optional<std::string>("# Demo\n"));
  ASSERT_EQ(capture.records().size(), 1u);
  EXPECT_EQ(capture.records()[0].target, log::targets::kBuildCommand);
  EXPECT_NE(capture.records()[0].message.find("Including"), std::string::npos);
  EXPECT_TRUE(capture.records()[0].message.ends_with(
      "readme from `" + (dir.path() / "README.md").string() + "`"))
      << capture.records()[0].message;

  auto changelog = include_optional_file(dir.path(), "CHANGELOG.md", "changelog");
  ASSERT_TRUE(changelog);
  EXPECT_EQ(*changelog, std::nullopt);

  auto licence = include_optional_file(dir.path(), "LICENSES/MIT.txt", "license");
  ASSERT_FALSE(licence);
  EXPECT_TRUE(licence.error().holds<FsIoError::ReadFile>());
  EXPECT_EQ(licence.error().path(), dir.path() / "LICENSES" / "MIT.txt");
  EXPECT_EQ(capture.records().size(), 1u);  // neither the missing nor the failed file is announced
}

// A file reached through links is read only where they stay inside the
// project (a relative or an absolute link alike); one leading out is a
// read failure naming the file and where its link leads.
TEST(IncludeOptionalFile, LinksAreFollowedOnlyInsideTheProject) {
  TempDir dir;
  const auto root = dir.path() / "p";
  std::filesystem::create_directories(root / "docs");
  write_text(root / "docs" / "README.md", "# Inside\n");
  write_text(dir.path() / "secret.txt", "secret");
  const std::string secret = std::filesystem::canonical(dir.path() / "secret.txt").string();
  struct Case {
    const char* name;
    std::filesystem::path target;
    std::optional<std::string> text;  // none: refused
  } cases[] = {
      {"relative inside", "docs/README.md", "# Inside\n"},
      {"absolute inside", root / "docs" / "README.md", "# Inside\n"},
      {"relative out", "../secret.txt", std::nullopt},
      {"absolute out", dir.path() / "secret.txt", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(root / "README.md");
    std::filesystem::create_symlink(c.target, root / "README.md");
    auto readme = include_optional_file(root, "README.md", "readme");
    if (c.text) {
      ASSERT_TRUE(readme) << readme.error().message();
      EXPECT_EQ(*readme, c.text);
      continue;
    }
    ASSERT_FALSE(readme);
    EXPECT_TRUE(readme.error().holds<FsIoError::ReadFile>());
    EXPECT_EQ(readme.error().message(),
              fmt::format("failed to read file\n  `{}`:\n  a symbolic link leads outside the project directory, to `{}`",
                          (root / "README.md").string(), secret));
  }
}

time::Timestamp utc(int y, unsigned mo, unsigned d, unsigned h, unsigned mi, unsigned s) {
  return {time::days_since_epoch(y, mo, d) * time::kSecondsPerDay + h * 3600 + mi * 60 + s, 0};
}

// A project directory with its two records and source files.
class BuildTest : public ::testing::Test {
 protected:
  TempDir dir;
  std::filesystem::path root = dir.path() / "proj";
  std::filesystem::path out = dir.path() / "demo.kpar";

  void SetUp() override { std::filesystem::create_directories(root); }

  void write_project(std::string_view info_members, std::string_view meta_members) {
    write_text(root / ".project.json", fmt::format(R"({{"name": "demo", "version": "1.0.0"{}}})", info_members));
    write_text(root / ".meta.json", fmt::format(R"({{"created": "2025-01-01T00:00:00Z"{}}})", meta_members));
  }
  void write_source(const std::string& name, std::string_view text) {
    std::filesystem::create_directories((root / name).parent_path());
    write_text(root / name, text);
  }

  std::expected<LocalKparProject, KParBuildError> build(bool update_index = true, bool allow_path_usage = true,
                                                        std::optional<std::string> workspace_metamodel = {},
                                                        time::Timestamp now = utc(2026, 12, 11, 10, 0, 59)) {
    return build_kpar_archive(LocalSrcProject(root), out, KparCompression::Deflated, update_index, allow_path_usage,
                         workspace_metamodel, [now] { return now; });
  }
};

std::vector<std::string> entry_names(const zip::ZipArchive& archive) {
  std::vector<std::string> names;
  for (const auto& e : archive.entries()) names.push_back(e.name);
  return names;
}

// Every entry carries the moment the archive was started, seconds rounded
// down to even, and reads back through the reader with its CRC checked.
TEST_F(BuildTest, EntriesCarryTheStartTimeAndReadBack) {
  write_project(R"(, "license": "MIT")", R"(, "index": {"A": "src/a.sysml"})");
  write_source("src/a.sysml", "package A;");
  write_source("LICENSES/MIT.txt", "MIT licence");
  ::testing::internal::CaptureStderr();
  auto built = build();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "\rupdating file metadata (1/1)\n");
  ASSERT_TRUE(built) << render_error_chain(built.error());
  EXPECT_EQ(built->archive_path, out);

  auto archive = zip::ZipArchive::open(out);
  ASSERT_TRUE(archive) << archive.error().message();
  EXPECT_EQ(entry_names(*archive),
            (std::vector<std::string>{"src/a.sysml", "LICENSES/MIT.txt", ".project.json", ".meta.json"}));
  for (const auto& e : archive->entries()) {
    SCOPED_TRACE(e.name);
    EXPECT_EQ(e.dos_time, (10u << 11) | (0u << 5) | 29u);  // 10:00:58
    EXPECT_EQ(e.dos_date, ((2026u - 1980u) << 9) | (12u << 5) | 11u);
    EXPECT_EQ(e.unix_mode(), 0100644u);
    EXPECT_TRUE(archive->read_entry(e.name)) << e.name;
  }
  EXPECT_EQ(*archive->read_entry("LICENSES/MIT.txt"), "MIT licence");
  auto meta = parse_project_meta(*archive->read_entry(".meta.json"));
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->created, "2025-01-01T00:00:00Z");
  ASSERT_TRUE(meta->checksum);
  EXPECT_EQ(*meta->checksum->find("src/a.sysml"), (InterchangeProjectChecksumRaw{sha256_hex("package A;"), "SHA256"}));
}

// With the index kept, a symbol the index gives a file that no longer
// exports it fails the build; one the file exports beyond the index is
// only warned about, and the index stays as recorded.
TEST_F(BuildTest, KeptIndexIsCheckedAgainstTheFiles) {
  write_source("a.sysml", "package P; package R; package R;");
  const std::string warning =
      "index is missing symbol `R` found in file `a.sysml`;\nif this is not intentional, include the file again to "
      "update its\nexported symbols, or omit `--keep-index` to do so for all files";
  {
    write_project("", R"(, "index": {"P": "a.sysml"})");
    log::ScopedCapture capture;
    ::testing::internal::CaptureStderr();
    auto built = build(false);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "\rupdating file checksums (1/1)\n");
    ASSERT_TRUE(built) << render_error_chain(built.error());
    std::vector<std::string> warnings;
    for (const auto& r : capture.records())
      if (r.level == log::Level::Warn) warnings.push_back(r.message);
    EXPECT_EQ(warnings, std::vector<std::string>{warning});
    auto meta = parse_project_meta(*zip::ZipArchive::open(out)->read_entry(".meta.json"));
    ASSERT_TRUE(meta);
    EXPECT_EQ(meta->index.size(), 1u);
    EXPECT_EQ(*meta->index.find("P"), "a.sysml");
  }
  {
    std::filesystem::remove(out);
    write_project("", R"(, "index": {"P": "a.sysml", "Q": "a.sysml"})");
    ::testing::internal::CaptureStderr();
    auto built = build(false);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "\rupdating file checksums (1/1)\n");
    ASSERT_FALSE(built);
    EXPECT_TRUE(built.error().holds<KParBuildError::MissingIndexSymbol>());
    EXPECT_EQ(built.error().message(), "file `a.sysml` is missing symbol `Q` found in index");
    EXPECT_FALSE(std::filesystem::exists(out));
  }
}

// Enough files to be prepared on worker threads: they are still packed in
// the order the metadata names them, and the first failure in that order
// is the one reported, after progress up to that file.
TEST_F(BuildTest, ManyFilesKeepTheirOrderAndTheFirstFailure) {
  constexpr int kFiles = 300;
  std::string checksum;
  std::vector<std::string> expected;
  for (int i = 0; i < kFiles; ++i) {
    // Names that do not sort in packing order.
    std::string name = fmt::format("pkg{}/f{}.sysml", (i * 7) % 5, (i * 37) % kFiles);
    if (i % 3 == 0) write_source(name, fmt::format("package S{};", i));
    else write_source(name, std::string(static_cast<std::size_t>(i) * 40, ' ') + fmt::format("package S{};", i));
    checksum += fmt::format(R"({}"{}": {{"value": "", "algorithm": "NONE"}})", i == 0 ? "" : ", ", name);
    expected.push_back(std::move(name));
  }
  write_project("", fmt::format(R"(, "index": {{}}, "checksum": {{{}}})", checksum));
  ::testing::internal::CaptureStderr();
  auto built = build();
  const std::string progress = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(built) << render_error_chain(built.error());
  EXPECT_TRUE(progress.ends_with(fmt::format("\rupdating file metadata ({0}/{0})\n", kFiles)));

  auto archive = zip::ZipArchive::open(out);
  ASSERT_TRUE(archive);
  auto names = entry_names(*archive);
  ASSERT_EQ(names.size(), expected.size() + 2);
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), names.begin()));
  auto meta = parse_project_meta(*archive->read_entry(".meta.json"));
  ASSERT_TRUE(meta);
  ASSERT_EQ(meta->index.size(), static_cast<std::size_t>(kFiles));
  for (int i = 0; i < kFiles; ++i) {
    EXPECT_EQ(meta->index.entries()[i].first, fmt::format("S{}", i));
    EXPECT_EQ(meta->checksum->entries()[i].first, expected[i]);
    EXPECT_EQ(*archive->read_entry(expected[i]), read_bytes(root / expected[i]));
  }

  // Two broken files: the earlier one is reported, and the archive of the
  // good build is gone with the failed one.
  write_text(root / expected[250], "package {");
  std::filesystem::remove(root / expected[120]);
  ::testing::internal::CaptureStderr();
  built = build();
  const std::string failed_progress = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(built);
  EXPECT_TRUE(built.error().holds<KParBuildError::ProjectRead>()) << built.error().message();
  EXPECT_NE(built.error().message().find(expected[120]), std::string::npos) << built.error().message();
  // The progress line is ended, so what reports the failure starts a line.
  EXPECT_TRUE(failed_progress.ends_with(fmt::format("\rupdating file metadata (121/{})\n", kFiles)));
  EXPECT_FALSE(std::filesystem::exists(out));
}

// A build that fails, at whichever step, leaves no archive at its path,
// also when a good build put one there before: the old archive would no
// longer match the project. A good build writes beside the path and renames
// into place: a second name of the earlier archive keeps the old bytes, and
// nothing else is left in the directory.
TEST_F(BuildTest, FailedBuildAfterAGoodOneLeavesNoArchive) {
  struct Case {
    std::string name;
    std::function<void()> break_it;
    bool allow_path_usage;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"path usage refused", [this] {
         write_project(R"(, "usage": [{"dir": "../lib", "publisher": "p", "name": "n"}])", R"(, "index": {})");
       }, false, "project includes a path usage `../lib`,"},
      {"unknown usage", [this] {
         write_project(R"(, "usage": [{"kind": 1}])", R"(, "index": {})");
       }, true, "project's `.project.json` is invalid"},
      {"source file gone", [this] { std::filesystem::remove(root / "a.sysml"); }, true,
       "failed to open file"},
      {"source not SysML", [this] {
         write_source("a.md", "# A");
         write_project("", R"(, "index": {"A": "a.md"})");
       }, true, "unknown file format of `a.md`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_project("", R"(, "index": {"A": "a.sysml"})");
    write_source("a.sysml", "package A;");
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(build());
    const std::string good = read_bytes(out);
    const auto second_name = dir.path() / "second-name.kpar";
    std::filesystem::remove(second_name);
    std::filesystem::create_hard_link(out, second_name);
    write_source("a.sysml", "package A; package B;");
    ASSERT_TRUE(build());
    EXPECT_EQ(read_bytes(second_name), good);
    EXPECT_NE(read_bytes(out), good);
    std::filesystem::remove(second_name);

    c.break_it();
    auto built = build(true, c.allow_path_usage);
    ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(built);
    EXPECT_NE(render_error_chain(built.error()).find(c.message), std::string::npos) << render_error_chain(built.error());
    EXPECT_FALSE(std::filesystem::exists(out));
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) left.push_back(entry.path().filename());
    EXPECT_EQ(left, std::vector<std::string>{"proj"});
  }
}

// What stands at the path and cannot be removed as a file is only logged.
TEST_F(BuildTest, ArchivePathThatCannotBeRemovedIsLogged) {
  write_project("", R"(, "index": {})");
  std::filesystem::create_directories(out / "inside");
  log::ScopedCapture capture;
  ::testing::internal::CaptureStderr();
  auto built = build();
  ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(built);
  EXPECT_TRUE(built.error().holds<KParBuildError::Io>()) << built.error().message();
  EXPECT_TRUE(std::filesystem::is_directory(out / "inside"));
  std::vector<std::string> cleanup;
  for (const auto& r : capture.records())
    if (r.level == log::Level::Debug && r.target == log::targets::kBuildCommand) cleanup.push_back(r.message);
  EXPECT_EQ(cleanup, std::vector<std::string>{fmt::format(
                         "cleanup: failed to remove archive file `{0}`: failed to remove file\n  `{0}`:\n  Is a "
                         "directory (os error 21)",
                         out.string())});
}

TEST_F(BuildTest, WorkspaceMetamodelFillsOrConflicts) {
  const std::string sysml = "https://www.omg.org/spec/SysML/20250201";
  const std::string kerml = "https://www.omg.org/spec/KerML/20250201";
  write_project("", R"(, "index": {})");
  ASSERT_TRUE(build(true, true, sysml));
  auto meta = parse_project_meta(*zip::ZipArchive::open(out)->read_entry(".meta.json"));
  EXPECT_EQ(meta->metamodel, sysml);

  write_project("", fmt::format(R"(, "index": {{}}, "metamodel": "{}")", kerml));
  ASSERT_TRUE(build(true, true, kerml));
  auto conflict = build(true, true, sysml);
  ASSERT_FALSE(conflict);
  EXPECT_FALSE(std::filesystem::exists(out));
  EXPECT_EQ(conflict.error().message(),
            fmt::format("workspace sets metamodel `{}`, but project `{}` sets a different metamodel `{}` in "
                        "`.meta.json`;\nremove the metamodel from the project's `.meta.json` or from `.workspace.json`",
                        sysml, out.string(), kerml));
}

TEST_F(BuildTest, UsagesRefusedBeforeTheArchiveIsStarted) {
  struct Case {
    std::string usages;
    bool allow_path_usage;
    std::string message;
  };
  const std::vector<Case> cases = {
      {R"([{"resource": "urn:x"}, {"dir": "../lib", "publisher": "p", "name": "n"}, {"resource": "file:///y"}])",
       false,
       "project includes a path usage `../lib`,\nwhich is unlikely to be available on other computers at the same "
       "path"},
      {R"([{"resource": "File:///y"}])", false,
       "project includes a path usage `File:///y`,\nwhich is unlikely to be available on other computers at the "
       "same path"},
      {R"([{"dir": "../lib", "publisher": "p", "name": "n"}, {"kind": 1, "path": "x"}])", true,
       "project's `.project.json` is invalid\n  caused by: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.usages);
    write_project(fmt::format(R"(, "usage": {})", c.usages), R"(, "index": {})");
    auto built = build(true, c.allow_path_usage);
    ASSERT_FALSE(built);
    EXPECT_TRUE(render_error_chain(built.error()).starts_with(c.message)) << render_error_chain(built.error());
    EXPECT_FALSE(std::filesystem::exists(out));
  }
}

// The archive takes the place of a link planted at the output path: the
// file the link leads to keeps its bytes, a dangling link's end is not made.
TEST_F(BuildTest, PlantedOutputLinkIsReplacedNotWrittenThrough) {
  write_project("", R"(, "index": {})");
  const std::filesystem::path victim = dir.path() / "victim.txt";
  write_text(victim, "keep me");
  for (const std::filesystem::path& to : {victim, dir.path() / "nowhere" / "made.kpar"}) {
    SCOPED_TRACE(to.string());
    std::filesystem::remove(out);
    std::filesystem::create_symlink(to, out);
    auto built = build();
    ASSERT_TRUE(built) << render_error_chain(built.error());
    EXPECT_FALSE(std::filesystem::is_symlink(out));
    EXPECT_TRUE(zip::ZipArchive::open(out));
  }
  EXPECT_EQ(read_bytes(victim), "keep me");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "nowhere"));
}

// A build stopped midway leaves its archive's temporary beside the output
// path; the next build of that archive removes it. A temporary a build at
// work still holds, and a link with such a name, stay.
TEST_F(BuildTest, TemporariesOfStoppedBuildsGoWithTheNextBuild) {
  write_project("", R"(, "index": {})");
  const std::filesystem::path left = dir.path() / "demo.kpar.tmp00000000a1b2";
  write_text(left, "PK part of an archive");
  const std::filesystem::path victim = dir.path() / "victim.txt";
  write_text(victim, "keep me");
  const std::filesystem::path link = dir.path() / "demo.kpar.tmp00000000c3d4";
  std::filesystem::create_symlink(victim, link);
  auto at_work = writer_at(out, ExistingFile::Replace, 0666, Durability::Unflushed);
  ASSERT_TRUE(at_work);
  ::testing::internal::CaptureStderr();
  auto built = build();
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(built) << render_error_chain(built.error());
  EXPECT_FALSE(std::filesystem::exists(left));
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(read_bytes(victim), "keep me");
  int held = 0;  // the temporary at work
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    held += !entry.is_symlink() && is_atomic_write_temp(entry.path().filename().native(), "demo.kpar");
  EXPECT_EQ(held, 1);
}

// A listed file is read only when it is a regular file inside the project:
// a FIFO (no writer: opening would wait forever), a device and a link out of
// the project fail at once, naming the file, and no archive is made.
TEST_F(BuildTest, ListedFileMustBeARegularFileInsideTheProject) {
  write_text(dir.path() / "secret.sysml", "package Secret;");
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> make;
    std::string message;  // the start of the error chain, after the file's full path
  } cases[] = {
      {"fifo", [](const std::filesystem::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "not a regular file"},
      // A link leads out of the project before it leads to a device.
      {"device", [](const std::filesystem::path& p) { std::filesystem::create_symlink("/dev/zero", p); },
       "leads outside the project directory"},
      {"link out of the project",
       [&](const std::filesystem::path& p) { std::filesystem::create_symlink(dir.path() / "secret.sysml", p); },
       "leads outside the project directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root / "src");
    write_project("", R"(, "index": {}, "checksum": {"src/x.sysml": {"value": "", "algorithm": "NONE"}})");
    c.make(root / "src" / "x.sysml");
    const auto started = std::chrono::steady_clock::now();
    ::testing::internal::CaptureStderr();
    auto built = build();
    ::testing::internal::GetCapturedStderr();
    // Refused, not read (a fifo would keep a reader waiting for a writer, a
    // device would never end): the build ends at once, far within the
    // bound on any machine.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
    ASSERT_FALSE(built);
    const std::string chain = render_error_chain(built.error());
    EXPECT_NE(chain.find("src/x.sysml"), std::string::npos) << chain;
    EXPECT_NE(chain.find(c.message), std::string::npos) << chain;
    EXPECT_FALSE(std::filesystem::exists(out));
  }
}

// The archive of a fixed project is the same bytes, build after build and
// whichever way its entries were read and compressed: files of every size
// class (empty, small, larger than one read, one that compresses poorly), a
// name that is not ASCII, the README and a licence, both compressions. The
// digests were taken of archives this build made and checked by unzip; a
// change to them changes every archive published.
TEST_F(BuildTest, ArchiveOfAFixedProjectIsTheSameBytes) {
  std::string checksum;
  auto list = [&](const std::string& name, std::string_view text) {
    write_source(name, text);
    checksum += fmt::format(R"({}"{}": {{"value": "", "algorithm": "NONE"}})", checksum.empty() ? "" : ", ", name);
  };
  list("empty.sysml", "");
  for (int i = 0; i < 120; ++i) {
    std::string text = fmt::format("package P{} {{\n", i);
    for (int k = 0; k < i % 17; ++k)
      text += fmt::format("    part def D{}_{} {{ attribute a{} : Real; }}\n", i, k, k * i);
    list(fmt::format("pkg{}/m{}.sysml", i % 7, i), text + "}\n");
  }
  std::string large = "package Large {\n";
  for (int k = 0; large.size() < 300'000; ++k)
    large += fmt::format("    part def L{} {{ attribute v : Integer; }}\n", k * 7919 % 100'003);
  list("large.sysml", large + "}\n");
  // A comment of letters that hardly repeat: deflate gains little on it.
  std::string noise = "package Noise; /* ";
  std::uint32_t state = 1;
  while (noise.size() < 70'000) {
    state = state * 1103515245u + 12345u;
    noise += static_cast<char>('A' + (state >> 16) % 58);
  }
  list("noise.kerml", noise + " */\n");
  list("Ünïcode/ßtraße.sysml", "package Straße;\n");
  write_project(R"(, "license": "MIT")", fmt::format(R"(, "index": {{}}, "checksum": {{{}}})", checksum));
  write_text(root / "README.md", "# Demo\n\nA project whose archive never changes.\n");
  write_text(root / "LICENSES" / "MIT.txt", "MIT licence\n");

  const std::pair<KparCompression, std::string_view> rows[] = {
      {KparCompression::Deflated, "05f7fd19c6933b3867ae24612d0bea6e6619832a9fc5898455f73aaedee263c6"},
      {KparCompression::Stored, "4003a580b41427690c8a2ff70f71a8d1b76c1b46bd5b6f80e401626c4e918301"},
  };
  for (const auto& [compression, digest] : rows) {
    SCOPED_TRACE(static_cast<int>(compression));
    std::filesystem::remove(out);
    ::testing::internal::CaptureStderr();
    auto built = build_kpar_archive(LocalSrcProject(root), out, compression, true, true, {},
                                    [] { return utc(2026, 12, 11, 10, 0, 59); });
    ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(built) << render_error_chain(built.error());
    EXPECT_EQ(sha256_hex(read_bytes(out)), digest);
  }
}

TEST(LanguageOfPath, ExtensionOfTheFileName) {
  const std::vector<std::pair<std::string, std::optional<symbols::Language>>> rows = {
      {"a.sysml", symbols::Language::SysML},     {"src/b.SysML", symbols::Language::SysML},
      {"c.kerml", symbols::Language::KerML},     {"d.x.KERML", symbols::Language::KerML},
      {".sysml", std::nullopt},                  {"dir/.kerml", std::nullopt},
      {"a.sysml.txt", std::nullopt},             {"sysml", std::nullopt},
      {"a.sysml/", symbols::Language::SysML},    {"x.kerml/b", std::nullopt},
      {"..sysml", symbols::Language::SysML},     {"notes.md", std::nullopt},
  };
  for (const auto& [path, language] : rows) EXPECT_EQ(language_of_path(path), language) << path;
}

}  // namespace
}  // namespace kestro::commands::commands_build_test
