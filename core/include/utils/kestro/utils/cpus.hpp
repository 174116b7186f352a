// The CPUs this process may run on, and how many threads a pool of workers
// starts on them.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>

namespace kestro {

// The CPU quota of the process's control groups in whole CPUs (rounded up,
// at least 1): the lowest of the quotas set on its group or a group above
// it, under cgroup v2 (`cpu.max`) or the v1 cpu controller
// (`cpu.cfs_quota_us` over `cpu.cfs_period_us`). `self_cgroup` and
// `mountinfo` are the texts of /proc/self/cgroup and /proc/self/mountinfo;
// the mount points they name are looked up below `root` ("/" for the real
// ones). None when no quota is set or none can be read.
std::optional<std::size_t> cgroup_cpu_quota(std::string_view self_cgroup, std::string_view mountinfo,
                                            const std::filesystem::path& root);

// The CPUs this process may run on: those of its affinity mask, or fewer
// when its control groups' CPU quota allows fewer; at least 1.
std::size_t usable_cpus();

// The worker threads a pool may start: `wanted` at most, and no more than
// the usable CPUs less the `beside` threads that work beside the pool (the
// calling thread preparing items too, say). Every pool of worker threads
// is sized here.
std::size_t pool_workers(std::size_t wanted, std::size_t beside = 0);

}  // namespace kestro
