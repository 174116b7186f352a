#include "kestro/model/index_documents.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "kestro/utils/fs.hpp"
#include "kestro/utils/owned_tree.hpp"
#include "test_support.hpp"

namespace kestro::model::index_documents_test {
namespace {

TEST(IndexConfig, Reading) {
  EXPECT_EQ(*parse_index_config("{}"), IndexConfigRaw{});
  EXPECT_EQ(*parse_index_config(R"({"api_root":null,"x":[1]})"), IndexConfigRaw{});
  EXPECT_EQ(*parse_index_config(R"(["a"])"), (IndexConfigRaw{"a", std::nullopt}));
  EXPECT_EQ(parse_index_config(R"({"api_root":1})").error().message(),
            "invalid type: integer `1`, expected a string at line 1 column 13");
  EXPECT_EQ(parse_index_config("").error().message(), "EOF while parsing a value at line 1 column 0");
}

TEST(IndexDocuments, ReadingErrors) {
  struct Case {
    bool versions;
    std::string_view text;
    std::string_view message;
  } cases[] = {
      {false, R"({"x":1})", "missing field `projects` at line 1 column 7"},
      {false, R"({"projects":[{"iri":"a","status":"yanked"}]})",
       "unknown variant `yanked`, expected `available` or `removed` at line 1 column 41"},
      {false, R"({"projects":[{"iri":"a","iri":"b"}]})", "duplicate field `iri` at line 1 column 29"},
      {false, R"({"projects":{}})", "invalid type: map, expected a sequence at line 1 column 12"},
      {true, R"({"versions":[{"version":"1","usage":[],"kpar_size":0,"kpar_digest":"d"}]})",
       "invalid value: integer `0`, expected a nonzero u64 at line 1 column 52"},
      {true, R"({"versions":[{"version":"1","usage":[],"kpar_size":-3,"kpar_digest":"d"}]})",
       "invalid value: integer `-3`, expected a nonzero u64 at line 1 column 53"},
      {true, R"({"versions":[{"version":"1","usage":[],"kpar_size":1.0,"kpar_digest":"d"}]})",
       "invalid type: floating point `1.0`, expected a nonzero u64 at line 1 column 54"},
      {true, R"({"versions":[{"version":"1","usage":[],"kpar_size":1e3,"kpar_digest":"d"}]})",
       "invalid type: floating point `1000.0`, expected a nonzero u64 at line 1 column 54"},
      {true, R"({"versions":[{"version":"1","usage":[],"kpar_size":1,"kpar_digest":"d","status":null}]})",
       "expected value at line 1 column 81"},
      {true, R"({"versions":[{"version":"1","usage":[],"kpar_size":1,"kpar_digest":"d","status":"gone"}]})",
       "unknown variant `gone`, expected one of `available`, `yanked`, `removed` at line 1 column 86"},
      {true, R"({"versions":[{"version":"1","usage":[],"kpar_size":1,"kpar_digest":"d","status":{}}]})",
       "expected value at line 1 column 82"},
      {true, R"({"versions":[{"version":"1","usage":[],"kpar_size":1,"kpar_digest":"d","status":{5:null}}]})",
       "invalid type: integer `5`, expected variant identifier at line 1 column 82"},
      {true, R"({"versions":[{"version":"1","usage":[],"kpar_size":1,"kpar_digest":"d","status":{"removed":1}}]})",
       "invalid type: integer `1`, expected unit at line 1 column 92"},
      {true, R"({"versions":[{"usage":[],"kpar_digest":"d"}]})", "missing field `version` at line 1 column 43"},
      {true, R"({"versions":[["1",[],5]]})",
       "invalid length 3, expected struct VersionEntry with 5 elements at line 1 column 23"},
  };
  for (const auto& c : cases) {
    auto message = c.versions ? parse_versions_json_text(c.text).error().message()
                              : parse_index_json_text(c.text).error().message();
    EXPECT_EQ(message, c.message) << c.text;
  }
}

TEST(IndexDocuments, StatusFormsAndRewrite) {
  auto versions = parse_versions_json_text(R"({"versions":[
      ["1.0.0",[{"resource":"urn:a"}],10,"sha256:x"],
      {"version":"2.0.0","usage":[],"kpar_size":18446744073709551615,"kpar_digest":"d","status":"available","extra":1},
      {"version":"3.0.0","usage":[],"kpar_size":3,"kpar_digest":"d","status":{"removed":null}},
      {"version":"4.0.0","usage":[],"kpar_size":4,"kpar_digest":"d","status":"yanked"}]})");
  ASSERT_TRUE(versions) << versions.error().message();
  ASSERT_EQ(versions->versions.size(), 4u);
  EXPECT_EQ(versions->versions[0].status, VersionStatus::Available);
  EXPECT_EQ(versions->versions[1].kpar_size, 18446744073709551615u);
  EXPECT_EQ(versions->versions[2].status, VersionStatus::Removed);
  EXPECT_EQ(versions->versions[3].status, VersionStatus::Yanked);
  EXPECT_EQ(to_pretty_json(*versions),
            "{\n  \"versions\": [\n    {\n      \"version\": \"1.0.0\",\n      \"usage\": [\n        {\n"
            "          \"resource\": \"urn:a\"\n        }\n      ],\n      \"kpar_size\": 10,\n"
            "      \"kpar_digest\": \"sha256:x\"\n    },\n    {\n      \"version\": \"2.0.0\",\n      \"usage\": [],\n"
            "      \"kpar_size\": 18446744073709551615,\n      \"kpar_digest\": \"d\"\n    },\n    {\n"
            "      \"version\": \"3.0.0\",\n      \"usage\": [],\n      \"kpar_size\": 3,\n      \"kpar_digest\": \"d\",\n"
            "      \"status\": \"removed\"\n    },\n    {\n      \"version\": \"4.0.0\",\n      \"usage\": [],\n"
            "      \"kpar_size\": 4,\n      \"kpar_digest\": \"d\",\n      \"status\": \"yanked\"\n    }\n  ]\n}\n");

