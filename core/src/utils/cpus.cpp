#include "kestro/utils/cpus.hpp"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <string>
#include <vector>

#include "kestro/utils/fs.hpp"

namespace kestro {

namespace {

namespace fs = std::filesystem;

// The most of a /proc or control-group file read; anything longer is not
// one this reads.
constexpr std::uint64_t kMostProcText = std::uint64_t{4} << 20;
// The most CPUs an affinity mask is asked for.
constexpr std::size_t kMostMaskCpus = std::size_t{1} << 16;

// The whole of a small file, or none when it cannot be read (or is larger
// than `most`).
std::optional<std::string> read_small(const fs::path& path, std::uint64_t most = kMostProcText) {
  auto text = read_kernel_file(path, most);
  if (!text) return std::nullopt;
  return std::move(*text);
}

// The fields of `line` split at runs of spaces.
std::vector<std::string_view> fields_of(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t at = 0;
  while (at < line.size()) {
    const std::size_t start = line.find_first_not_of(' ', at);
    if (start == std::string_view::npos) break;
    const std::size_t end = std::min(line.find(' ', start), line.size());
    fields.push_back(line.substr(start, end - start));
    at = end;
  }
  return fields;
}

// Calls `each(line)` for every line of `text`.
template <typename Each>
void each_line(std::string_view text, Each&& each) {
  while (!text.empty()) {
    const std::size_t end = std::min(text.find('\n'), text.size());
    each(text.substr(0, end));
    text.remove_prefix(std::min(end + 1, text.size()));
  }
}

// A path field of mountinfo with its octal escapes (`\040` for a space and
// the like) undone.
std::string unescape_mount_field(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      const auto digits = field.substr(i + 1, 3);
      if (std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '7'; })) {
        out += static_cast<char>(((digits[0] - '0') << 6) | ((digits[1] - '0') << 3) | (digits[2] - '0'));
        i += 3;
        continue;
      }
    }
    out += field[i];
  }
  return out;
}

bool has_token(std::string_view list, std::string_view token) {
  while (!list.empty()) {
    const std::size_t end = std::min(list.find(','), list.size());
    if (list.substr(0, end) == token) return true;
    list.remove_prefix(std::min(end + 1, list.size()));
  }
  return false;
}

std::optional<std::int64_t> parse_int(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Whole CPUs a quota of `quota` per `period` allows (rounded up); none for
// a quota that is not set (or makes no sense).
std::optional<std::size_t> quota_cpus(std::int64_t quota, std::int64_t period) {
  if (quota <= 0 || period <= 0) return std::nullopt;
  return static_cast<std::size_t>(std::max<std::int64_t>(1, (quota + period - 1) / period));
}

// The quota a v2 group's `cpu.max` sets ("max 100000" sets none).
std::optional<std::size_t> v2_quota(const fs::path& group) {
  auto text = read_small(group / "cpu.max", 4096);
  if (!text) return std::nullopt;
  const auto fields = fields_of(std::string_view(*text).substr(0, text->find('\n')));
  if (fields.size() != 2) return std::nullopt;
  auto quota = parse_int(fields[0]);
  auto period = parse_int(fields[1]);
  if (!quota || !period) return std::nullopt;
  return quota_cpus(*quota, *period);
}

// The quota a v1 cpu group sets (a quota of -1 sets none).
std::optional<std::size_t> v1_quota(const fs::path& group) {
  auto quota_text = read_small(group / "cpu.cfs_quota_us", 4096);
  auto period_text = read_small(group / "cpu.cfs_period_us", 4096);
  if (!quota_text || !period_text) return std::nullopt;
  auto quota = parse_int(*quota_text);
  auto period = parse_int(*period_text);
  if (!quota || !period) return std::nullopt;
  return quota_cpus(*quota, *period);
}

// Keeps in `lowest` the lower of it and `quota` (none being no quota).
void keep_lowest(std::optional<std::size_t>& lowest, std::optional<std::size_t> quota) {
  if (quota && (!lowest || *quota < *lowest)) lowest = quota;
}

// The lowest quota `quota_of` finds on the group `group` (a path inside the
// control-group tree mounted at `mount_point`, whose root is `mount_root`)
// and on each group above it up to the mount point.
template <typename QuotaOf>
std::optional<std::size_t> lowest_quota(const fs::path& root, std::string_view mount_point, std::string_view mount_root,
                                        std::string_view group, QuotaOf&& quota_of) {
  // The group must lie inside what is mounted there.
  std::string_view rest = group;
  if (mount_root != "/") {
    if (!rest.starts_with(mount_root)) return std::nullopt;
    rest.remove_prefix(mount_root.size());
    if (!rest.empty() && rest.front() != '/') return std::nullopt;
  }
  fs::path at = root / fs::path(mount_point).relative_path();
  std::vector<fs::path> groups{at};
  for (auto name : fs::path(rest).relative_path()) {
    if (name.empty() || name == "." || name == "..") continue;
    at /= name;
    groups.push_back(at);
  }
  std::optional<std::size_t> lowest;
  for (const fs::path& g : groups) keep_lowest(lowest, quota_of(g));
  return lowest;
}

}  // namespace

