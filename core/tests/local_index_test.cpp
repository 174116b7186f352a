// The local index commands on real directories and archives: the files they
// write, the texts of their failures with the notes, what stays untouched
// when they fail, and the state a process killed in the middle leaves.
#include "kestro/commands/index/local_index.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/log_capture.hpp"
#include "support/process.hpp"
#include "test_support.hpp"
#include "zip_fixture.hpp"

#include "kestro/index/index_location.hpp"
#include "kestro/model/identifiers.hpp"
#include "kestro/model/index_documents.hpp"
#include "kestro/project/project_error.hpp"
#include "kestro/model/records.hpp"
#include "kestro/model/validation.hpp"
#include "kestro/utils/fs_error.hpp"
#include "kestro/utils/json_reader.hpp"
#include "kestro/utils/log.hpp"
#include "kestro/utils/semver.hpp"

namespace kestro::local_index_test {
namespace {

namespace fs = std::filesystem;
using commands::command_index_add;
using commands::command_index_init;
using commands::command_index_remove;
using commands::command_index_yank;
using model::IndexJson;
using model::VersionsJson;

// The identifier that follows from the defaults of `info_text`: `North Wind` becomes `north-wind`
// and `Geo.Core` becomes `geo.core`, so lower case, a hyphen for the space, and the dot kept.
constexpr const char* kGeo = "pkg:kestro/north-wind/geo.core";
constexpr const char* kMeta = R"({"index":{},"created":"2025-01-01T00:00:00Z"})";
constexpr const char* kEmptyIndex = "{\n  \"projects\": []\n}\n";
constexpr const char* kTail = "\nand then rebuild the KPAR before adding it to the index";
constexpr const char* kNamingRules =
    "no need to specify the IRI, as it will be derived from\nthe project publisher and name if both follow Kestro "
    "naming rules, which are:\n- between 3 and 50 ASCII characters long\n- starts and ends with a letter or "
    "number\n- may contain single spaces or hyphens (`-`); name can in addition contain dots";
constexpr const char* kJsonNote =
    "\n\nnote: either fix the JSON file to be valid or recreate the index\nfrom the same kpar archives";

// "" on success, else the whole rendered error with its note.
std::string outcome(const std::expected<void, commands::IndexError>& result) {
  // An empty text can stand for success because the failures checked here all carry a message;
  // comparing with "" then prints the error itself when a command fails unexpectedly.
  return result ? std::string() : result.error().message();
}

// Writes the record by hand, leaving the publisher out when it is not given rather than writing a
// null. The arguments go in unescaped, so they must not hold quotes or backslashes.
std::string info_text(std::string_view version, std::optional<std::string_view> publisher = "North Wind",
                      std::string_view name = "Geo.Core") {
  std::string json = "{\"name\":\"" + std::string(name) + "\"";
  if (publisher) json += ",\"publisher\":\"" + std::string(*publisher) + "\"";
  return json + ",\"version\":\"" + std::string(version) + "\"}";
}

// SHA-256 of a file as `sha256sum` prints it.
std::string sha256sum(const fs::path& path) {
  // The digest comes from a separate program, so the expected value does not depend on the code
  // under test. Its output starts with 64 hexadecimal digits, followed by the file name, which is
  // cut off.
  auto result = testing::run_command({"sha256sum", path.string()});
  return result.out.substr(0, 64);
}

std::string io_text(FsIoError err) { return err.message(); }

// Gives each test an empty index in its own temporary directory. `kpar` makes an archive, `add`
// hands one to the command, and `versions_of` reads the written list back, so the checks look at
// the files and not at state held in memory.
class LocalIndex : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(outcome(command_index_init(root)), ""); }

  // An archive holding the two records (under `prefix`, when given).
  fs::path kpar(const std::string& info, std::string_view meta = kMeta, std::string_view prefix = "",
                bool deflated = false) {
    // The counter gives each archive of a test its own name, so several can exist side by side, as
    // in the concurrent and the kill test.
    fs::path path = dir.path() / ("archive" + std::to_string(archive_count++) + ".kpar");
    make_zip(path, {{std::string(prefix) + ".project.json", info, deflated},
                    {std::string(prefix) + ".meta.json", std::string(meta), deflated}});
    return path;
  }
  // Without `iri` the command has to derive the identifier from the record, which gives `kGeo`.
  // Each call builds a fresh archive, even for a version added before.
  std::string add(std::string_view version, std::optional<std::string> iri = std::nullopt) {
    return outcome(command_index_add(std::move(iri), kpar(info_text(version)), root));
  }
  fs::path geo_dir() const { return root / "north-wind" / "geo.core"; }
  static VersionsJson versions_of(const fs::path& project_dir) {
    return model::parse_versions_json_text(read_bytes(project_dir / "versions.json")).value();
  }
  std::vector<std::string> listed_versions(const fs::path& project_dir) const {
    std::vector<std::string> out;
    for (const auto& v : versions_of(project_dir).versions) out.push_back(v.version);
    return out;
  }
  std::vector<model::VersionStatus> statuses(const fs::path& project_dir) const {
    std::vector<model::VersionStatus> out;
    for (const auto& v : versions_of(project_dir).versions) out.push_back(v.status);
    return out;
  }

  // Must come before `root`, whose initialiser uses it: members are initialised in the order of
  // their declaration.
  TempDir dir;
  fs::path root = dir.path() / "index";
  int archive_count = 0;
};

TEST(LocalIndexInit, CreatesTheRootAndItsParentsWithAnEmptyIndex) {
  TempDir dir;
  const fs::path root = dir.path() / "a" / "b" / "c";
  log::ScopedCapture capture;
  ASSERT_EQ(outcome(command_index_init(root)), "");
  EXPECT_EQ(read_bytes(root / "index.json"), kEmptyIndex);
  EXPECT_EQ(testing::messages_of(capture, {"kestro_core::commands::index::init"}),
            std::vector<std::string>{"    Creating index"});
}

TEST(LocalIndexInit, RefusesAnExistingIndexAndLeavesItAsItWas) {
  TempDir dir;
  // This text is valid but not in the layout the commands write, so the byte comparison would also
  // notice a mere reformatting.
  const std::string before = R"({"projects":[{"iri":"urn:x"}]})";
  write_text(dir.path() / "index.json", before);
  EXPECT_EQ(outcome(command_index_init(dir.path())), "`kestro index init` cannot be run on an existing index");
  EXPECT_EQ(read_bytes(dir.path() / "index.json"), before);
}

