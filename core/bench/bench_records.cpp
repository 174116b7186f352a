// Reading and writing project records, and the canonical checksum of a
// project directory with many files, each beside a peer on the same input:
// `sha256sum` over the files, the single-core limit of `openssl speed`, and
// the floor of one thread opening, reading, hashing and closing the same
// files in a plain loop (no record read); Python's `json` over the record
// texts, and
// `json.load` of both record files beside `do_info_py_path` (best of the
// rounds, and the median of 9 runs taken in turn with the peer's), and
// `json.loads` beside a large unknown usage, read by itself and into Python
// by it, at 10,000, 40,000 and 100,000 members (the largest read first, in
// the allocator's state the rows before it leave; by itself in turn with
// `json.loads`, round by round, in the state the peer's other figures leave
// it). The rows after the digest, ours and the peer's, run on one CPU.
// Usage: bench_records [files=20000] [file_kib=2] [rounds=10]
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <ranges>
#include <vector>
#include <string>

#include <fmt/format.h>

#include "kestro/model/records.hpp"
#include "kestro/project/record_files.hpp"
#include "kestro/utils/sha256.hpp"
#include "peer.hpp"

using namespace kestro;
using namespace kestro::model;
using namespace kestro::project;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// The shortest of `rounds` runs of `run`, in seconds; false from `run` fails.
template <typename F>
std::optional<double> best_of(int rounds, F&& run) {
  double best = 1e300;
  for (int i = 0; i < rounds; ++i) {
    auto t0 = Clock::now();
    if (!run()) return std::nullopt;
    best = std::min(best, seconds_since(t0));
  }
  return best;
}

// Keeps the calling thread, and the processes it starts from now on, on the
// CPU it runs on. The CPUs of a shared virtual machine differ in speed, at
// times by half, for whole seconds: a one-thread read and its peer that land
// on different CPUs compare the CPUs rather than themselves.
void stay_on_this_cpu() {
  const int cpu = ::sched_getcpu();
  if (cpu < 0) return;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  (void)::sched_setaffinity(0, sizeof one, &one);
}