std::optional<std::size_t> cgroup_cpu_quota(std::string_view self_cgroup, std::string_view mountinfo,
                                            const fs::path& root) {
  // The process's group in the v2 tree ("0::/path") and in the v1 tree
  // that holds the cpu controller ("N:cpu,cpuacct:/path").
  std::optional<std::string_view> v2_group;
  std::optional<std::string_view> v1_group;
  each_line(self_cgroup, [&](std::string_view line) {
    const std::size_t first = line.find(':');
    if (first == std::string_view::npos) return;
    const std::size_t second = line.find(':', first + 1);
    if (second == std::string_view::npos) return;
    const std::string_view controllers = line.substr(first + 1, second - first - 1);
    const std::string_view group = line.substr(second + 1);
    if (line.substr(0, first) == "0" && controllers.empty())
      v2_group = group;
    else if (has_token(controllers, "cpu"))
      v1_group = group;
  });
  std::optional<std::size_t> lowest;
  // Each line: id, parent id, device, root, mount point, options, optional
  // fields, "-", file system type, source, super options.
  each_line(mountinfo, [&](std::string_view line) {
    const auto fields = fields_of(line);
    const auto dash = std::ranges::find(fields, std::string_view("-"));
    if (fields.size() < 6 || dash == fields.end() || fields.end() - dash < 4) return;
    const std::string_view type = dash[1];
    const std::string mount_root = unescape_mount_field(fields[3]);
    const std::string mount_point = unescape_mount_field(fields[4]);
    if (type == "cgroup2" && v2_group) {
      keep_lowest(lowest, lowest_quota(root, mount_point, mount_root, *v2_group, v2_quota));
    } else if (type == "cgroup" && v1_group && has_token(dash[3], "cpu")) {
      keep_lowest(lowest, lowest_quota(root, mount_point, mount_root, *v1_group, v1_quota));
    }
  });
  return lowest;
}

namespace {

// The CPUs of the calling thread's affinity mask; none when it cannot be
// read.
std::optional<std::size_t> affinity_cpus() {
  for (std::size_t cpus = CPU_SETSIZE; cpus <= kMostMaskCpus; cpus *= 2) {
    cpu_set_t* set = CPU_ALLOC(cpus);
    if (!set) return std::nullopt;
    const std::size_t size = CPU_ALLOC_SIZE(cpus);
    CPU_ZERO_S(size, set);
    const int got = ::sched_getaffinity(0, size, set);
    const int count = got == 0 ? CPU_COUNT_S(size, set) : 0;
    CPU_FREE(set);
    if (got == 0) return static_cast<std::size_t>(count);
    // A mask too small for the kernel's is asked for again, larger.
    if (errno != EINVAL) return std::nullopt;
  }
  return std::nullopt;
}

// The quota of the process's groups, read once: it is set from outside the
// process and rarely changes while it runs.
std::optional<std::size_t> process_cpu_quota() {
  static const std::optional<std::size_t> quota = [] -> std::optional<std::size_t> {
    auto self_cgroup = read_small("/proc/self/cgroup");
    auto mountinfo = read_small("/proc/self/mountinfo");
    if (!self_cgroup || !mountinfo) return std::nullopt;
    return cgroup_cpu_quota(*self_cgroup, *mountinfo, "/");
  }();
  return quota;
}

}  // namespace

std::size_t usable_cpus() {
  std::size_t cpus = affinity_cpus().value_or(0);
  // Without a mask, the CPUs online.
  if (cpus == 0) cpus = static_cast<std::size_t>(std::max(1L, ::sysconf(_SC_NPROCESSORS_ONLN)));
  if (auto quota = process_cpu_quota()) cpus = std::min(cpus, *quota);
  return std::max<std::size_t>(cpus, 1);
}

std::size_t pool_workers(std::size_t wanted, std::size_t beside) {
  const std::size_t cpus = usable_cpus();
  return std::min(wanted, cpus > beside ? cpus - beside : 0);
}

}  // namespace kestro
