// A sync killed at any point leaves an environment that still parses and
// that the next sync brings in line with the lock.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "kestro/commands/lock/sync.hpp"
#include "kestro/commands/lock/sync_environment.hpp"
#include "kestro/env/maintenance.hpp"
#include "support/records.hpp"
#include "test_support.hpp"

namespace kestro::commands::sync_killed_test {

using project::LocalSrcProject;
using project::LocalSrcSource;

namespace {

namespace fs = std::filesystem;

// Project count of each lock, and so also the number of entries the environment must list once a
// round is repaired.
constexpr int kProjects = 30;

// A lock of `kProjects` source projects named `prefix`0.. under `root`.
lock::Lock make_lock(const fs::path& root, std::string_view prefix) {
  // Works on the disk as well as in memory: each project is written under `root` first, then
  // listed in the lock with its source path relative to `root`.
  lock::Lock lock = lock::Lock::create();
  for (int i = 0; i < kProjects; ++i) {
    const std::string name = fmt::format("{}{}", prefix, i);
    testing::write_project(root / name, testing::info_json(name, "acme"));
    for (int f = 0; f < 20; ++f) write_text(root / name / fmt::format("f{}.sysml", f), "package P;\n");
    lock::Project p;
    p.publisher = "acme";
    p.name = name;
    p.version = "1.0.0";
    p.identifiers = {"urn:kestro:acme/" + name};
    // The checksum is taken from the tree on disk, so it has to come after the project's writes
    // above; a file written later would leave the lock with a stale checksum.
    p.sources = {LocalSrcSource{name, LocalSrcProject(root / name).checksum_hex()->hex}};
    lock.project.push_back(std::move(p));
  }
  return lock;
}

// Opens the environment from disk on each call, so a sync starts from what the previous process
// left there and not from metadata in memory. False stands for a failed open as well as a failed
// sync.
bool sync_into(const fs::path& env_dir, const fs::path& base, const lock::Lock& lock) {
  auto env = env::LocalDirectoryEnv::open(env_dir);
  if (!env) return false;
  SyncSettings settings{base, nullptr, {}, nullptr, false};
  SyncOutcome outcome;
  return sync_environment(lock, *env, settings, std::nullopt, settings.base_dir, outcome).has_value();
}

TEST(SyncKill, AKilledSyncIsRepairedByTheNext) {
  TempDir dir;
  const lock::Lock old_lock = make_lock(dir.path(), "old");
  const lock::Lock new_lock = make_lock(dir.path(), "new");
  const fs::path env_dir = dir.path() / ".kestro";
  ASSERT_TRUE(env::do_env_local_dir(env_dir));

  // Times a sync into an empty environment, which installs 30 projects and has none to prune. The
  // kill delays below are scaled by this span.
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(sync_into(env_dir, dir.path(), new_lock));
  const auto span = std::chrono::steady_clock::now() - started;
  std::mt19937 random(11);
  for (int round = 0; round < 16; ++round) {
    // From a full environment of the other lock: installs and prunes.
    const lock::Lock& from = round % 2 ? new_lock : old_lock;
    // Even rounds go from old to new, odd rounds from new to old. A finished round leaves the
    // state the next one starts from, so only round 0 has to replace all projects at the sync to
    // `from`.
    const lock::Lock& to = round % 2 ? old_lock : new_lock;
    ASSERT_TRUE(sync_into(env_dir, dir.path(), from));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // `_exit` ends the child without running destructors, so the child's copy of `dir` does not
    // delete the directory the parent still uses.
    if (child == 0) ::_exit(sync_into(env_dir, dir.path(), to) ? 0 : 1);
    // The delay runs from 0 to 1.98 spans: a draw of 25 gives half a span, 99 gives 99/50. Late
    // draws allow for a replacing sync that takes longer than the timed one.
    std::this_thread::sleep_for(span * (random() % 100) / 50);
    ::kill(child, SIGKILL);
    // The wait makes sure the child is gone before the environment is read. The status is not
    // checked, as a sync that finished before its kill is a valid round too.
    int status = 0;
    ::waitpid(child, &status, 0);

    // Opened before the repairing sync, so this checks the metadata exactly as the kill left it.
    auto opened = env::LocalDirectoryEnv::open(env_dir);
    ASSERT_TRUE(opened) << "round " << round << ": " << render_error_chain(opened.error());
    ASSERT_TRUE(sync_into(env_dir, dir.path(), to)) << "round " << round;
    auto after = env::LocalDirectoryEnv::open(env_dir);
    ASSERT_TRUE(after);
    ASSERT_EQ(after->metadata.projects.size(), static_cast<std::size_t>(kProjects)) << "round " << round;
    std::set<fs::path> listed;
    for (std::size_t i = 0; i < after->metadata.projects.size(); ++i) {
      const env::EnvProject& e = after->metadata.projects[i];
      // The two locks share no identifiers, so an entry left over from `from` is found here even
      // when the count is right.
      EXPECT_NE(std::ranges::find_if(to.project, [&](const lock::Project& p) { return p.identifiers == e.identifiers; }),
                to.project.end());
      EXPECT_TRUE(fs::exists(env_dir / e.path / ".project.json")) << e.path;
      listed.insert(env_dir / e.path);
    }
    // A tree the killed sync placed but did not list yet is gone too.
    std::set<fs::path> trees;
    for (const auto& e : fs::directory_iterator(env_dir / "lib")) trees.insert(e.path());
    // Equal sets rule out both a tree without an entry and an entry without a tree.
    EXPECT_EQ(trees, listed) << "round " << round;
  }
}

}  // namespace
}  // namespace kestro::commands::sync_killed_test
