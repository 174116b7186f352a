/*
 * Checks how a project directory's `.project.json` and `.meta.json` are read into one pair,
 * information first and metadata second. The tests write documents into a temporary directory,
 * call `read_local_src_project`, and look at the pair or at the error it gives. An absent document
 * leaves its half of the pair empty, while one that is broken or at odds with the expected name or
 * publisher fails the whole read. The last test puts the same documents through
 * `read_local_src_project_below` and compares the two answers.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "kestro/project/record_files.hpp"
#include "kestro/utils/fs.hpp"
#include "support/records.hpp"
#include "test_support.hpp"

namespace kestro::project::local_src_read_test {
namespace {

using testing::kMeta;

// Success and presence are separate questions: the result converts to true even when both halves
// are empty, so a caller has to test `first` and `second` as well.
TEST(ReadLocalSrcProject, AbsentDocuments) {
  TempDir dir;
  auto both = read_local_src_project(LocalSrcProject{dir.path()});
  ASSERT_TRUE(both);
  EXPECT_FALSE(both->first);
  EXPECT_FALSE(both->second);
  write_text(dir.path() / ".meta.json", kMeta);
  // With no information document there is nothing to compare, so the expected name "x" and
  // publisher "p" do not make this read fail.
  auto only_meta = read_local_src_project(LocalSrcProject{dir.path(), {}, {}, "x", std::optional<std::string>("p")});
  ASSERT_TRUE(only_meta);
  EXPECT_FALSE(only_meta->first);
  EXPECT_TRUE(only_meta->second);
  write_text(dir.path() / "file", "");
  // The project path is itself a regular file here, so no record can lie below it. That counts as
  // absence, not as an error.
  auto not_dir = read_local_src_project(LocalSrcProject{dir.path() / "file"});
  ASSERT_TRUE(not_dir);
  EXPECT_FALSE(not_dir->first);
}

TEST(ReadLocalSrcProject, Expectations) {
  TempDir dir;
  write_text(dir.path() / ".project.json", R"({"name":"A","publisher":"Acme","version":"1.0.0"})");
  using Publisher = std::optional<std::optional<std::string>>;
  // The publisher has two layers. An empty outer optional asks for no check,
  // `Publisher(std::in_place)` holds an empty inner one and so expects a project without a
  // publisher, and `Publisher("acme")` expects that text. Comparison is by exact case, and the
  // third case, wrong in both name and publisher, shows that the publisher is reported first.
  struct Case {
    std::optional<std::string> name;
    Publisher publisher;
    std::string message;  // empty: reads
  } cases[] = {
      {"a", std::nullopt, "project name `A` does not match expected `a`"},
      {"a", Publisher(std::in_place), "project publisher `Acme` does not match expected `<none>`"},
      {"x", Publisher("acme"), "project publisher `Acme` does not match expected `acme`"},
      {"A", Publisher("Acme"), ""},
      {std::nullopt, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    LocalSrcProject project{dir.path()};
    project.expected_name = c.name;
    project.expected_publisher = c.publisher;
    auto r = read_local_src_project(project);
    if (c.message.empty()) {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(r->first->name, "A");
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), c.message);
    }
  }
  write_text(dir.path() / ".project.json", R"({"name":"A","version":"1.0.0"})");
  LocalSrcProject none_expected{dir.path()};
  none_expected.expected_publisher = Publisher("acme");
  EXPECT_EQ(read_local_src_project(none_expected).error().message(),
            "project publisher `<none>` does not match expected `acme`");
}

TEST(ReadLocalSrcProject, BrokenDocuments) {
  TempDir dir;
  write_text(dir.path() / ".project.json", R"({"name":"A","version":"1.0.0"})");
  // The closing brace is left off after 11 characters, which is where the message's column 11
  // comes from. The information document is valid, so the failure shows that one broken half is
  // enough to lose the pair.
  write_text(dir.path() / ".meta.json", "{\"index\":{}");
  auto r = read_local_src_project(LocalSrcProject{dir.path()});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().holds<LocalSrcError::Deserialize>());
  EXPECT_EQ(r.error().message(),
            "project deserialization error: failed to deserialize `.meta.json`: EOF while parsing an object at line 1 "
            "column 11");
  std::filesystem::remove(dir.path() / ".meta.json");
  // A directory under the record's name exists but cannot be read as a file. It must not pass for
  // an absent document, and its system error is reported with the same deserialization prefix as
  // bad JSON.
  std::filesystem::create_directory(dir.path() / ".meta.json");
  auto as_dir = read_local_src_project(LocalSrcProject{dir.path()});
  ASSERT_FALSE(as_dir);
  EXPECT_EQ(as_dir.error().message(),
            "project deserialization error: failed to deserialize `.meta.json`: Is a directory (os error 21)");
}

}  // namespace
}  // namespace kestro::project::local_src_read_test

namespace kestro::project::local_src_read_test {
namespace {

TEST(ReadLocalSrcProject, PermissionFailures) {
  TempDir dir;
  // The second user has to pass through the temporary directory to reach either project, so it is
  // opened to everyone before the narrower modes are set below it.
  std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
  auto locked = dir.path() / "locked";
  write_text(locked / ".project.json", R"({"name":"A","version":"1.0.0"})");
  auto unsearchable = dir.path() / "unsearchable";
  write_text(unsearchable / "p" / ".project.json", R"({"name":"A","version":"1.0.0"})");
  std::filesystem::permissions(locked, std::filesystem::perms::all);
  // Only the file is closed: its directory stays open to all, so the record is found and it is the
  // open that fails.
  std::filesystem::permissions(locked / ".project.json", std::filesystem::perms::none);
  // Here the parent directory is closed to other users, so the second user cannot even look up `p`
  // or what lies in it.
  std::filesystem::permissions(unsearchable, std::filesystem::perms::owner_all);
  if (auto why = second_user_cannot(SecondUserNeeds::Reach, locked)) GTEST_SKIP() << *why;

  // The return value names the check that failed: 1 for the wrong kind of result, 2 and 3 for the
  // start and end of the message, 4 for the hidden project, and 0 when all hold.
  const auto result = run_unprivileged([&] {
    auto unreadable = read_local_src_project(LocalSrcProject{locked});
    if (unreadable || !unreadable.error().holds<LocalSrcError::Io>()) return 1;
    if (!unreadable.error().message().starts_with("failed to open file\n  `")) return 2;
    if (!unreadable.error().message().ends_with("Permission denied (os error 13)")) return 3;
    // A record that cannot be reached reads as absent, unlike the one above that is reached but
    // may not be opened.
    auto hidden = read_local_src_project(LocalSrcProject{unsearchable / "p"});
    if (!hidden || hidden->first || hidden->second) return 4;
    return 0;
  });
  EXPECT_EQ(result, 0);
}

}  // namespace
}  // namespace kestro::project::local_src_read_test

namespace kestro::project::local_src_read_test {
namespace {

TEST(ReadLocalSrcProject, RecordThatIsNoPlainFile) {
  // What a hostile directory can put at `.project.json`: each is refused at
  // once with the file's path, the reader neither waiting for a writer nor
  // reading without end. Each read runs in a child with an alarm and an
  // address-space bound, so that a reader that waits or grows fails the
  // test instead of stopping the run.
  struct Case {
    const char* name;
    // Puts the object under test at the given record path. It runs before the limited child
    // starts, so the child does nothing but the read.
    std::function<void(const std::filesystem::path& record)> make;
    const char* io_text;
  } cases[] = {
      {"FIFO", [](const std::filesystem::path& r) { ::mkfifo(r.c_str(), 0600); }, "not a regular file"},
      {"link to /dev/zero", [](const std::filesystem::path& r) { std::filesystem::create_symlink("/dev/zero", r); },
       "not a regular file"},
      {"sparse file past the size bound",
       [](const std::filesystem::path& r) {
         write_text(r, "{");
         // Growing the file by resizing gives it a length one byte past the bound without writing
         // that much data.
         std::filesystem::resize_file(r, kMaxDocumentFileSize + 1);
       },
       "file too large"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    auto record = dir.path() / ".project.json";
    c.make(record);
    std::string expected = "failed to read file\n  `" + record.string() + "`:\n  " + c.io_text;
    // 1 GiB more than the child already maps (a sanitizer's shadow included).
    int status = run_with_memory_limit(std::uint64_t{1} << 30, [&] {
      ::alarm(10);
      // The child returns 1 if the read succeeded and 2 if it failed with another kind or text, so
      // only the exact I/O error gives 0.
      auto r = read_local_src_project(LocalSrcProject{dir.path()});
      if (r) return 1;
      return r.error().holds<LocalSrcError::Io>() && r.error().message() == expected ? 0 : 2;
    });
    EXPECT_EQ(status, 0) << c.name;
  }
}

}  // namespace
}  // namespace kestro::project::local_src_read_test

namespace kestro::project::local_src_read_test {
namespace {

// The records of a copy read below its environment's directory, both in one
// batch, are those read by path, and so are the failures: each case's
// documents are read both ways and compared, value or message.
TEST(ReadLocalSrcProjectBelow, AgreesWithTheReadByPath) {
  const std::string info = R"({"name":"A","publisher":"Acme","version":"1.0.0"})";
  // `reads` states the outcome both ways must have. Without it, two reads that wrongly failed with
  // the same message would still agree and pass.
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path& root, const std::filesystem::path& outside)> make;
    std::optional<std::string> expected_name;
    bool reads;
  } cases[] = {
      {"both documents",
       [&](auto& root, auto&) {
         write_text(root / ".project.json", info);
         write_text(root / ".meta.json", kMeta);
       },
       "A", true},
      {"no documents", [](auto&, auto&) {}, std::nullopt, true},
      {"no metadata", [&](auto& root, auto&) { write_text(root / ".project.json", info); }, std::nullopt, true},
      {"an empty information document",
       [](auto& root, auto&) {
         // An empty file is not the same as no file: it is present, holds no JSON value, and fails
         // the read.
         write_text(root / ".project.json", "");
         write_text(root / ".meta.json", kMeta);
       },
       std::nullopt, false},
      {"broken metadata",
       [&](auto& root, auto&) {
         write_text(root / ".project.json", info);
         write_text(root / ".meta.json", "{\"index\":{}");
       },
       std::nullopt, false},
      {"a name that is not the expected one",
       [&](auto& root, auto&) {
         write_text(root / ".project.json", info);
         write_text(root / ".meta.json", kMeta);
       },
       "B", false},
      {"documents behind links out of the environment",
       [&](auto& root, auto& outside) {
         write_text(outside / "info", info);
         write_text(outside / "meta", kMeta);
         // The link targets lie in a second temporary directory, outside the environment. The read
         // below the descriptor has to follow them as the read by path does, so it cannot be
         // confined to the environment's tree.
         std::filesystem::create_symlink(outside / "info", root / ".project.json");
         std::filesystem::create_symlink(outside / "meta", root / ".meta.json");
       },
       "A", true},
      {"metadata that is a directory",
       [&](auto& root, auto&) {
         write_text(root / ".project.json", info);
         std::filesystem::create_directories(root / ".meta.json");
       },
       std::nullopt, false},
      {"metadata that is a FIFO",
       [&](auto& root, auto&) {
         write_text(root / ".project.json", info);
         ::mkfifo((root / ".meta.json").c_str(), 0600);
       },
       std::nullopt, false},
  };
  for (const Case& c : cases) {
    TempDir environment;
    TempDir outside;
    // These two components must stay the same as the relative "lib/p" passed with the descriptor
    // below, or the two reads would look at different directories.
    const auto root = environment.path() / "lib" / "p";
    std::filesystem::create_directories(root);
    c.make(root, outside.path());
    LocalSrcProject project{root};
    project.expected_name = c.expected_name;
    auto by_path = read_local_src_project(project);
    // An `O_PATH` descriptor serves only as a starting point for lookups, not for reading.
    // `environment_fd` keeps ownership and has to outlive the call that borrows its number.
    auto environment_fd = open_path(environment.path(), O_PATH | O_DIRECTORY);
    ASSERT_TRUE(environment_fd) << c.name;
    auto below = read_local_src_project_below(project, environment_fd->get(), "lib/p");
    // Both outcomes are asserted before either is opened, since the next step takes the value or
    // the error of each according to `reads`.
    ASSERT_EQ(by_path.has_value(), c.reads) << c.name;
    ASSERT_EQ(below.has_value(), c.reads) << c.name;
    if (c.reads) EXPECT_EQ(*below, *by_path) << c.name;
    else EXPECT_EQ(below.error().message(), by_path.error().message()) << c.name;
  }
}

}  // namespace
}  // namespace kestro::project::local_src_read_test