TEST_F(LocalIndex, AddNamesTheProjectByItsNormalisedPublisherAndName) {
  // One usage entry makes the record's dependencies visible in both places that carry them: the
  // version list and the unpacked `.project.json`.
  const std::string info =
      R"({"name":"Geo.Core","publisher":"North Wind","version":"1.0.0","usage":[{"resource":"urn:kestro:dep/x","versionConstraint":"^1"}]})";
  const fs::path archive = kpar(info);
  log::ScopedCapture capture;
  ASSERT_EQ(outcome(command_index_add(std::nullopt, archive, root)), "");
  EXPECT_EQ(testing::messages_of(capture, {"kestro_core::commands::index::add"}),
            std::vector<std::string>{std::string("      Adding ") + kGeo + " version 1.0.0"});
  EXPECT_EQ(read_bytes(root / "index.json"),
            std::string("{\n  \"projects\": [\n    {\n      \"iri\": \"") + kGeo + "\"\n    }\n  ]\n}\n");
  // Size and digest describe the archive file as a whole. An available version is written without
  // a status member.
  EXPECT_EQ(read_bytes(geo_dir() / "versions.json"),
            "{\n  \"versions\": [\n    {\n      \"version\": \"1.0.0\",\n      \"usage\": [\n        {\n"
            "          \"resource\": \"urn:kestro:dep/x\",\n          \"versionConstraint\": \"^1\"\n        }\n"
            "      ],\n      \"kpar_size\": " +
                std::to_string(fs::file_size(archive)) + ",\n      \"kpar_digest\": \"sha256:" + sha256sum(archive) +
                "\"\n    }\n  ]\n}\n");
  const fs::path version_dir = geo_dir() / "1.0.0";
  // The archive is stored byte for byte, while the two records are parsed and written anew: the
  // compact text above comes out indented, with a final newline.
  EXPECT_EQ(read_bytes(version_dir / "project.kpar"), read_bytes(archive));
  EXPECT_EQ(read_bytes(version_dir / ".project.json"),
            "{\n  \"name\": \"Geo.Core\",\n  \"publisher\": \"North Wind\",\n  \"version\": \"1.0.0\",\n  \"usage\": [\n"
            "    {\n      \"resource\": \"urn:kestro:dep/x\",\n      \"versionConstraint\": \"^1\"\n    }\n  ]\n}\n");
  EXPECT_EQ(read_bytes(version_dir / ".meta.json"), "{\n  \"index\": {},\n  \"created\": \"2025-01-01T00:00:00Z\"\n}\n");
}

TEST_F(LocalIndex, AZeroByteIndexIsAnIndexWithoutProjects) {
  // No bytes at all is not valid JSON, yet it has to count as an empty list; a text cut off in the
  // middle is refused.
  write_text(root / "index.json", "");
  ASSERT_EQ(add("1.0.0"), "");
  EXPECT_EQ(*model::parse_index_json_text(read_bytes(root / "index.json")), (IndexJson{{{kGeo}}}));
}

TEST_F(LocalIndex, AnyOtherIriGoesToTheDigestBucketWhateverThePublisher) {
  // Publisher `x` is shorter than the naming rules allow, which shows that those rules do not stop
  // an add whose IRI is no `pkg:kestro` one.
  ASSERT_EQ(outcome(command_index_add("urn:kestro:north/geo", kpar(info_text("1.0.0", "x")), root)), "");
  // The directory is named by the SHA-256 of the IRI's exact text, so the file hashed here must
  // hold it without a final newline.
  write_text(dir.path() / "iri.txt", "urn:kestro:north/geo");
  const fs::path project_dir = root / "_iri" / sha256sum(dir.path() / "iri.txt");
  EXPECT_EQ(listed_versions(project_dir), std::vector<std::string>{"1.0.0"});
  EXPECT_TRUE(fs::exists(project_dir / "1.0.0" / "project.kpar"));
  EXPECT_EQ(*model::parse_index_json_text(read_bytes(root / "index.json")), (IndexJson{{{"urn:kestro:north/geo"}}}));
}

TEST_F(LocalIndex, ARootThatIsNoDirectoryIsNamedTwiceInTheNoteTheSecondTimeQuoted) {
  const fs::path file = dir.path() / "it's a file";
  write_text(file, "");
  const std::string shown = file.string();
  // A single quote cannot stand inside a single-quoted shell word: `'\''` closes the word, adds an
  // escaped quote and opens it again. The first mention of the path is for reading and stays as it
  // is.
  const std::string quoted = "'" + dir.path().string() + "/it'\\''s a file'";
  EXPECT_EQ(outcome(command_index_add(std::nullopt, kpar(info_text("1.0.0")), file)),
            "index root directory `" + shown + "` not found\n\nnote: before adding packages, create a new index at `" +
                shown + "` with:\nkestro index init --index-root " + quoted);
  EXPECT_EQ(outcome(command_index_add(std::nullopt, kpar(info_text("1.0.0")), dir.path() / "absent")),
            "index root directory `" + (dir.path() / "absent").string() +
                "` not found\n\nnote: before adding packages, create a new index at `" +
                (dir.path() / "absent").string() + "` with:\nkestro index init --index-root '" +
                (dir.path() / "absent").string() + "'");
}

