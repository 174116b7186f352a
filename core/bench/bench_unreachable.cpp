// Locking a project whose usages name archives on a host that cannot be
// reached: two behind a redirect to a loopback port that refuses every
// connection, then ten on that port, each tried over HTTP and then as a
// git repository (the lock ends at the first usage it cannot resolve).
// Prints, per round, the time of the lock and the name lookups and
// connection attempts made for the refusing port (counted as the C library
// is asked for them), beside the same lock with the twelve usages on a
// loopback host that answers every request with 404.
//
//   bench_unreachable [rounds] (3 by default)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "bench_env.hpp"
#include "kestro/commands/lock/lock.hpp"
#include "kestro/env/discover.hpp"
#include "support/loopback_server.hpp"
#include "support/socket_calls.hpp"

namespace {

using namespace kestro;
namespace testing = kestro::testing;

constexpr int kRefused = 10;
constexpr int kRedirected = 2;

void write_file(const std::filesystem::path& path, const std::string& text) { std::ofstream(path) << text; }

// Writes a project in `dir` whose usages are `iri(i)` for every i; true
// when its lock fails as it should (nothing can be fetched).
template <typename Iri>
bool lock_fails(const std::filesystem::path& dir, Iri iri) {
  std::string usages;
  for (int i = 0; i < kRefused + kRedirected; ++i)
    usages += fmt::format(R"({}{{"resource":"{}"}})", usages.empty() ? "" : ",", iri(i));
  std::filesystem::create_directories(dir);
  write_file(dir / ".project.json", fmt::format(R"({{"name":"app","version":"1.0.0","usage":[{}]}})", usages));
  write_file(dir / ".meta.json", R"({"index":{},"created":"2025-01-01T00:00:00Z"})");
  commands::Run run;
  auto project = env::discover_project_root(dir);
  if (!project || !*project) return false;
  run.place.project = std::move(**project);
  run.resolution = commands::ResolutionOptions{{}, {}, true, false};
  return !commands::command_lock(commands::LockRequest{std::move(run), dir, std::nullopt, {}, false});
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
  auto root = bench::make_temp_root("bench-unreachable");
  if (!root) {
    std::perror("temporary directory");
    return 1;
  }
  fmt::print("lock of {} archives redirected to a refusing port and {} on it\n", kRedirected, kRefused);
  fmt::print("{:>6} {:>10} {:>8} {:>9} {:>14} {:>7}\n", "round", "ours ms", "lookups", "connects", "404 host ms",
             "ratio");
  for (int round = 0; round < rounds; ++round) {
    testing::RefusingPort refusing;
    testing::LoopbackServer redirecting;
    redirecting.set_handler([&](const testing::RecordedRequest& request) {
      return testing::Reply::redirect(302, refusing.url(request.target));
    });
    const testing::SocketCalls before = testing::socket_calls(refusing.port());
    auto start = std::chrono::steady_clock::now();
    const bool failed = lock_fails(*root / fmt::format("refused-{}", round), [&](int i) {
      const std::string path = fmt::format("/lib/k{}.kpar", i);
      return i < kRedirected ? redirecting.url(path) : refusing.url(path);
    });
    const double ours = bench::seconds_since(start);
    const testing::SocketCalls after = testing::socket_calls(refusing.port());

    testing::LoopbackServer absent;
    absent.set_handler([](const testing::RecordedRequest&) { return testing::Reply::with_status(404); });
    start = std::chrono::steady_clock::now();
    const bool peer_failed = lock_fails(*root / fmt::format("absent-{}", round), [&](int i) {
      return absent.url(fmt::format("/lib/k{}.kpar", i));
    });
    const double peer = bench::seconds_since(start);
    if (!failed || !peer_failed) {
      std::fprintf(stderr, "a lock that should fail succeeded\n");
      return 1;
    }
    fmt::print("{:>6} {:>10.1f} {:>8} {:>9} {:>14.1f} {:>6.2f}x\n", round + 1, ours * 1e3,
               after.lookups - before.lookups, after.connects - before.connects, peer * 1e3, peer / ours);
  }
  std::error_code ec;
  std::filesystem::remove_all(*root, ec);
  return 0;
}