// The peer script run as a process that, once it printed its figures and a
// line "turns", takes turns with ours: for each line naming a JSON file it
// answers with the seconds of one `json.loads` of that file's text (read
// once, beforehand), in the state its figures left it.
class PeerInTurn {
 public:
  PeerInTurn(const std::filesystem::path& dir, std::string_view script, const std::string& args) {
    const auto file = dir / "peer.py";
    std::ofstream(file) << script;
    const std::string command =
        fmt::format("PYTHONPATH='{}' '{}' '{}' {}", bench::kModulePath, bench::kPython, file.string(), args);
    int in[2];
    int out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return;
    if (::pipe2(out, O_CLOEXEC) != 0) {
      ::close(in[0]);
      ::close(in[1]);
      return;
    }
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    ::posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    const char* argv[] = {"sh", "-c", command.c_str(), nullptr};
    if (::posix_spawnp(&pid_, "sh", &actions, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = -1;
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    to_ = ::fdopen(in[1], "w");
    from_ = ::fdopen(out[0], "r");
  }
  ~PeerInTurn() {
    if (to_) std::fclose(to_);
    if (from_) std::fclose(from_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  PeerInTurn(const PeerInTurn&) = delete;
  PeerInTurn& operator=(const PeerInTurn&) = delete;

  // The figures printed before the turns; none when the script failed.
  std::optional<std::map<std::string, double>> figures() {
    if (pid_ <= 0 || !to_ || !from_) return std::nullopt;
    std::map<std::string, double> figures;
    char name[256];
    double value = 0;
    while (std::fscanf(from_, "%255s %lf", name, &value) == 2) {
      if (std::string_view(name) == "turns") return figures;
      figures[name] = value;
    }
    failed_ = true;
    return std::nullopt;
  }

  // One `json.loads` of `file`, in seconds; none once the script failed.
  std::optional<double> once(const std::filesystem::path& file) {
    if (pid_ <= 0 || !to_ || !from_ || failed_) return std::nullopt;
    fmt::print(to_, "{}\n", file.string());
    std::fflush(to_);
    double seconds = 0;
    if (std::fscanf(from_, "%lf", &seconds) != 1) {
      failed_ = true;
      return std::nullopt;
    }
    return seconds;
  }

 private:
  pid_t pid_ = -1;
  std::FILE* to_ = nullptr;
  std::FILE* from_ = nullptr;
  bool failed_ = false;
};

constexpr std::string_view kPeerScript = R"(import json, statistics, sys, time
root, info_path, meta_path, rounds = sys.argv[1:5]
usage_sizes = sys.argv[5:]
def best(run):
    shortest = 1e300
    for _ in range(int(rounds)):
        t0 = time.perf_counter()
        run()
        shortest = min(shortest, time.perf_counter() - t0)
    return shortest
meta_text = open(meta_path, encoding='utf-8').read()
meta = json.loads(meta_text)
print('loads', best(lambda: json.loads(meta_text)))
print('dumps', best(lambda: json.dumps(meta, indent=2)))
def load_both():
    with open(info_path, encoding='utf-8') as f: json.load(f)
    with open(meta_path, encoding='utf-8') as f: json.load(f)
print('load_both', best(load_both))
try:
    import _kestro_core
    print('info_py_path', best(lambda: _kestro_core.do_info_py_path(root)))
    # Ours and the peer in turn, so that a drift of the machine's speed
    # falls on both alike.
    def once(run):
        t0 = time.perf_counter()
        run()
        return time.perf_counter() - t0
    ours, peers = [], []
    for _ in range(9):
        ours.append(once(lambda: _kestro_core.do_info_py_path(root)))
        peers.append(once(load_both))
    print('info_py_path_median', statistics.median(ours))
    print('load_both_median', statistics.median(peers))
except ImportError:
    pass
for size in usage_sizes:
    usage_text = open(f'{root}/usage-{size}.json', encoding='utf-8').read()
    print(f'usage_loads_{size}', best(lambda: json.loads(usage_text)))
    try:
        import _kestro_core
        print(f'usage_py_{size}', best(lambda: _kestro_core.do_info_py_path(f'{root}/usage-project-{size}')))
    except ImportError:
        pass
print('turns', 0, flush=True)
texts = {}
for line in sys.stdin:
    path = line.rstrip('\n')
    text = texts.get(path)
    if text is None:
        text = texts[path] = open(path, encoding='utf-8').read()
    t0 = time.perf_counter()
    json.loads(text)
    print(time.perf_counter() - t0, flush=True)
)";

// The single-core SHA-256 limit in MB/s: `openssl speed -evp sha256` over
// 16 KiB blocks, whose figure is in thousands of bytes a second.
std::optional<double> single_core_sha256_mb_s() {
  auto out = bench::capture("openssl speed -seconds 1 -bytes 16384 -evp sha256 2>/dev/null");
  if (!out) return std::nullopt;
  auto at = out->rfind("sha256");
  if (at == std::string::npos) return std::nullopt;
  const double thousands = std::strtod(out->c_str() + at + 6, nullptr);
  if (thousands <= 0) return std::nullopt;
  return thousands * 1000.0 / (1024.0 * 1024.0);
}

// The floor of the digest: one thread opens, reads, hashes (SHA-256 over
// OpenSSL) and closes each of `paths` in turn, reading no record. False
// when a file fails.
bool plain_digest_loop(const std::vector<std::filesystem::path>& paths, std::string& sink) {
  Sha256 hash;
  std::array<char, 65536> buffer;
  for (const auto& path : paths) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    hash.reset();
    for (;;) {
      const ssize_t n = ::read(fd, buffer.data(), buffer.size());
      if (n < 0) {
        ::close(fd);
        return false;
      }
      if (n == 0) break;
      hash.update(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    }
    ::close(fd);
    const Sha256Digest digest = hash.finish();
    sink.assign(reinterpret_cast<const char*>(digest.data()), digest.size());
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const int files = argc > 1 ? std::atoi(argv[1]) : 20000;
  const int kib = argc > 2 ? std::atoi(argv[2]) : 2;
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 10;
  auto root = std::filesystem::temp_directory_path() / fmt::format("kestro-bench-{}", ::getpid());
  std::filesystem::create_directories(root);

  // A project of `files` listed files, each with a checksum entry to compute.
  std::mt19937_64 rng(42);
  std::string body(static_cast<size_t>(kib) * 1024, ' ');
  InterchangeProjectInfoRaw info;
  info.name = "Bench Project";
  info.version = "1.0.0";
  info.description = "A project of many files, for timing its records";
  InterchangeProjectMetadataRaw meta;
  meta.created = "2025-01-01T00:00:00Z";
  meta.checksum.emplace();
  InterchangeProjectMetadataRaw hashed = meta;  // the same entries, recorded as SHA256
  hashed.checksum.emplace();
  std::vector<std::filesystem::path> paths;
  for (int i = 0; i < files; ++i) {
    for (auto& c : body) c = static_cast<char>('a' + rng() % 26);
    std::string name = fmt::format("pkg{}/File{}.sysml", i % 37, i);
    std::filesystem::create_directories(root / name.substr(0, name.find('/')));
    std::ofstream(root / name, std::ios::binary) << body;
    paths.push_back(root / name);
    meta.index.insert_or_assign(fmt::format("Symbol{}", i), name);
    hashed.index.insert_or_assign(fmt::format("Symbol{}", i), name);
    meta.checksum->insert_or_assign(name, InterchangeProjectChecksumRaw{"", "NONE"});
    hashed.checksum->insert_or_assign(name, InterchangeProjectChecksumRaw{sha256_hex(body), "SHA256"});
  }
  const double total_mb = static_cast<double>(files) * kib / 1024.0;

  // The canonical checksum: both records read, every listed file streamed
  // through SHA-256, the records digested.
  LocalSrcProject project{root};
  if (!write_project_info(project, info, true) || !write_project_meta(project, meta, true)) return 1;
  // Ours and the floor in turn, so that a drift of the machine's speed
  // falls on both alike; the best of each.
  std::string digest;
  std::string floor_sink;
  std::optional<double> checksum_s;
  std::optional<double> floor_s;
  for (int turn = 0; turn < std::max(3, rounds / 2); ++turn) {
    auto ours = best_of(1, [&] {
      auto checksum = project.checksum_canonical_hex();
      if (!checksum || !*checksum) return false;
      digest = **checksum;
      return true;
    });
    if (!ours) return 1;
    checksum_s = std::min(checksum_s.value_or(*ours), *ours);
    if (auto plain = best_of(1, [&] { return plain_digest_loop(paths, floor_sink); }))
      floor_s = std::min(floor_s.value_or(*plain), *plain);
  }
  auto t0 = Clock::now();
  int rc = std::system(fmt::format("cd '{}' && find . -type f -print0 | xargs -0 sha256sum > /dev/null", root.string()).c_str());
  const double sha256sum_s = seconds_since(t0);
  const auto sha256_limit = single_core_sha256_mb_s();

  stay_on_this_cpu();
  // The records as a project holds them after its checksums were computed.
  if (!write_project_meta(project, hashed, true)) return 1;
  const std::string text = to_pretty_json(hashed);
  std::string written;
  auto write_s = best_of(rounds, [&] {
    written = to_pretty_json(hashed);
    return true;
  });
  auto read_s = best_of(rounds, [&] { return parse_project_meta(text).has_value(); });

  // An unrecognised usage with many members, three of every five keys
  // repeated: its object is kept with each key once, which must stay linear
  // in the number of members.
  struct UsageRow {
    int members;
    std::string text;
    double mb;
    double seconds;
    std::optional<double> loads_seconds;
  };
  std::vector<UsageRow> usage_rows;
  std::string usage_sizes;
  for (const int members : {100000, 40000, 10000}) {
    std::string usage_text = R"({"name":"n","version":"1","usage":[{)";
    for (int i = 0; i < members; ++i) usage_text += fmt::format("{}\"k{}\":{}", i ? "," : "", i % (members / 5 * 3), i);
    usage_text += "}]}";
    std::ofstream(root / fmt::format("usage-{}.json", members), std::ios::binary) << usage_text;
    // The same document as a project's information record, beside the
    // smallest metadata record.
    LocalSrcProject usage_project{root / fmt::format("usage-project-{}", members)};
    std::filesystem::create_directories(usage_project.project_path);
    std::ofstream(usage_project.info_path(), std::ios::binary) << usage_text;
    InterchangeProjectMetadataRaw usage_meta;
    usage_meta.created = "2025-01-01T00:00:00Z";
    if (!write_project_meta(usage_project, usage_meta, true)) return 1;
    const double mb = static_cast<double>(usage_text.size()) / (1024.0 * 1024.0);
    usage_rows.push_back({members, std::move(usage_text), mb, 1e300, std::nullopt});
    usage_sizes += fmt::format(" {}", members);
  }
  if (!write_s || !read_s) return 1;

  PeerInTurn peer_process(root, kPeerScript,
                          fmt::format("'{}' '{}' '{}' {}{}", root.string(), project.info_path().string(),
                                      project.meta_path().string(), rounds, usage_sizes));
  auto peer = peer_process.figures();
  // Ours and `json.loads` in turn, so that a drift of the CPU's speed falls
  // on both alike; the best of each, of at least 30 turns (a CPU of a busy
  // virtual machine runs at full speed in short spells).
  for (auto& usage : usage_rows) {
    for (int turn = 0; turn < std::max(rounds, 30); ++turn) {
      auto ours = best_of(1, [&] { return parse_project_info(usage.text).has_value(); });
      if (!ours) return 1;
      usage.seconds = std::min(usage.seconds, *ours);
      if (auto theirs = peer_process.once(root / fmt::format("usage-{}.json", usage.members)))
        usage.loads_seconds = std::min(usage.loads_seconds.value_or(*theirs), *theirs);
    }
  }

  auto peer_rate = [&](const char* name, double mb) -> std::optional<double> {
    if (!peer || !peer->contains(name)) return std::nullopt;
    return mb / peer->at(name);
  };
  const double record_mb = static_cast<double>(text.size()) / (1024.0 * 1024.0);
  const double both_mb = record_mb + static_cast<double>(std::filesystem::file_size(project.info_path())) / (1024.0 * 1024.0);

  fmt::print("project: {} files of {} KiB, {:.1f} MiB, digest {}\n", files, kib, total_mb, digest);
  fmt::print(".meta.json: {} entries, {} KiB; best of {} rounds, MB/s\n", files, text.size() / 1024, rounds);
  bench::header();
  bench::row("canonical checksum of the project", total_mb / *checksum_s, rc ? std::nullopt : std::optional(total_mb / sha256sum_s),
             "MB/s", "sha256sum");
  bench::row("canonical checksum of the project", total_mb / *checksum_s, sha256_limit, "MB/s", "openssl speed 1 core");
  bench::row("canonical checksum of the project", total_mb / *checksum_s,
             floor_s ? std::optional(total_mb / *floor_s) : std::nullopt, "MB/s", "1-thread open/read/hash loop");
  bench::row(".meta.json read", record_mb / *read_s, peer_rate("loads", record_mb), "MB/s", "json.loads");
  bench::row(".meta.json pretty write", record_mb / *write_s, peer_rate("dumps", record_mb), "MB/s", "json.dumps(indent=2)");
  bench::row("do_info_py_path (both records)", peer && peer->contains("info_py_path") ? both_mb / peer->at("info_py_path") : 0,
             peer_rate("load_both", both_mb), "MB/s", "json.load of both");
  if (peer && peer->contains("info_py_path_median") && peer->contains("load_both_median")) {
    bench::row("do_info_py_path, median of 9 alt.", both_mb / peer->at("info_py_path_median"),
               both_mb / peer->at("load_both_median"), "MB/s", "json.load of both");
  }
  for (const auto& usage : std::views::reverse(usage_rows)) {
    const std::string loads = fmt::format("usage_loads_{}", usage.members);
    const std::string into_python = fmt::format("usage_py_{}", usage.members);
    bench::row(fmt::format("unknown usage, {} members", usage.members), usage.mb / usage.seconds,
               usage.loads_seconds ? std::optional(usage.mb / *usage.loads_seconds) : peer_rate(loads.c_str(), usage.mb),
               "MB/s", "json.loads in turn");
    bench::row(fmt::format("usage, {} members, into Python", usage.members),
               peer && peer->contains(into_python) ? usage.mb / peer->at(into_python) : 0,
               peer_rate(loads.c_str(), usage.mb), "MB/s", "json.loads");
  }
  std::filesystem::remove_all(root);
  return 0;
}
