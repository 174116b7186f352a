// Syncing a lock of many projects, each a KPAR served by a loopback index,
// into an empty environment and then a second time, when everything is
// kept. Prints both times for 250, 500, 1,000 and 2,000 projects, each with
// its growth over the size half as large (a sync linear in the environment
// grows about 2x per doubling), and at 500 projects beside a python3 peer,
// followed by our ratio to it: for the first sync, one process fetching the
// same archives from the same index over one kept-alive connection
// (http.client) and extracting each with zipfile into a directory of its
// own; for the no-change sync, the same decision (parse the lock's projects
// and `env.toml` with tomllib and look each project up by identifier,
// version and checksum). Beside the first sync, the kernel's share of the
// CPU time this process spent in it (all threads, the loopback server's
// included), from the fastest round.
//
// Run it pinned to one CPU, `taskset -c N bench_sync`: the peer, a child,
// is pinned with it.
//
//   bench_sync [rounds]
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "kestro/commands/lock/sync.hpp"
#include "kestro/commands/lock/sync_environment.hpp"
#include "kestro/env/maintenance.hpp"
#include "kestro/utils/sha256.hpp"
#include "kestro/utils/zip_writer.hpp"
#include "peer.hpp"
#include "support/loopback_server.hpp"

namespace fs = std::filesystem;
using namespace kestro;

static std::string kpar(int i) {
  zip::ZipWriter writer(zip::ZipWriteOptions{});
  std::string out;
  (void)writer.add(".project.json", fmt::format(R"({{"name":"p{}","publisher":"acme","version":"1.0.0"}})", i),
                   zip::kMethodDeflated, out);
  (void)writer.add(".meta.json", R"({"index":{"P":"p.sysml"},"created":"2025-01-01T00:00:00Z"})",
                   zip::kMethodDeflated, out);
  (void)writer.add("p.sysml", fmt::format("package P{};\n", i), zip::kMethodDeflated, out);
  writer.finish(out);
  return out;
}

// User and system CPU seconds of the whole process so far.
static std::pair<double, double> cpu_seconds() {
  struct rusage usage {};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return {seconds(usage.ru_utime), seconds(usage.ru_stime)};
}

static constexpr char kPeer[] = R"(
import http.client, io, os, shutil, sys, time, tomllib, zipfile
env_toml = sys.argv[1]
lock = [(f"urn:kestro:acme/p{i}", "1.0.0", d) for i, d in enumerate(open(sys.argv[2]).read().split())]
host, port, out = sys.argv[3], int(sys.argv[4]), sys.argv[5]
best = 1e9
for round in range(3):
    target = os.path.join(out, f"r{round}")
    t = time.perf_counter()
    connection = http.client.HTTPConnection(host, port)
    for i in range(len(lock)):
        connection.request("GET", f"/idx/acme/p{i}/1.0.0/project.kpar")
        body = connection.getresponse().read()
        zipfile.ZipFile(io.BytesIO(body)).extractall(os.path.join(target, f"p{i}"))
    connection.close()
    best = min(best, time.perf_counter() - t)
    shutil.rmtree(target)
print("first", best)
best = 1e9
for _ in range(5):
    t = time.perf_counter()
    entries = tomllib.load(open(env_toml, "rb")).get("project", [])
    missing = 0
    for iri, version, digest in lock:
        if not any(e["version"] == version and iri in e.get("identifiers", []) and e.get("kpar_cksum") == digest
                   for e in entries):
            missing += 1
    best = min(best, time.perf_counter() - t)
