#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "kestro/commands/command_locks.hpp"
#include "kestro/commands/lock/sync.hpp"
#include "kestro/env/maintenance.hpp"
#include "kestro/lock/lock.hpp"
#include "test_support.hpp"

namespace kestro::commands::environment_hold_test {
namespace {

namespace fs = std::filesystem;

// However the environment directory is spelled, a second hold waits for the
// first: the lock lives inside the directory.
TEST(EnvironmentHold, EverySpellingTakesTheOneLock) {
  TempDir dir;
  const fs::path env = dir.path() / ".kestro";
  for (const fs::path& second : {env, env / ".", fs::path(env.string() + "/"), dir.path() / "." / ".kestro"}) {
    SCOPED_TRACE(second.string());
    std::optional<std::expected<EnvironmentHold, FsIoError>> first(hold_environment_tree(env));
    ASSERT_TRUE(first->has_value()) << first->error().message();
    EXPECT_TRUE(fs::is_regular_file(env / kEnvironmentLockFile));
    std::atomic<bool> taken = false;
    std::thread other([&] {
      auto held = hold_environment_tree(second);
      EXPECT_TRUE(held.has_value()) << held.error().message();
      taken = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(taken) << "the second hold did not wait";
    first.reset();
    other.join();
    EXPECT_TRUE(taken);
    EXPECT_FALSE(fs::exists(env / kEnvironmentLockFile)) << "the lock file goes with its hold";
  }
}

// A link at the environment directory itself is refused before anything is
// made or locked there, naming the link and where it leads; the environment
// it leads to stays as it was.
TEST(EnvironmentHold, LinkAtTheEnvironmentIsRefused) {
  TempDir dir;
  const fs::path other = dir.path() / "other" / ".kestro";
  fs::create_directories(other);
  write_text(other / "env.toml", "kept");
  fs::create_directories(dir.path() / "app");
  const fs::path link = dir.path() / "app" / ".kestro";
  fs::create_directory_symlink("../other/.kestro", link);
  auto held = hold_environment_tree(link);
  ASSERT_FALSE(held.has_value());
  const std::string text = held.error().message();
  EXPECT_NE(text.find(link.string()), std::string::npos) << text;
  EXPECT_NE(text.find("../other/.kestro"), std::string::npos) << text;
  EXPECT_FALSE(fs::exists(other / kEnvironmentLockFile));
  EXPECT_EQ(read_bytes(other / "env.toml"), "kept");
}

// The hold of an environment not made yet makes its directory, and only
// that.
TEST(EnvironmentHold, MakesTheDirectoryOfANewEnvironment) {
  TempDir dir;
  const fs::path env = dir.path() / ".kestro";
  {
    auto held = hold_environment_tree(env);
    ASSERT_TRUE(held.has_value()) << held.error().message();
    EXPECT_TRUE(fs::is_directory(env));
  }
  EXPECT_TRUE(fs::is_empty(env));
  EXPECT_FALSE(hold_environment_tree(dir.path() / "missing" / ".kestro").has_value());
}

// A sync writes the environment it held, new or found: when another
// directory takes the environment's path between the hold and the first
// write, `env.toml` is written into the held directory (moved away) and the
// newcomer is left alone.
TEST(EnvironmentHold, ASyncWritesTheHeldDirectoryThoughAnotherTakesItsPath) {
  for (const bool existing : {false, true}) {
    SCOPED_TRACE(existing ? "found environment" : "new environment");
    TempDir dir;
    const fs::path root = dir.path() / "app";
    const fs::path env = root / ".kestro";
    const fs::path moved = dir.path() / "moved";
    fs::create_directories(root);
    if (existing) {
      ASSERT_TRUE(env::do_env_local_dir(env).has_value());
    }
    commands::Run run;
    run.place = Place{std::nullopt, project::LocalSrcProject(root), std::nullopt, root};
    auto held = hold_environment(run.place);
    ASSERT_TRUE(held.has_value()) << held.error().message();
    EXPECT_EQ(run.place.environment.has_value(), existing);

    fs::rename(env, moved);
    fs::create_directory(env);

    lock::Lock lock = lock::Lock::create();
    lock::Project own;
    own.publisher = "acme";
    own.name = "app";
    own.version = "1.0.0";
    own.identifiers = {"urn:kestro:acme/app"};
    own.sources = {project::EditableSource{"."}};
    lock.project.push_back(std::move(own));
    auto synced = sync_locked_project(lock, project_sync_request(std::move(run), root, false), *held);
    ASSERT_TRUE(synced.has_value()) << synced.error().message();
    ASSERT_EQ(synced->entries.size(), 1U);

    EXPECT_NE(read_bytes(moved / "env.toml").find("urn:kestro:acme/app"), std::string::npos);
    EXPECT_TRUE(fs::is_empty(env)) << "the directory put in the environment's place was written";
  }
}

}  // namespace
}  // namespace kestro::commands::environment_hold_test