  IndexJson index{{{"urn:a", IndexProjectStatus::Available}, {"urn:b", IndexProjectStatus::Removed}}};
  EXPECT_EQ(to_pretty_json(index), "{\n  \"projects\": [\n    {\n      \"iri\": \"urn:a\"\n    },\n    {\n"
                                   "      \"iri\": \"urn:b\",\n      \"status\": \"removed\"\n    }\n  ]\n}\n");
  EXPECT_EQ(to_pretty_json(IndexJson{}), "{\n  \"projects\": []\n}\n");
  EXPECT_EQ(*parse_index_json_text(to_pretty_json(index)), index);
}

TEST(IndexFiles, Reading) {
  TempDir dir;
  auto tree = OwnedTree::open(dir.path());
  ASSERT_TRUE(tree);
  auto index_path = dir.path() / "index.json";
  auto missing = parse_index_json(*tree, "index.json");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().holds<IndexFileError::NotFound>());
  EXPECT_EQ(missing.error().path(), index_path);
  EXPECT_FALSE(std::filesystem::exists(index_path));

  auto versions_path = dir.path() / "p" / "versions.json";
  std::filesystem::create_directories(versions_path.parent_path());
  auto created = parse_versions_json(*tree, "p/versions.json");
  ASSERT_TRUE(created);
  EXPECT_TRUE(created->versions.empty());
  EXPECT_EQ(std::filesystem::file_size(versions_path), 0u);

  write_text(index_path, "");
  EXPECT_TRUE(parse_index_json(*tree, "index.json")->projects.empty());
  write_text(index_path, " ");
  auto space = parse_index_json(*tree, "index.json");
  ASSERT_FALSE(space);
  EXPECT_TRUE(space.error().holds<IndexFileError::Json>());
  EXPECT_NE(space.error().message().find("EOF while parsing a value at line 1 column 1"), std::string::npos);
  write_text(index_path, "{\"projects\":[{\"iri\":\"\xff\"}]}");
  auto bad = parse_index_json(*tree, "index.json");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().holds<IndexFileError::Io>());
  EXPECT_EQ(bad.error().message(),
            "failed to read file\n  `" + index_path.string() + "`:\n  stream did not contain valid UTF-8");
}

// The entries below `dir`, for checking that nothing was made there.
std::vector<std::string> entries_below(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) out.push_back(entry.path().string());
  std::ranges::sort(out);
  return out;
}