print("nochange", best)
)";

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
  std::optional<fs::path> root = fs::temp_directory_path() / fmt::format("bench-sync-{}", ::getpid());
  fs::create_directories(*root);
  std::map<std::string, std::string> served;
  testing::LoopbackServer server;
  server.set_handler([&](const testing::RecordedRequest& request) {
    auto it = served.find(request.target);
    return it == served.end() ? testing::Reply::with_status(404) : testing::Reply::ok(it->second);
  });
  std::vector<std::string> digests;
  std::vector<lock::Project> all;
  for (int i = 0; i < 2000; ++i) {
    const std::string bytes = kpar(i);
    const std::string target = fmt::format("/idx/acme/p{}/1.0.0/project.kpar", i);
    served[target] = bytes;
    digests.push_back(sha256_hex(bytes));
    lock::Project p;
    p.publisher = "acme";
    p.name = fmt::format("p{}", i);
    p.version = "1.0.0";
    p.identifiers = {fmt::format("urn:kestro:acme/p{}", i)};
    p.sources = {project::IndexKparSource{server.url(target), bytes.size(), digests.back()}};
    all.push_back(std::move(p));
  }
  const http::Client client;
  const auto [host, port] = [&] {
    const std::string url = server.url("/");  // http://host:port/
    const auto colon = url.rfind(':');
    return std::pair(url.substr(7, colon - 7), url.substr(colon + 1, url.size() - colon - 2));
  }();
  fmt::print("{:>9} {:>14} {:>7} {:>6} {:>14} {:>7} {:>14} {:>7} {:>14} {:>7}\n", "projects", "first sync ms",
             "growth", "kernel", "peer fetch ms", "ratio", "no-change ms", "growth", "peer decide ms", "ratio");
  // Our ratio to the peer: its time over ours, above 1 when we are faster.
  const auto ratio = [](double ours, std::optional<double> peer) {
    return peer ? fmt::format("{:.2f}x", *peer / ours) : std::string("-");
  };
  const auto millis = [](std::optional<double> seconds) {
    return seconds ? fmt::format("{:.1f}", *seconds * 1000) : std::string("-");
  };
  // Our time over our time at half the size.
  const auto growth = [](double now, std::optional<double> half) {
    return half ? fmt::format("{:.2f}x", now / *half) : std::string("-");
  };
  std::optional<double> first_half, again_half;
  for (int n : {250, 500, 1000, 2000}) {
    const std::vector<lock::Project> projects(all.begin(), all.begin() + n);
    double first = 1e300, again = 1e300, kernel_share = 0;
    fs::path env_dir;
    for (int round = 0; round < rounds; ++round) {
      env_dir = *root / fmt::format("e{}-{}", n, round);
      auto env = env::do_env_local_dir(env_dir);
      if (!env) return 1;
      lock::Lock lock = lock::Lock::create();
      lock.project = projects;
      commands::SyncSettings settings{*root, &client, {}, nullptr, false};
      for (int pass = 0; pass < 2; ++pass) {
        commands::SyncOutcome outcome;
        const auto [user_before, system_before] = cpu_seconds();
        auto start = bench::Clock::now();
        auto synced = commands::sync_environment(lock, *env, settings, std::nullopt, settings.base_dir, outcome);
        const double took = bench::seconds_since(start);
        const auto [user_after, system_after] = cpu_seconds();
        if (!synced) {
          fmt::print(stderr, "sync failed: {}\n", render_error_chain(synced.error()));
          return 1;
        }
        if (pass == 0 && took < first) {
          const double cpu = (user_after - user_before) + (system_after - system_before);
          kernel_share = cpu > 0 ? (system_after - system_before) / cpu : 0;
        }
        (pass == 0 ? first : again) = std::min(pass == 0 ? first : again, took);
      }
      // Each round's environment goes before the next is made: the trees
      // of earlier rounds would weigh on the file system's caches.
      if (round + 1 < rounds) fs::remove_all(env_dir);
    }
    std::optional<std::map<std::string, double>> peer;
    if (n == 500) {
      std::ofstream(*root / "digests.txt") << fmt::format("{}", fmt::join(digests.begin(), digests.begin() + n, "\n"));
      peer = bench::run_python(*root, kPeer,
                               fmt::format("'{}' '{}' '{}' '{}' '{}'", (env_dir / "env.toml").string(),
                                           (*root / "digests.txt").string(), host, port,
                                           (*root / "peer-out").string()));
    }
    fs::remove_all(env_dir);
    const auto figure = [&](const char* name) {
      return peer && peer->count(name) ? std::optional(peer->at(name)) : std::nullopt;
    };
    fmt::print("{:>9} {:>14.1f} {:>7} {:>5.0f}% {:>14} {:>7} {:>14.1f} {:>7} {:>14} {:>7}\n", n, first * 1000,
               growth(first, first_half), kernel_share * 100, millis(figure("first")), ratio(first, figure("first")),
               again * 1000,
               growth(again, again_half), millis(figure("nochange")), ratio(again, figure("nochange")));
    first_half = first;
    again_half = again;
  }
  std::error_code ec;
  fs::remove_all(*root, ec);
  return 0;
}
