/*
 * Checks how many threads a pool may use: first the CPU quota worked out from control-group files,
 * then the limit an affinity mask puts on pool_workers and OrderedPipeline. The quota test passes
 * in the two /proc texts and a temporary root, so it does not depend on the machine's own groups.
 * The affinity test takes two steps: PinnedToTwoCpus starts this program again under taskset with
 * an environment variable set, and AtMostTwoThreads, skipped without that variable, does the
 * checking in the copy.
 */
#include <sched.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kestro/utils/cpus.hpp"
#include "kestro/utils/ordered_pipeline.hpp"
#include "support/process.hpp"
#include "test_support.hpp"

namespace kestro::cpus_test {
namespace {

// The quota read from control-group trees laid out under a directory, as
// /proc/self/cgroup and /proc/self/mountinfo describe them.
TEST(CgroupCpuQuota, QuotaOfTheGroupOrAGroupAbove) {
  // In a mount line the fourth field is the part of the group tree that is mounted and the fifth
  // is the mount point. The former is taken off the group's path before the rest is looked up
  // under the latter.
  const std::string v2_mount = "30 25 0:26 / /sys/fs/cgroup rw,nosuid - cgroup2 cgroup2 rw,nsdelegate\n";
  const std::string v1_mount =
      "31 25 0:27 / /sys/fs/cgroup/cpu,cpuacct rw,nosuid shared:9 - cgroup cgroup rw,cpu,cpuacct\n";
  struct Case {
    const char* name;
    std::string self_cgroup;
    std::string mountinfo;
    std::vector<std::pair<std::string, std::string>> files;
    std::optional<std::size_t> quota;
  };
  // The result is quota over period, rounded up: 150000/100000 gives 2, 20000/100000 gives 1 and
  // 250000/100000 gives 3. Where several limits apply the lowest counts, so 1 CPU on /app beats 4
  // on /app/job.
  const std::vector<Case> cases = {
      {"v2 quota on the group, rounded up", "0::/app/job\n", v2_mount,
       {{"sys/fs/cgroup/app/job/cpu.max", "150000 100000\n"}}, 2},
      {"v2 without a quota", "0::/app/job\n", v2_mount, {{"sys/fs/cgroup/app/job/cpu.max", "max 100000\n"}},
       std::nullopt},
      {"v2 quota of a group above, lower than the group's", "0::/app/job\n", v2_mount,
       {{"sys/fs/cgroup/app/cpu.max", "100000 100000\n"}, {"sys/fs/cgroup/app/job/cpu.max", "400000 100000\n"}}, 1},
      {"v2 quota below a whole CPU", "0::/app\n", v2_mount, {{"sys/fs/cgroup/app/cpu.max", "20000 100000\n"}}, 1},
      {"v2 tree mounted from the group down", "0::/app/job\n",
       "30 25 0:26 /app/job /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n", {{"sys/fs/cgroup/cpu.max", "300000 100000\n"}},
       3},
      {"v2 group outside what is mounted", "0::/other\n", "30 25 0:26 /app /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n",
       {{"sys/fs/cgroup/cpu.max", "100000 100000\n"}}, std::nullopt},
      {"v2 mount point with an escaped space", "0::/g\n",
       "30 25 0:26 / /cg\\040two rw shared:1 master:2 - cgroup2 none rw\n", {{"cg two/g/cpu.max", "200000 100000\n"}},
       2},
      {"v1 cpu controller quota", "12:cpu,cpuacct:/job\n0::/\n", v1_mount,
       {{"sys/fs/cgroup/cpu,cpuacct/job/cpu.cfs_quota_us", "250000\n"},
        {"sys/fs/cgroup/cpu,cpuacct/job/cpu.cfs_period_us", "100000\n"}},
       3},
      {"v1 without a quota", "12:cpu,cpuacct:/job\n", v1_mount,
       {{"sys/fs/cgroup/cpu,cpuacct/job/cpu.cfs_quota_us", "-1\n"},
        {"sys/fs/cgroup/cpu,cpuacct/job/cpu.cfs_period_us", "100000\n"}},
       std::nullopt},
      {"v1 mount of other controllers only", "5:memory:/job\n",
       "31 25 0:27 / /sys/fs/cgroup/memory rw - cgroup cgroup rw,memory\n",
       {{"sys/fs/cgroup/memory/job/cpu.cfs_quota_us", "100000\n"},
        {"sys/fs/cgroup/memory/job/cpu.cfs_period_us", "100000\n"}},
       std::nullopt},
      {"v1 and v2 both set: the lower", "12:cpu,cpuacct:/job\n0::/job\n", v1_mount + v2_mount,
       {{"sys/fs/cgroup/cpu,cpuacct/job/cpu.cfs_quota_us", "500000\n"},
        {"sys/fs/cgroup/cpu,cpuacct/job/cpu.cfs_period_us", "100000\n"},
        {"sys/fs/cgroup/job/cpu.max", "200000 100000\n"}},
       2},
      {"unreadable quota text", "0::/app\n", v2_mount, {{"sys/fs/cgroup/app/cpu.max", "lots\n"}}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new root for each case keeps the files of one from being found by the next.
    TempDir root;
    for (const auto& [path, text] : c.files) write_text(root.path() / path, text);
    EXPECT_EQ(cgroup_cpu_quota(c.self_cgroup, c.mountinfo, root.path()), c.quota);
  }
}

// Set in the copy of this program that PoolsFitTheMachine starts pinned.
constexpr const char* kPinnedChild = "KESTRO_TEST_PINNED_CHILD";

// The first two CPUs of this process's affinity mask, as taskset names
// them; none when it has fewer.
std::optional<std::string> two_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // An id of 0 asks about the calling thread. A failed call is treated like too few CPUs, so the
  // test is skipped.
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return std::nullopt;
  std::vector<int> cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE && cpus.size() < 2; ++cpu)
    if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
  if (cpus.size() < 2) return std::nullopt;
  // The numbers need not start at 0: a mask of 2, 3 and 7 gives "2,3".
  return std::to_string(cpus[0]) + "," + std::to_string(cpus[1]);
}

// A process pinned to two CPUs (taskset) starts no more threads in a pool
// than it has CPUs: the pipeline's workers and the calling thread, which
// prepares items too, are two at most however many workers are asked for.
TEST(PoolsFitTheMachine, PinnedToTwoCpus) {
  auto cpus = two_cpus();
  if (!cpus) GTEST_SKIP() << "fewer than two CPUs to run on";
  // A trial run of `true` tells a missing or refused taskset, which skips the test, from a failure
  // in the copy below.
  if (testing::run_command({"taskset", "-c", *cpus, "true"}).status != 0) GTEST_SKIP() << "no taskset";
  // This program again, started by taskset (for which /proc/self/exe is
  // taskset itself).
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  // The filter does not match this test's own suite, so the copy does not start further copies.
  auto child = testing::run_command({"taskset", "-c", *cpus, self, "--gtest_filter=PoolsFitTheMachinePinned.*"},
                                    testing::environment_with({{kPinnedChild, "1"}}), {}, testing::Stderr::WithOutput);
  EXPECT_EQ(child.status, 0) << child.out;
  // Exit status 0 is not enough, since a skipped test also ends with it. The OK line proves that
  // the test ran, so the name here must follow any renaming.
  EXPECT_NE(child.out.find("[       OK ] PoolsFitTheMachinePinned.AtMostTwoThreads"), std::string::npos) << child.out;
}

TEST(PoolsFitTheMachinePinned, AtMostTwoThreads) {
  if (std::getenv(kPinnedChild) == nullptr) GTEST_SKIP() << "runs inside PoolsFitTheMachine.PinnedToTwoCpus";
  EXPECT_LE(usable_cpus(), 2u);
  EXPECT_EQ(pool_workers(8), usable_cpus());
  // The second argument sets threads aside: with two usable CPUs, 8 requested workers become 2, or
  // 1 when one is set aside.
  EXPECT_EQ(pool_workers(8, 1), usable_cpus() - 1);
  for (PipelineWorkers workers : {PipelineWorkers(), PipelineWorkers(8), PipelineWorkers(64)}) {
    std::atomic<std::size_t> started = 0;
    std::mutex mutex;
    std::set<std::thread::id> preparing;
    auto prepare = [&](std::size_t, int& item) {
      // Long enough for every worker there is to take items.
      std::this_thread::sleep_for(std::chrono::microseconds(20));
      // Several threads may run prepare at once, so the set needs the lock. The sleep stays
      // outside it, or the threads would wait for one another.
      std::lock_guard lock(mutex);
      preparing.insert(std::this_thread::get_id());
      item = 1;
    };
    // An item that reaches place unprepared is returned as an error, which fails the assertion on
    // run.
    auto place = [](std::size_t i, int& item) -> std::expected<void, std::size_t> {
      if (item != 1) return std::unexpected(i);
      return {};
    };
    ASSERT_TRUE(OrderedPipeline<int>(4000, workers).run(prepare, place, [&] { started.fetch_add(1); }));
    // The calling thread is not counted in started but does prepare items, hence a limit of 1 here
    // and 2 for preparing.
    EXPECT_LE(started.load(), 1u) << workers.most;
    EXPECT_LE(preparing.size(), 2u) << workers.most;
  }
}

}  // namespace
}  // namespace kestro::cpus_test