TEST_F(LocalIndex, RefusesWhatCannotBeAddedAndWritesNothing) {
  const std::string before = read_bytes(root / "index.json");
  // The prefix puts both records below `proj/`; the error names that directory, so the command has
  // to look past the root before giving up.
  const fs::path nested = kpar(info_text("1.0.0"), kMeta, "proj/");
  const fs::path built = kpar(info_text("2.1.0-beta.2+ci.9"));
  const fs::path invalid = kpar(info_text("1.0"));
  // The validator's own error supplies the expected cause; `1.0` has two number parts where a
  // semantic version needs three.
  const auto invalid_version =
      model::validate_project_info(model::parse_project_info(info_text("1.0")).value()).error();
  const fs::path no_meta = dir.path() / "no-meta.kpar";
  make_zip(no_meta, {{".project.json", info_text("1.0.0")}});
  const fs::path no_info = dir.path() / "no-info.kpar";
  // `src/.meta.json` alone does not mark a project: without `.project.json` anywhere the answer is
  // "not found" instead of a hint at a subdirectory.
  make_zip(no_info, {{"src/.meta.json", kMeta}, {"src/a.sysml", ""}});
  struct Case {
    const char* name;
    std::optional<std::string> iri;
    fs::path archive;
    std::string expected;
  } cases[] = {
      {"project in a subdirectory", std::nullopt, nested,
       "archive `" + nested.string() +
           "` does not contain a project at its root,\nthe project is at `proj` within the archive;\nproject must be "
           "at the root of the archive\n\nnote: to fix this, rebuild the kpar with kestro:\nif you have access to the "
           "original project, run:\n                kestro build\nif not, clone and rebuild the project by running "
           "in an empty directory:\n                kestro clone '" +
           nested.string() + "'\nkestro build\nand then try adding the built KPAR to the index"},
      {"build metadata", std::nullopt, built,
       "Version 2.1.0-beta.2+ci.9 is not allowed to have build metadata in (from .project.json in KPAR `" +
           built.string() +
           "`)\n\nnote: remove the build metadata by running in the original project:\nkestro info version --set "
           "2.1.0-beta.2" +
           kTail},
      {"invalid record", std::nullopt, invalid,
       "KPAR `" + invalid.string() + "` is invalid\n  caused by: " + render_error_chain(invalid_version)},
      {"no metadata", std::nullopt, no_meta, ".meta.json file is missing from the KPAR `" + no_meta.string() + "`"},
      {"no information entry anywhere", std::nullopt, no_info,
       project::LocalKparError(project::LocalKparError::NotFound{".project.json"}).message()},
      {"IRI that is no index identifier", "pkg:kestro/north", kpar(info_text("1.0.0")),
       "malformed `pkg:kestro` IRI `pkg:kestro/north`\n  caused by: " +
           model::split_index_iri("pkg:kestro/north").error().cause()->message() + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(outcome(command_index_add(c.iri, c.archive, root)), c.expected);
    EXPECT_EQ(read_bytes(root / "index.json"), before);
    // The single entry is `index.json`: no project directory, and no lock or temporary file is
    // left behind by the refusal.
    EXPECT_EQ(std::distance(fs::directory_iterator(root), {}), 1);
  }
}

// The index list is opened to be written back: one its user cannot write
// stops the add before anything is made, and is left as it was (not
// replaced by a new file). Run as a second user, as root writes anywhere.
TEST_F(LocalIndex, AReadOnlyIndexListRefusesTheAdd) {
  const fs::path archive = kpar(info_text("1.0.0"));
  const std::string before = read_bytes(root / "index.json");
  // The directories and the archive are opened to everyone, so that the mode of `index.json` is
  // the only thing in the second user's way. With a writable directory a rename over the list
  // would be possible, so it has to be the list itself that stops the add.
  fs::permissions(dir.path(), fs::perms::all, fs::perm_options::add);
  fs::permissions(root, fs::perms::all, fs::perm_options::add);
  fs::permissions(archive, fs::perms::all, fs::perm_options::add);
  fs::permissions(root / "index.json", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  if (auto why = second_user_cannot(SecondUserNeeds::Write, root)) GTEST_SKIP() << *why;
  const std::string expected = "failed to open file\n  `" + (root / "index.json").string() + "`:\n  Permission denied";
  const auto run = run_unprivileged([&] {
    const std::string failure = outcome(command_index_add(std::nullopt, archive, root));
    if (failure.find(expected) != std::string::npos) return 0;
    std::fprintf(stderr, "%s\n", failure.c_str());
    return 1;
  });
  EXPECT_EQ(run.status, 0) << run.failure;
  EXPECT_EQ(read_bytes(root / "index.json"), before);
  EXPECT_FALSE(fs::exists(geo_dir()));
}

TEST_F(LocalIndex, TheIdentifierComesFromTheIriOrTheRecordFollowingTheNamingRules) {
  const std::string before = read_bytes(root / "index.json");
  const std::string publisher_rules =
      "publisher has to follow the following rules:\n- between 3 and 50 ASCII characters long\n- starts and ends "
      "with a letter or number\n- may contain single spaces or hyphens (`-`)\nset the publisher that follows the "
      "above rules with:\n                kestro info publisher --set <publisher>" +
      std::string(kTail);
  const std::string name_rules =
      "name has to follow the following rules:\n- between 3 and 50 ASCII characters long\n- starts and ends with a "
      "letter or number\n- may contain single spaces, dots or hyphens (`-`)\nset the name that follows the above "
      "rules with:\n                kestro info name --set <name>" +
      std::string(kTail);
  // The first four cases fail on the relation between IRI and record, the last two on the record's
  // own names: `No` has two characters where three are the least, and `Geo..Core` has two dots in
  // a row where single ones are allowed.
  struct Case {
    const char* name;
    std::optional<std::string> iri;
    std::optional<std::string_view> publisher;
    std::string_view project_name;
    std::string expected;  // {} stands for the archive's path
  } cases[] = {
      {"IRI against another publisher", "pkg:kestro/north/geo.core", "North Wind", "Geo.Core",
       "pkg:kestro/north/geo.core specifies project publisher north, which must be the same as normalized publisher "
       "north-wind from .project.json (if the latter is present)\n\nnote: " +
           std::string(kNamingRules)},
      {"IRI against another name", "pkg:kestro/north-wind/geo", "North Wind", "Geo.Core",
       "pkg:kestro/north-wind/geo specifies project name geo, which must be the same as normalized name geo.core "
       "from .project.json\n\nnote: " +
           std::string(kNamingRules)},
      {"IRI without a publisher in the record", "pkg:kestro/north-wind/geo.core", std::nullopt, "Geo.Core",
       "IRI pkg:kestro/north-wind/geo.core is of the form pkg:kestro/<publisher>/<name>, but that's only allowed for "
       "projects which specify publisher in .project.json\n\nnote: set a project publisher with:\nkestro info "
       "publisher --set north-wind" +
           std::string(kTail)},
      {"no IRI and no publisher", std::nullopt, std::nullopt, "Geo.Core",
       "project iri is unclear, either it must be provided, or .project.json needs to specify publisher (in which "
       "case the iri would be pkg:kestro/<publisher>/<name>)\n\nnote: set a project publisher with:\nkestro info "
       "publisher --set <publisher>" +
           std::string(kTail)},
      {"invalid publisher", std::nullopt, "No", "Geo.Core",
       "invalid publisher `No` in .project.json of KPAR {}\n\nnote: " + publisher_rules},
      {"invalid name", std::nullopt, "North Wind", "Geo..Core",
       "invalid name `Geo..Core` in .project.json of KPAR {}\n\nnote: " + name_rules},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path archive = kpar(info_text("1.0.0", c.publisher, c.project_name));
    // The archive's path exists only once the case runs, so `{}` is filled in here; texts without
    // it stay as they are.
    std::string expected = c.expected;
    if (auto at = expected.find("{}"); at != std::string::npos) expected.replace(at, 2, archive.string());
    EXPECT_EQ(outcome(command_index_add(c.iri, archive, root)), expected);
    EXPECT_EQ(read_bytes(root / "index.json"), before);
    EXPECT_EQ(std::distance(fs::directory_iterator(root), {}), 1);
  }
}

TEST_F(LocalIndex, VersionsAreListedNewestFirstAndASecondVersionLeavesTheIndexAlone) {
  ASSERT_EQ(add("3.0.0"), "");
  const std::string index_before = read_bytes(root / "index.json");
  // The inode tells apart a file left alone from one replaced by an equal file, which the byte
  // comparison could not.
  struct stat before {};
  ASSERT_EQ(::stat((root / "index.json").c_str(), &before), 0);
  ASSERT_EQ(add("1.0.0"), "");
  ASSERT_EQ(add("2.5.0"), "");
  // Added in the order 3.0.0, 1.0.0, 2.5.0 and listed as 3.0.0, 2.5.0, 1.0.0: a new version goes
  // to its place in the order, here once at the end and once in the middle.
  EXPECT_EQ(listed_versions(geo_dir()), (std::vector<std::string>{"3.0.0", "2.5.0", "1.0.0"}));
  struct stat after {};
  ASSERT_EQ(::stat((root / "index.json").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(read_bytes(root / "index.json"), index_before);
  // A new project is appended.
  ASSERT_EQ(outcome(command_index_add(std::nullopt, kpar(info_text("1.0.0", "Acme", "Tool")), root)), "");
  // Projects keep the order in which they were added: `acme` comes after `north-wind`, though it
  // would sort before it.
  EXPECT_EQ(*model::parse_index_json_text(read_bytes(root / "index.json")),
            (IndexJson{{{kGeo}, {"pkg:kestro/acme/tool"}}}));
}

TEST_F(LocalIndex, AVersionOnceAddedCanNeverBeAddedAgain) {
  ASSERT_EQ(add("1.0.0"), "");
  ASSERT_EQ(add("2.0.0"), "");
  ASSERT_EQ(add("3.0.0"), "");
  // Puts the three versions into three states: 1.0.0 yanked, 2.0.0 removed, 3.0.0 available. Each
  // state refuses a new add with its own text.
  ASSERT_EQ(outcome(command_index_yank(kGeo, "1.0.0", root)), "");
  ASSERT_EQ(outcome(command_index_remove(kGeo, "2.0.0", root)), "");
  const std::string g = kGeo;
  EXPECT_EQ(add("3.0.0"), g + " version 3.0.0 already exists");
  EXPECT_EQ(add("1.0.0"), g + " version 1.0.0 is yanked so it cannot be added again; yanked version can only stay "
                              "yanked or be removed");
  EXPECT_EQ(add("2.0.0"),
            g + " version 2.0.0 is removed so it cannot be added again; removed version can only stay removed");
  // Once the project itself is removed its state is what counts, so even the unused version 4.0.0
  // is refused.
  ASSERT_EQ(outcome(command_index_remove(kGeo, std::nullopt, root)), "");
  EXPECT_EQ(add("4.0.0"), "project " + g + " is removed so no new version can be added");
}

TEST_F(LocalIndex, AHandEditedVersionListIsCheckedBeforeAnythingIsAdded) {
  const fs::path versions_path = geo_dir() / "versions.json";
  auto entry = [](std::string_view version) {
    return "{\"version\":\"" + std::string(version) +
           "\",\"usage\":[],\"kpar_size\":1,\"kpar_digest\":\"sha256:00\"}";
  };
  const std::string index_before = read_bytes(root / "index.json");
  // The duplicate stands apart from its twin, with 2.0.0 between them, so comparing neighbours
  // would miss it. `2.0` lacks its third part. The added 3.0.0 is itself valid and unlisted in
  // each case, so the refusal comes from what the list already holds.
  struct Case {
    const char* name;
    std::string versions;
    std::string expected;
  } cases[] = {
      {"not a semantic version", "{\"versions\":[" + entry("1.0.0") + "," + entry("2.0") + "]}",
       "`" + versions_path.string() + "` contains invalid semantic version 2.0\n  caused by: " +
           semver::Version::parse("2.0").error().message() + "\n"},
      {"the same version twice, apart", "{\"versions\":[" + entry("1.0.0") + "," + entry("2.0.0") + "," +
                                            entry("1.0.0") + "]}",
       "file `" + versions_path.string() + " contains duplicate version 1.0.0"},
      {"invalid JSON", "{\"versions\":", "patching json `" + versions_path.string() +
                                             "` failed as the current contents are invalid\n  caused by: " +
                                             model::parse_versions_json_text("{\"versions\":").error().message() +
                                             "\n" + kJsonNote},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_text(versions_path, c.versions);
    EXPECT_EQ(add("3.0.0"), c.expected);
    // The refusal neither repairs the list nor adds the project to the index, and the version
    // directory is not made.
    EXPECT_EQ(read_bytes(versions_path), c.versions);
    EXPECT_EQ(read_bytes(root / "index.json"), index_before);
    EXPECT_FALSE(fs::exists(geo_dir() / "3.0.0"));
  }
}

// What an add stopped before it listed its version leaves (the version
// directory with some or all of its files, temporaries of the two lists)
// is replaced or removed by the next add; anything else in the way stays
// and stops the add as before.
TEST_F(LocalIndex, WhatAStoppedAddLeftIsReplacedAndNothingElse) {
  struct Case {
    const char* what;
    std::vector<std::string> files;  // in the version directory
    // Whether the next add takes over the directory; one foreign file is enough to keep it from
    // doing so.
    bool replaced;
  };
  const Case cases[] = {
      {"an empty version directory", {}, true},
      {"the archive copied in part", {"project.kpar"}, true},
      {"every file written", {"project.kpar", ".project.json", ".meta.json"}, true},
      {"a file an add does not write", {"project.kpar", "notes.txt"}, false},
  };
  int round = 0;
  for (const Case& c : cases) {
    // Each case gets a higher version, 1.0.0 to 1.0.3, so a successful add lands at the front of
    // the list, where the checks look.
    const std::string version = "1.0." + std::to_string(round++);
    const fs::path version_dir = geo_dir() / version;
    fs::create_directories(version_dir);
    for (const std::string& name : c.files) write_text(version_dir / name, "left over");
    const std::string versions_before = fs::exists(geo_dir() / "versions.json") ? read_bytes(geo_dir() / "versions.json") : "";
    if (c.replaced) {
      EXPECT_EQ(add(version), "") << c.what;
      EXPECT_EQ(listed_versions(geo_dir()).front(), version) << c.what;
      EXPECT_NE(read_bytes(version_dir / ".project.json").find("\"version\": \"" + version + "\""), std::string::npos)
          << c.what;
      EXPECT_NE(read_bytes(version_dir / ".meta.json"), "left over") << c.what;
      // `substr(7)` drops the seven characters of `sha256:`; the rest must be the digest of the
      // stored archive, which has replaced the text left over.
      EXPECT_EQ(sha256sum(version_dir / "project.kpar"), versions_of(geo_dir()).versions.front().kpar_digest.substr(7))
          << c.what;
    } else {
      // The foreign file blocks the add with the error a plain `mkdir` gives for an existing
      // directory, and the archive next to it stays too.
      EXPECT_EQ(add(version), io_text(FsIoError::MkDir{version_dir, IoError::from_errno(EEXIST)})) << c.what;
      EXPECT_EQ(read_bytes(geo_dir() / "versions.json"), versions_before) << c.what;
      for (const std::string& name : c.files) EXPECT_EQ(read_bytes(version_dir / name), "left over") << c.what;
    }
  }
  // A link, or a file, in the version's place is not the index's to remove.
  TempDir elsewhere;
  // The link leads to a real, empty directory, so following it would look like a leftover that may
  // be replaced; it must be judged as a link.
  fs::create_symlink(elsewhere.path(), geo_dir() / "2.0.0");
  write_text(geo_dir() / "3.0.0", "a file");
  for (const char* version : {"2.0.0", "3.0.0"})
    EXPECT_EQ(add(version), io_text(FsIoError::MkDir{geo_dir() / version, IoError::from_errno(EEXIST)})) << version;
  EXPECT_TRUE(fs::is_symlink(geo_dir() / "2.0.0"));
  EXPECT_EQ(read_bytes(geo_dir() / "3.0.0"), "a file");
  // Temporaries of the two lists that a stopped rewrite left go with the
  // next add; a link with such a name stays, and so does its target.
  write_text(root / "index.json.tmp00000000abcd", "{");
  write_text(geo_dir() / "versions.json.tmp0000000abcde", "{");
  // The link is made before its target; `write_text` below fills the target in the other
  // directory, so that deleting or emptying it through the link would show.
  fs::create_symlink(elsewhere.path() / "kept", geo_dir() / "versions.json.tmp00000000beef");
  write_text(elsewhere.path() / "kept", "kept");
  EXPECT_EQ(add("4.0.0"), "");
  EXPECT_FALSE(fs::exists(root / "index.json.tmp00000000abcd"));
  EXPECT_FALSE(fs::exists(geo_dir() / "versions.json.tmp0000000abcde"));
  EXPECT_TRUE(fs::is_symlink(geo_dir() / "versions.json.tmp00000000beef"));
  EXPECT_EQ(read_bytes(elsewhere.path() / "kept"), "kept");
}

TEST_F(LocalIndex, AFailedWriteIntoTheVersionDirectoryRemovesIt) {
  // A metadata record far larger than the compressed archive: the archive is
  // copied, writing the record then fails at the file-size limit.
  std::string meta = R"({"index":{)";
  for (int i = 0; i < 400; ++i) meta += (i ? "," : "") + std::string("\"Symbol") + std::to_string(i) + "\":\"a.sysml\"";
  meta += R"(},"created":"2025-01-01T00:00:00Z"})";
  const fs::path archive = kpar(info_text("1.0.0"), meta, "", true);
  // Leaves 64 bytes of room beyond the archive, so its copy fits while `.meta.json` hits the
  // limit. The assertion below checks this premise against the record's compact text, which is
  // shorter than the indented one that gets written.
  const auto limit = static_cast<rlim_t>(fs::file_size(archive) + 64);
  ASSERT_GT(meta.size(), limit);
  const std::string index_before = read_bytes(root / "index.json");
  auto result = with_file_size_limit(limit, [&] { return command_index_add(std::nullopt, archive, root); });
  EXPECT_EQ(outcome(result),
            "adding version failed; no files changed\n  caused by: " +
                io_text(FsIoError::WriteFile{geo_dir() / "1.0.0" / ".meta.json", IoError::from_errno(EFBIG)}) + "\n");
  // The version directory goes as a whole, with the archive that had been copied, so no
  // half-filled version stays behind. The list file made for the new project remains with zero
  // bytes, which counts as a list without versions.
  EXPECT_FALSE(fs::exists(geo_dir() / "1.0.0"));
  EXPECT_EQ(read_bytes(root / "index.json"), index_before);
  EXPECT_EQ(read_bytes(geo_dir() / "versions.json"), "");
}

TEST_F(LocalIndex, YankMovesMatchingVersionsForwardAndWarnsOnRepeats) {
  ASSERT_EQ(add("1.0.0"), "");
  ASSERT_EQ(add("2.0.0"), "");
  const std::string g = kGeo;
  const auto yank_target = {std::string_view("kestro_core::commands::index::yank")};
  {
    log::ScopedCapture capture;
    ASSERT_EQ(outcome(command_index_yank(kGeo, "1.0.0", root)), "");
    EXPECT_EQ(testing::leveled_messages_of(capture, yank_target),
              std::vector<std::string>{"info:      Yanking " + g + " version 1.0.0"});
  }
  using model::VersionStatus;
  EXPECT_EQ(statuses(geo_dir()), (std::vector<VersionStatus>{VersionStatus::Available, VersionStatus::Yanked}));
  const std::string yanked = read_bytes(geo_dir() / "versions.json");
  {
    log::ScopedCapture capture;
    ASSERT_EQ(outcome(command_index_yank(kGeo, "1.0.0", root)), "");
    EXPECT_EQ(testing::leveled_messages_of(capture, yank_target),
              (std::vector<std::string>{"info:      Yanking " + g + " version 1.0.0",
                                        "warn: " + g + " version 1.0.0 is already yanked"}));
  }
  // A repeated yank is a success with a warning and leaves the bytes as they were.
  EXPECT_EQ(read_bytes(geo_dir() / "versions.json"), yanked);
  // Texts are compared as written.
  EXPECT_EQ(outcome(command_index_yank(kGeo, "2.0", root)), g + " version 2.0 does not exist");
  // `2.0` is neither completed to 2.0.0 nor refused as a malformed version; it is simply not in
  // the list.
  EXPECT_EQ(outcome(command_index_remove(kGeo, "2.0", root)), g + " version 2.0 does not exist");
  ASSERT_EQ(outcome(command_index_remove(kGeo, "2.0.0", root)), "");
  EXPECT_EQ(outcome(command_index_yank(kGeo, "2.0.0", root)),
            g + " version 2.0.0 is removed so it cannot be yanked; removed version can only stay removed");
}

TEST_F(LocalIndex, YankMarksEveryDuplicateEntry) {
  ASSERT_EQ(add("1.0.0"), "");
  VersionsJson versions = *model::parse_versions_json_text(read_bytes(geo_dir() / "versions.json"));
  // The duplicate has to be written by hand, as an add refuses a version that is already listed.
  // Both entries describe the same files.
  versions.versions.push_back(versions.versions.front());
  write_text(geo_dir() / "versions.json", model::to_pretty_json(versions));
  log::ScopedCapture capture;
  ASSERT_EQ(outcome(command_index_yank(kGeo, "1.0.0", root)), "");
  using model::VersionStatus;
  // Both entries change: stopping at the first match would leave the same version yanked and
  // available at once.
  EXPECT_EQ(statuses(geo_dir()), (std::vector<VersionStatus>{VersionStatus::Yanked, VersionStatus::Yanked}));
  EXPECT_EQ(testing::leveled_messages_of(capture, {"kestro_core::commands::index::yank"}).back(),
            std::string("warn: ") + kGeo + " had duplicate versions 1.0.0, all are yanked");
}

TEST_F(LocalIndex, RemovingOneVersionLeavesTheProjectAvailable) {
  ASSERT_EQ(add("1.0.0"), "");
  ASSERT_EQ(add("2.0.0"), "");
  const std::string index_before = read_bytes(root / "index.json");
  ASSERT_EQ(outcome(command_index_remove(kGeo, "2.0.0", root)), "");
  // The files of the removed version go, but its entry stays with the status removed, which is
  // what keeps the version from being added again.
  EXPECT_FALSE(fs::exists(geo_dir() / "2.0.0"));
  EXPECT_TRUE(fs::exists(geo_dir() / "1.0.0" / "project.kpar"));
  using model::VersionStatus;
  EXPECT_EQ(statuses(geo_dir()), (std::vector<VersionStatus>{VersionStatus::Removed, VersionStatus::Available}));
  EXPECT_EQ(read_bytes(root / "index.json"), index_before);
  log::ScopedCapture capture;
  ASSERT_EQ(outcome(command_index_remove(kGeo, "2.0.0", root)), "");
  EXPECT_EQ(testing::leveled_messages_of(capture, {"kestro_core::commands::index::remove"}),
            (std::vector<std::string>{std::string("info:     Removing ") + kGeo + " version 2.0.0",
                                      std::string("warn: ") + kGeo + " version 2.0.0 is already removed"}));
}

TEST_F(LocalIndex, RemovingAWholeProjectTwiceWarnsTheSecondTime) {
  ASSERT_EQ(add("1.0.0"), "");
  ASSERT_EQ(add("2.0.0"), "");
  ASSERT_EQ(outcome(command_index_yank(kGeo, "1.0.0", root)), "");
  ASSERT_EQ(outcome(command_index_remove(kGeo, std::nullopt, root)), "");
  EXPECT_EQ(*model::parse_index_json_text(read_bytes(root / "index.json")),
            (IndexJson{{{kGeo, model::IndexProjectStatus::Removed}}}));
  using model::VersionStatus;
  EXPECT_EQ(statuses(geo_dir()), (std::vector<VersionStatus>{VersionStatus::Removed, VersionStatus::Removed}));
  EXPECT_FALSE(fs::exists(geo_dir() / "1.0.0"));
  EXPECT_FALSE(fs::exists(geo_dir() / "2.0.0"));
  const std::string index_before = read_bytes(root / "index.json");
  const std::string versions_before = read_bytes(geo_dir() / "versions.json");
  log::ScopedCapture capture;
  ASSERT_EQ(outcome(command_index_remove(kGeo, std::nullopt, root)), "");
  // The repeated removal warns about the project first and then goes on; there is no line per
  // version, and both lists keep their bytes.
  EXPECT_EQ(testing::leveled_messages_of(capture, {"kestro_core::commands::index::remove"}),
            (std::vector<std::string>{std::string("warn: ") + kGeo + " is already removed",
                                      std::string("info:     Removing ") + kGeo}));
  EXPECT_EQ(read_bytes(root / "index.json"), index_before);
  EXPECT_EQ(read_bytes(geo_dir() / "versions.json"), versions_before);
}

TEST_F(LocalIndex, AProjectWithoutVersionListGetsAnEmptyOne) {
  write_text(root / "index.json", R"({"projects":[{"iri":"pkg:kestro/acme/lonely"}]})");
  const fs::path project_dir = root / "acme" / "lonely";
  fs::create_directories(project_dir);
  EXPECT_EQ(outcome(command_index_yank("pkg:kestro/acme/lonely", "1.0.0", root)),
            "pkg:kestro/acme/lonely version 1.0.0 does not exist");
  // The yank fails, yet leaves a zero-byte list; it is deleted below so that the next command also
  // starts without one.
  EXPECT_EQ(read_bytes(project_dir / "versions.json"), "");
  fs::remove(project_dir / "versions.json");
  EXPECT_EQ(outcome(command_index_remove("pkg:kestro/acme/lonely", "1.0.0", root)),
            "pkg:kestro/acme/lonely version 1.0.0 does not exist");
  fs::remove(project_dir / "versions.json");
  // Removing the project needs no versions: the missing list is no obstacle, and the project ends
  // up marked as removed.
  ASSERT_EQ(outcome(command_index_remove("pkg:kestro/acme/lonely", std::nullopt, root)), "");
  EXPECT_EQ(read_bytes(project_dir / "versions.json"), "");
  EXPECT_EQ(*model::parse_index_json_text(read_bytes(root / "index.json")),
            (IndexJson{{{"pkg:kestro/acme/lonely", model::IndexProjectStatus::Removed}}}));
}

TEST_F(LocalIndex, YankAndRemoveShareTheirStartFailures) {
  ASSERT_EQ(add("1.0.0"), "");
  // `bare` is a directory without `index.json`, `broken` has one that stops after the opening
  // brace; together with an absent path they give three ways in which a root can be unusable.
  const fs::path bare = dir.path() / "bare";
  fs::create_directories(bare);
  const fs::path broken = dir.path() / "broken";
  write_text(broken / "index.json", "{");
  struct Case {
    const char* name;
    std::string iri;
    fs::path root;
    std::string expected;
  } cases[] = {
      {"unknown project", "pkg:kestro/acme/missing", root, "Project pkg:kestro/acme/missing doesn't exist"},
      {"root missing", kGeo, dir.path() / "absent",
       "index root directory `" + (dir.path() / "absent").string() + "` not found"},
      {"not an index", kGeo, bare,
       "directory `" + bare.string() +
           "` is not an index as it doesn't have index.json file; make sure you run `kestro index init` in this "
           "directory before adding any packages\n  caused by: " +
           io_text(FsIoError::OpenFile{bare / "index.json", IoError::from_errno(ENOENT)}) + "\n"},
      {"invalid JSON", kGeo, broken,
       "patching json `" + (broken / "index.json").string() + "` failed as the current contents are invalid\n"
       "  caused by: " + model::parse_index_json_text("{").error().message() + "\n" + kJsonNote},
      {"malformed IRI", "pkg:kestro/acme", root,
       "malformed `pkg:kestro` IRI `pkg:kestro/acme`\n  caused by: " +
           model::split_index_iri("pkg:kestro/acme").error().cause()->message() + "\n"},
  };
  // The three calls share one expected text, which shows that the checks on root, list and
  // identifier run before yank, version removal and project removal part ways. Unlike an add, they
  // attach no advice on creating a missing root.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(outcome(command_index_yank(c.iri, "1.0.0", c.root)), c.expected);
    EXPECT_EQ(outcome(command_index_remove(c.iri, "1.0.0", c.root)), c.expected);
    EXPECT_EQ(outcome(command_index_remove(c.iri, std::nullopt, c.root)), c.expected);
  }
  EXPECT_EQ(statuses(geo_dir()), std::vector<model::VersionStatus>{model::VersionStatus::Available});
}

// A version text names a directory: one that is not a single path
// component is refused before anything changes.
TEST_F(LocalIndex, RemoveRefusesVersionTextsThatLeaveTheProjectDirectory) {
  ASSERT_EQ(add("1.0.0"), "");
  // A file one level above the project directory: the version `..` would resolve to `north-wind`,
  // and removing that would take this file with it.
  write_text(dir.path() / "index" / "north-wind" / "keep", "");
  VersionsJson original = *model::parse_versions_json_text(read_bytes(geo_dir() / "versions.json"));
  // `..` and `../..` lead out of the project directory, `.` and the empty text name the directory
  // itself, and `a/b` has two components. Looking for separators alone would let three of the five
  // through.
  for (std::string bad : {"..", "../..", ".", "a/b", ""}) {
    SCOPED_TRACE(bad);
    VersionsJson versions = original;
    // Copies a valid entry and changes its version alone, so that the list parses and the bad text
    // is what stops the removal.
    versions.versions.push_back(versions.versions.front());
    versions.versions.back().version = bad;
    write_text(geo_dir() / "versions.json", model::to_pretty_json(versions));
    const std::string versions_before = read_bytes(geo_dir() / "versions.json");
    const std::string index_before = read_bytes(root / "index.json");
    const std::string expected = io_text(FsIoError::RmDir{
        geo_dir() / bad, IoError::custom("invalid input: version is not a single path component")});
    // Removing the whole project meets the bad text as well. The valid 1.0.0 must survive that, so
    // the version texts are checked before the first directory is deleted.
    EXPECT_EQ(outcome(command_index_remove(kGeo, std::nullopt, root)), expected);
    EXPECT_EQ(outcome(command_index_remove(kGeo, bad, root)), expected);
    EXPECT_EQ(read_bytes(geo_dir() / "versions.json"), versions_before);
    EXPECT_EQ(read_bytes(root / "index.json"), index_before);
    EXPECT_TRUE(fs::exists(geo_dir() / "1.0.0" / "project.kpar"));
    EXPECT_TRUE(fs::exists(root / "north-wind" / "keep"));
  }
}

TEST_F(LocalIndex, ConcurrentAddsInSeparateProcessesKeepEveryVersion) {
  // Each round two new projects get two versions each from four processes
  // started at once: both the project list and each version list are read,
  // changed and written by two writers at the same moment.
  const std::vector<fs::path> archives = {kpar(info_text("1.0.0")), kpar(info_text("1.0.1")),
                                          kpar(info_text("1.0.2")), kpar(info_text("1.0.3"))};
  std::vector<std::string> all_projects;
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    // The pipe is a starting gate: each child blocks in `read` until every write end is closed,
    // then gets end of file. The children close their copies at once, so the parent's `close`
    // opens the gate for all four.
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    std::vector<pid_t> children;
    for (std::size_t k = 0; k < archives.size(); ++k) {
      // `k % 2` splits the four archives over two projects: 0 and 2, with versions 1.0.0 and
      // 1.0.2, go to the first, 1 and 3 to the second. The given IRI decides, although all four
      // records name the same project.
      const std::string iri = "urn:kestro:race/r" + std::to_string(round) + "-" + std::to_string(k % 2);
      pid_t pid = ::fork();
      ASSERT_GE(pid, 0);
      // The child leaves through `_exit`, so neither the test framework's cleanup nor the
      // destructor of the shared temporary directory runs in it; its status carries the result of
      // the add.
      if (pid == 0) {
        ::close(go[1]);
        char c;
        (void)::read(go[0], &c, 1);
        ::_exit(command_index_add(iri, archives[k], root) ? 0 : 1);
      }
      children.push_back(pid);
    }
    ::close(go[0]);
    ::close(go[1]);  // every child starts now
    // Every child is waited for before the files are read, and a failed add counts as an error:
    // writers have to wait for each other, not give up.
    for (pid_t pid : children) {
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const IndexJson index = model::parse_index_json_text(read_bytes(root / "index.json")).value();
    std::vector<std::string> listed;
    for (const auto& p : index.projects) listed.push_back(p.iri);
    for (int half = 0; half < 2; ++half) {
      const std::string iri = "urn:kestro:race/r" + std::to_string(round) + "-" + std::to_string(half);
      all_projects.push_back(iri);
      auto key = model::split_index_iri(iri).value();
      auto versions = listed_versions(root / index::index_project_path_string(key));
      // Sorted only to compare: the point here is that neither version is lost. For `half` 0 these
      // are 1.0.0 and 1.0.2.
      std::ranges::sort(versions);
      EXPECT_EQ(versions, (std::vector<std::string>{"1.0." + std::to_string(half), "1.0." + std::to_string(half + 2)}))
          << iri;
    }
    std::ranges::sort(listed);
    // The projects of earlier rounds are expected too, 2 after the first round and 20 after the
    // tenth. Their order depends on which process came first, hence the sorting on both sides.
    std::vector<std::string> expected = all_projects;
    std::ranges::sort(expected);
    EXPECT_EQ(listed, expected);
  }
  // The lock file goes with its last holder.
  EXPECT_FALSE(fs::exists(root / ".kestro-index.lock"));
}

// What a reader of the index may rely on at any moment: both lists parse,
// never shrink, and every listed version has its files.
struct IndexState {
  // Filled by `check_index` and carried from one check to the next, so each count can be compared
  // with the one seen before.
  std::size_t projects = 0;
  std::map<fs::path, std::size_t> versions;  // per versions.json
};

::testing::AssertionResult check_index(const fs::path& root, IndexState& last) {
  const std::string index_text = read_bytes(root / "index.json");
  // A zero-byte list is accepted as an empty one, since a list file can exist before its first
  // content; any other text has to parse.
  auto index = index_text.empty() ? json::Result<IndexJson>(IndexJson{}) : model::parse_index_json_text(index_text);
  if (!index) return ::testing::AssertionFailure() << "index.json: " << index.error().message();
  if (index->projects.size() < last.projects)
    return ::testing::AssertionFailure() << "index.json lost projects: " << index_text;
  last.projects = index->projects.size();
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.path().filename() != "versions.json") continue;
    const std::string text = read_bytes(entry.path());
    auto versions = text.empty() ? json::Result<VersionsJson>(VersionsJson{}) : model::parse_versions_json_text(text);
    if (!versions) return ::testing::AssertionFailure() << entry.path() << ": " << versions.error().message();
    // A list seen for the first time starts at 0 through `operator[]`; the reference is then
    // updated in place after the comparison.
    std::size_t& seen = last.versions[entry.path()];
    if (versions->versions.size() < seen) return ::testing::AssertionFailure() << entry.path() << " lost versions";
    seen = versions->versions.size();
    for (const auto& v : versions->versions) {
      // Only listed versions are checked. A directory that is not listed may be incomplete, as a
      // killed add leaves it so and the next one replaces it.
      const fs::path version_dir = entry.path().parent_path() / v.version;
      std::error_code ec;
      // `file_size` returns the largest value of its type on failure, so a missing archive fails
      // the comparison as well as the check of `ec`.
      if (fs::file_size(version_dir / "project.kpar", ec) != v.kpar_size || ec ||
          !model::parse_project_info(read_bytes(version_dir / ".project.json")) ||
          !model::parse_project_meta(read_bytes(version_dir / ".meta.json")))
        return ::testing::AssertionFailure() << version_dir << " is listed but incomplete";
    }
  }
  return ::testing::AssertionSuccess();
}

TEST_F(LocalIndex, AProcessKilledAtAnyPointLeavesEveryListReadable) {
  // Killed children leave their working directories behind: here.
  ScopedTmpdir tmp;
  const std::vector<fs::path> archives = {kpar(info_text("1.0.0")), kpar(info_text("1.1.0")),
                                          kpar(info_text("2.0.0-rc.1"))};
  // A fixed seed repeats the sequence of draws; where in an add a kill falls still depends on the
  // machine.
  std::mt19937 random(20261211);
  // Kill points fall in the first `window_us` of a child's work. On a loaded
  // machine an add can take longer than that: until one has completed, the
  // window widens, so the rounds see finished adds as well as cut ones.
  int window_us = 20000;
  IndexState state;
  const auto start = std::chrono::steady_clock::now();
  const auto elapsed = [&] { return std::chrono::steady_clock::now() - start; };
  int rounds = 0;
  // Three seconds of rounds, longer until there are ten and an add has
  // completed (half a minute on two busy processors), within four minutes.
  while (elapsed() < std::chrono::minutes(4) &&
         (elapsed() < std::chrono::seconds(3) || state.projects == 0 || rounds < 10)) {
    // The child numbers its projects from the count already listed, so it starts on a new one:
    // with `p0` and `p1` listed, the next round begins at `p2`.
    const std::size_t first = state.projects;
    // The child forks before any thread runs in it and is killed whatever it
    // is doing, so it cannot hold the test up.
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The loop has no end: only the kill stops the child, so it cannot fall through into the
      // parent's part of the test. Its results are ignored, since the parent judges by the files.
      for (std::size_t i = first;; ++i)
        for (const auto& archive : archives)
          (void)command_index_add("urn:kestro:kill/p" + std::to_string(i), archive, root);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, window_us)(random)));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Runs only after `waitpid`, when the child can write no more. The index is carried over from
    // round to round, so a later child has to cope with what the killed ones left.
    ASSERT_TRUE(check_index(root, state)) << "after round " << rounds;
    ++rounds;
    // Doubles from 20 ms up to at most 10 s: 40, 80, 160 ms and so on, and stops widening once a
    // project is listed.
    if (state.projects == 0) window_us = std::min(window_us * 2, 10'000'000);
  }
  EXPECT_GE(rounds, 10);
  // Without a listed project the rounds would have checked an empty project list alone and shown
  // nothing about finished adds.
  EXPECT_GT(state.projects, 0u) << "no add completed";
}

}  // namespace
}  // namespace kestro::local_index_test
