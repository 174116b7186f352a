// What a process killed in the middle of an install leaves behind: the
// environment holds the previous tree and entry or the new ones, never a
// part, and nothing outside the environment directory changes.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "kestro/env/install.hpp"
#include "kestro/env/maintenance.hpp"
#include "support/records.hpp"
#include "test_support.hpp"

namespace kestro::env::install_killed_test {

using project::EnvProjectChecksum;
using project::LocalSrcProject;

namespace {

namespace fs = std::filesystem;

constexpr char kIri[] = "urn:kestro:acme/big";
constexpr int kFiles = 2000;

std::string file_of(int i) { return "d" + std::to_string(i % 20) + "/f" + std::to_string(i) + ".sysml"; }

// A project of `version` whose files all begin with `tag`.
void make_big_project(const fs::path& dir, std::string_view version, std::string_view tag) {
  std::string index;
  for (int i = 0; i < kFiles; ++i) {
    if (i > 0) index += ",";
    index += "\"S" + std::to_string(i) + "\":\"" + file_of(i) + "\"";
    write_text(dir / file_of(i), std::string(tag) + " " + std::to_string(i));
  }
  testing::write_project(dir, testing::info_json("big", "acme", version),
                         "{\"index\":{" + index + "},\"created\":\"2025-01-01T00:00:00Z\"}");
}

// The tag all files of an installed tree begin with, or a description of
// what is wrong with the tree.
std::string tree_tag(const fs::path& tree) {
  if (!model::parse_project_info(read_bytes(tree / ".project.json")) ||
      !model::parse_project_meta(read_bytes(tree / ".meta.json")))
    return "records missing";
  std::string tag;
  for (int i = 0; i < kFiles; ++i) {
    const std::string text = read_bytes(tree / file_of(i));
    const auto space = text.find(' ');
    if (space == std::string::npos || text.substr(space + 1) != std::to_string(i))
      return "file " + file_of(i) + " incomplete";
    if (i == 0) tag = text.substr(0, space);
    if (text.substr(0, space) != tag) return "files of both versions";
  }
  return tag;
}

// Every file below `dir` with its bytes, the environment directory left out.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
    if (it->path().filename() == ".kestro") {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file()) out[fs::relative(it->path(), dir).string()] = read_bytes(it->path());
  }
  return out;
}

struct Installed {
  std::string tag;  // "old" or "new"
  std::optional<EnvProjectChecksum> checksum;
};

// The state the environment is in: one entry of kIri 1.0.0 whose tree is
// complete; a failure otherwise.
::testing::AssertionResult read_state(const fs::path& env_dir, Installed& out) {
  auto env = LocalDirectoryEnv::open(env_dir);
  if (!env) return ::testing::AssertionFailure() << "env.toml: " << render_error_chain(env.error());
  if (env->metadata.projects.size() != 1)
    return ::testing::AssertionFailure() << "entries: " << env->metadata.projects.size();
  const EnvProject& entry = env->metadata.projects[0];
  out.tag = tree_tag(env->environment_path / entry.path);
  out.checksum = entry.checksum;
  if (out.tag != "old" && out.tag != "new") return ::testing::AssertionFailure() << "tree: " << out.tag;
  // A child killed while it copied across file systems leaves its hidden
  // holding directory beside the tree; no other directory may appear.
  int trees = 0;
  for (const auto& e : fs::directory_iterator(env->environment_path / "lib"))
    if (!e.path().filename().string().starts_with(".kestro-placing-")) ++trees;
  if (trees != 1) return ::testing::AssertionFailure() << "lib holds " << trees << " trees";
  return ::testing::AssertionSuccess();
}

// Installs the old and the new content in turn in children killed at random
// points, with the system's temporary area at `tmp` (where killed children
// leave their staging directories; emptied after each round).
void kill_installs(const fs::path& tmp) {
  TempDir dir;
  ScopedEnv tmpdir({{"TMPDIR", tmp.string()}});
  const fs::path user = dir.path() / "user";
  make_big_project(user / "old", "1.0.0", "old");
  make_big_project(user / "new", "1.0.0", "new");
  write_text(user / "kestro.toml", "# the user's own file beside the environment\n");
  auto created = do_env_local_dir(user / ".kestro");
  ASSERT_TRUE(created.has_value()) << created.error().message();
  LocalDirectoryEnv env = std::move(*created);
  const fs::path env_dir = env.environment_path;
  const auto install = [&](LocalDirectoryEnv& e, std::string_view tag) {
    return install_project(kIri, "1.0.0", LocalSrcProject(user / std::string(tag)),
                           EnvProjectChecksum::src(std::string(tag)), e, true, false);
  };
  ASSERT_TRUE(install(env, "old").has_value());
  const auto user_files = snapshot(user);

  // How long one install takes here, to spread the kills over it.
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(install(env, "new").has_value());
  ASSERT_TRUE(install(env, "old").has_value());
  const auto one = (std::chrono::steady_clock::now() - started) / 2;
  const auto one_us = std::chrono::duration_cast<std::chrono::microseconds>(one).count();

  std::mt19937 random(20261211);
  std::uniform_int_distribution<long> delay_us(0, one_us + one_us / 4);
  Installed state{"old", EnvProjectChecksum::src("old")};
  int rounds = 0, completed = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (rounds < 12 || std::chrono::steady_clock::now() < until) {
    const std::string next = state.tag == "old" ? "new" : "old";
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      auto opened = LocalDirectoryEnv::open(env_dir);
      if (!opened) ::_exit(2);
      ::_exit(install(*opened, next).has_value() ? 0 : 1);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFEXITED(status)) {
      ASSERT_EQ(WEXITSTATUS(status), 0) << "the install failed in round " << rounds;
      ++completed;
    }
    Installed now;
    ASSERT_TRUE(read_state(env_dir, now)) << "after round " << rounds;
    ASSERT_TRUE(now.tag == state.tag || now.tag == next) << now.tag;
    if (WIFEXITED(status)) {
      ASSERT_EQ(now.tag, next);
    }
    ASSERT_TRUE(now.checksum == EnvProjectChecksum::src(state.tag) || now.checksum == EnvProjectChecksum::src(next));
    state = now;
    for (const auto& e : fs::directory_iterator(tmp)) fs::remove_all(e.path());
    ++rounds;
  }
  EXPECT_EQ(snapshot(user), user_files) << "nothing outside the environment changes";
  EXPECT_LT(completed, rounds) << "every install finished before its kill";
}

TEST(InstallKilled, EnvironmentHoldsTheOldOrTheNewTreeAfterEveryKill) {
  TempDir tmp;
  kill_installs(tmp.path());
}

// The staged copy crosses file systems to reach the environment: it is
// copied beside the target and exchanged with it there.
TEST(InstallKilled, TemporaryAreaOnAnotherFileSystem) {
  TempDir here;
  const auto other = other_file_system_dir(here.path());
  if (!other) GTEST_SKIP() << "no second file system at /dev/shm";
  kill_installs(*other);
  fs::remove_all(*other);
}

}  // namespace
}  // namespace kestro::env::install_killed_test
