// The clone command's entry, as both front ends would call it: a local
// project copied into a new target, locked there and synced into a new
// environment beside it; a target in the way stops it with its typed error
// and leaves the target as it was.
#include "kestro/commands/env/clone.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "kestro/lock/lock_read.hpp"
#include "support/records.hpp"
#include "test_support.hpp"

namespace kestro::commands::commands_clone_test {
namespace {

namespace fs = std::filesystem;
using testing::info_json;
using testing::write_project;

// The target is given absolute: the command looks at a relative one from
// the process's own current directory, as the command line's is.
CloneRequest path_request(const fs::path& cwd, const fs::path& source, const fs::path& target) {
  Run run;
  run.place.dir = cwd;
  run.resolution.no_index = true;
  return CloneRequest{std::move(run), {}, target.string(), source.string(), std::nullopt, false};
}

TEST(CloneCommand, APathIsCopiedLockedAndSyncedBesideTheCopy) {
  TempDir tmp;
  write_project(tmp.path() / "lib", info_json("lib", "acme"));
  auto cloned = command_clone(path_request(tmp.path(), tmp.path() / "lib", tmp.path() / "copy"));
  ASSERT_TRUE(cloned) << cloned.error().message();
  const fs::path copy = tmp.path() / "copy";
  EXPECT_TRUE(fs::exists(copy / ".project.json"));
  auto lock = lock::parse_lock(read_bytes(copy / "kestro-lock.toml"));
  ASSERT_TRUE(lock) << lock.error().message();
  ASSERT_EQ(lock->project.size(), 1u);
  EXPECT_EQ(lock->project[0].name, "lib");
  // Cloned by path: known by no identifier.
  EXPECT_TRUE(lock->project[0].identifiers.empty());
  EXPECT_TRUE(fs::exists(copy / ".kestro" / "env.toml"));
}

TEST(CloneCommand, NoDepsStopsAfterTheCopy) {
  TempDir tmp;
  write_project(tmp.path() / "lib", info_json("lib", "acme"));
  CloneRequest request = path_request(tmp.path(), tmp.path() / "lib", tmp.path() / "copy");
  request.no_deps = true;
  ASSERT_TRUE(command_clone(std::move(request)));
  EXPECT_TRUE(fs::exists(tmp.path() / "copy" / ".project.json"));
  EXPECT_FALSE(fs::exists(tmp.path() / "copy" / "kestro-lock.toml"));
  EXPECT_FALSE(fs::exists(tmp.path() / "copy" / ".kestro"));
}

TEST(CloneCommand, RefusalsComeAsTypedErrorsAndTouchNothing) {
  TempDir tmp;
  write_project(tmp.path() / "lib", info_json("lib", "acme"));
  write_text(tmp.path() / "full" / "keep.txt", "kept");
  auto not_empty = command_clone(path_request(tmp.path(), tmp.path() / "lib", tmp.path() / "full"));
  ASSERT_FALSE(not_empty);
  EXPECT_TRUE(not_empty.error().holds<CloneError::TargetNotEmpty>()) << not_empty.error().debug();
  EXPECT_EQ(read_bytes(tmp.path() / "full" / "keep.txt"), "kept");

  // A version the project does not have: the copy is undone, and the
  // directories made for it (the target and its parent) go; a directory
  // that was there stays.
  CloneRequest wrong = path_request(tmp.path(), tmp.path() / "lib", tmp.path() / "made" / "other");
  wrong.version = "9.9.9";
  auto mismatch = command_clone(std::move(wrong));
  ASSERT_FALSE(mismatch);
  const auto* version = mismatch.error().get_if<CloneError::VersionMismatch>();
  ASSERT_NE(version, nullptr) << mismatch.error().debug();
  EXPECT_EQ(version->given, "9.9.9");
  EXPECT_FALSE(fs::exists(tmp.path() / "made"));
  fs::create_directory(tmp.path() / "there");
  CloneRequest again = path_request(tmp.path(), tmp.path() / "lib", tmp.path() / "there");
  again.version = "9.9.9";
  ASSERT_FALSE(command_clone(std::move(again)));
  EXPECT_TRUE(fs::is_directory(tmp.path() / "there"));
  EXPECT_TRUE(fs::is_empty(tmp.path() / "there"));
}

// A copy that fails part-way (a file larger than the process may write) is
// undone in the directory it was written to, whatever the target is: one the
// clone made goes, one that was there stays empty, and a link the user gave
// keeps the directory it leads to, emptied through that same link.
TEST(CloneCommand, ACopyThatFailsPartWayLeavesNothingWhereItWrote) {
  enum class Target { New, Empty, LinkToEmpty };
  for (const Target kind : {Target::New, Target::Empty, Target::LinkToEmpty}) {
    SCOPED_TRACE(static_cast<int>(kind));
    TempDir tmp;
    const fs::path lib = tmp.path() / "lib";
    write_project(lib, info_json("lib", "acme"),
                  R"({"index":{"Big":"big.sysml"},"created":"2025-01-01T00:00:00Z"})");
    write_text(lib / "big.sysml", std::string(64 * 1024, 'x'));
    const fs::path target = tmp.path() / "t";
    const fs::path linked = tmp.path() / "linked";
    if (kind == Target::Empty) fs::create_directory(target);
    if (kind == Target::LinkToEmpty) {
      fs::create_directory(linked);
      fs::create_directory_symlink("linked", target);
    }
    CloneRequest request = path_request(tmp.path(), lib, target);
    request.no_deps = true;
    auto cloned = with_file_size_limit(16 * 1024, [&] { return command_clone(std::move(request)); });
    ASSERT_FALSE(cloned);
    EXPECT_TRUE(cloned.error().holds<CloneError::CopyProject>()) << cloned.error().debug();
    switch (kind) {
      case Target::New: EXPECT_FALSE(fs::exists(fs::symlink_status(target))); break;
      case Target::Empty: EXPECT_TRUE(fs::is_directory(target) && fs::is_empty(target)); break;
      case Target::LinkToEmpty:
        EXPECT_TRUE(fs::is_symlink(target));
        EXPECT_TRUE(fs::is_directory(linked) && fs::is_empty(linked));
        break;
    }
  }
}

}  // namespace
}  // namespace kestro::commands::commands_clone_test