// A link at a list file or on the way to it is refused, naming the link:
// what it leads to is neither read nor, for the version list, created.
TEST(IndexFiles, LinksAreRefused) {
  struct Case {
    const char* link;    // below the index root
    const char* target;  // as the link holds it
    const char* list;    // the list file read, below the root
    bool versions;
  };
  const Case cases[] = {
      {"index.json", "../outside/index.json", "index.json", false},
      {"p/versions.json", "../../outside/versions.json", "p/versions.json", true},
      {"p/versions.json", "../../outside/none.json", "p/versions.json", true},
      {"q", "../outside/empty", "q/versions.json", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    TempDir dir;
    const auto root = dir.path() / "idx";
    const auto outside = dir.path() / "outside";
    std::filesystem::create_directories(root / "p");
    std::filesystem::create_directories(outside / "empty");
    write_text(outside / "index.json", "{\"projects\":[]}");
    write_text(outside / "versions.json", "{\"versions\":[]}");
    const auto before = entries_below(outside);
    std::filesystem::create_symlink(c.target, root / c.link);
    auto tree = OwnedTree::open(root);
    ASSERT_TRUE(tree);
    const auto failure = [](const auto& read) { return read ? std::string("read") : read.error().message(); };
    const std::string message =
        c.versions ? failure(parse_versions_json(*tree, c.list)) : failure(parse_index_json(*tree, c.list));
    const std::string refusal =
        "`" + (root / c.link).string() + "` is a symbolic link (to `" + c.target + "`), which is not followed";
    EXPECT_NE(message.find(refusal), std::string::npos) << message;
    EXPECT_EQ(entries_below(outside), before);
  }
}


// The lists are opened for reading and writing, as they are written back:
// a missing directory on the way is NotFound and nothing is made; a list
// that cannot be written refuses before it is read; a FIFO standing there is
// refused by its kind, not waited on.
TEST(IndexFiles, OpenedForReadingAndWriting) {
  struct Case {
    const char* name;
    const char* list;      // below the index root
    bool versions;
    const char* standing;  // what stands at the list: "", "fifo", "read-only"
    bool not_found;
    const char* error;     // the start of the message, {path} for the list
  };
  const Case cases[] = {
      {"versions in a missing directory", "gone/versions.json", true, "", true, "failed to open file\n  `{path}`:\n"},
      {"index in a missing directory", "gone/index.json", false, "", true, "failed to open file\n  `{path}`:\n"},
      {"index as a FIFO", "index.json", false, "fifo", false,
       "failed to read file\n  `{path}`:\n  not a regular file (a FIFO)"},
      {"versions as a FIFO", "p/versions.json", true, "fifo", false,
       "failed to read file\n  `{path}`:\n  not a regular file (a FIFO)"},
      {"read-only index", "index.json", false, "read-only", false, "failed to open file\n  `{path}`:\n  Permission denied"},
      {"read-only versions", "p/versions.json", true, "read-only", false,
       "failed to open file\n  `{path}`:\n  Permission denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto root = dir.path() / "idx";
    std::filesystem::create_directories(root / "p");
    const auto list = root / c.list;
    const std::string text = c.versions ? "{\"versions\":[]}" : "{\"projects\":[]}";
    if (std::string_view(c.standing) == "fifo") {
      ASSERT_EQ(::mkfifo(list.c_str(), 0666), 0);
    }
    if (std::string_view(c.standing) == "read-only") {
      write_text(list, text);
      ::chmod(list.c_str(), 0444);
      std::filesystem::permissions(dir.path(), std::filesystem::perms::all, std::filesystem::perm_options::add);
      if (auto why = second_user_cannot(SecondUserNeeds::Reach, root)) GTEST_SKIP() << *why;
    }
    const auto before = entries_below(root);
    std::string expected = c.error;
    expected.replace(expected.find("{path}"), 6, list.string());
    // The read, as the second user where the list must not be writable
    // even to root; 0 when it fails as expected.
    const auto check = [&] {
      auto tree = OwnedTree::open(root);
      if (!tree) return 3;
      const auto kind_and_text = [&](const auto& read) -> std::pair<int, std::string> {
        if (read) return {1, "read"};
        return {read.error().template holds<IndexFileError::NotFound>() ? 2 : 0, read.error().message()};
      };
      const auto [kind, message] = c.versions ? kind_and_text(parse_versions_json(*tree, c.list))
                                              : kind_and_text(parse_index_json(*tree, c.list));
      if (kind == 1 || (kind == 2) != c.not_found || !message.starts_with(expected)) {
        std::fprintf(stderr, "%s\n", message.c_str());
        return 4;
      }
      return 0;
    };
    if (std::string_view(c.standing) == "read-only") {
      const auto run = run_unprivileged(check);
      EXPECT_EQ(run.status, 0) << run.failure;
      EXPECT_EQ(read_bytes(list), text);
    } else {
      EXPECT_EQ(check(), 0);
    }
    EXPECT_EQ(entries_below(root), before);
  }
}

}  // namespace
}  // namespace kestro::model::index_documents_test
