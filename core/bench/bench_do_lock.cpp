// Locking a root of many usages against a loopback package index, from a
// cold start: every project's `versions.json` lists its versions with their
// usages (ranges of majors that always hold the used project's intended
// version, so highest-first choices meet conflicts), and every version's
// `.project.json` and `.meta.json` can be fetched. Each run builds a fresh
// resolver, solves, and reads the chosen versions' records into lock
// entries. Prints the time, the requests made (and how many of them asked
// for a document already fetched) at 250, 500 and 1,000 projects (or the
// counts given), the growth from size to size, and beside it the time the
// same client takes to fetch the same documents one after another with no
// solving.
//
//   bench_do_lock [projects...] (versions 10, usages per version 5, root usages 50)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_env.hpp"
#include "kestro/http/client.hpp"
#include "kestro/solve/do_lock.hpp"
#include "support/loopback_index.hpp"

using kestro::model::InterchangeProjectUsage;
using kestro::project::ProjectContext;
using kestro::resolve::CombinedResolver;
using kestro::resolve::build_combined_resolver;

namespace {

using namespace kestro;
using namespace kestro::solve;
namespace testing = kestro::testing;

constexpr int kVersions = 10;
constexpr int kUsages = 5;
constexpr int kRootUsages = 50;

std::string usage_json(int target, int lo, int hi) {
  return fmt::format(R"({{"resource":"{}","versionConstraint":">={}.0.0, <={}.0.0"}})", bench::purl_of(target), lo, hi);
}

// Serves `projects` projects on the index, each with `kVersions` versions.
void serve(testing::Index& index, int projects, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<int> intended(projects);
  for (int& v : intended) v = 1 + static_cast<int>(rng() % kVersions);
  const auto location = index.location();
  for (int p = 0; p < projects; ++p) {
    const std::string iri = bench::purl_of(p);
    std::vector<std::string> entries;
    // Highest first, as an index lists them.
    for (int major = kVersions; major >= 1; --major) {
      const std::string version = fmt::format("{}.0.0", major);
      std::string usages;
      for (int u = 0; p + 1 < projects && u < kUsages; ++u) {
        const int q = p + 1 + static_cast<int>(rng() % std::min(50, projects - p - 1));
        const int width = 1 + static_cast<int>(rng() % 4);
        usages += (usages.empty() ? "" : ",") +
                  usage_json(q, std::max(1, intended[q] - width), std::min(kVersions, intended[q] + width));
      }
      entries.push_back(fmt::format(R"({{"version":"{}","usage":[{}],"kpar_size":10,"kpar_digest":"sha256:{}"}})",
                                    version, usages, testing::kDigest));
      const std::string info = fmt::format(R"({{"name":"{}","publisher":"{}","version":"{}","usage":[{}]}})",
                                           bench::name_of(p), bench::publisher_of(p), version, usages);
      const std::string meta =
          fmt::format(R"({{"index":{{"S{}":"s.sysml"}},"created":"2025-01-01T00:00:00Z"}})", p);
      index.route(std::string(index::index_version_file_url(location, iri, version)->path()), testing::Reply::ok(info));
      index.route(std::string(index::index_version_meta_url(location, iri, version)->path()), testing::Reply::ok(meta));
    }
    index.route(std::string(index::versions_json_url(location, iri)->path()),
                testing::Reply::ok(testing::versions(entries)));
  }
}

struct Run {
  double seconds = 0;
  std::size_t entries = 0;
  std::size_t requests = 0;
  std::size_t repeated = 0;
  std::vector<std::string> targets;
};

std::expected<Run, std::string> lock_once(testing::Index& index, int projects) {
  std::vector<InterchangeProjectUsage> usages;
  for (int k = 0; k < kRootUsages; ++k) {
    const int p = k * projects / kRootUsages;
    usages.push_back(bench::resource(bench::purl_of(p)).usage);
  }
  const std::size_t before = index.server.requests().size();
  const auto t0 = std::chrono::steady_clock::now();
  CombinedResolver combined =
      build_combined_resolver(std::nullopt, http::Client(), std::vector{index.location()}, auth::AuthPolicy());
  auto locked = do_lock<CloneProject>(lock::Lock::create(), std::move(usages),
                                      std::make_unique<CloneSource>(clone_resolver({}, std::move(combined))), {},
                                      ProjectContext{});
  Run run;
  run.seconds = bench::seconds_since(t0);
  if (!locked) return std::unexpected(render_error_chain(locked.error()));
  run.entries = locked->lock.project.size();
  const auto requests = index.server.requests();
  std::set<std::string> seen;
  for (std::size_t i = before; i < requests.size(); ++i) {
    ++run.requests;
    if (!seen.insert(requests[i].target).second) ++run.repeated;
    run.targets.push_back(requests[i].target);
  }
  return run;
}

// The same documents fetched one after another by one client, bodies read
// whole: the floor the lock cannot go below.
std::expected<double, std::string> fetch_only(const testing::Index& index, const std::vector<std::string>& targets) {
  const http::Client client;
  const auto t0 = std::chrono::steady_clock::now();
  for (const auto& target : targets) {
    auto response = client.get(*url::Url::parse(index.server.url(target))).send();
    if (!response) return std::unexpected(render_error_chain(response.error()));
    auto body = response->read_body(std::size_t{1} << 20);
    if (!body) return std::unexpected(render_error_chain(body.error()));
  }
  return bench::seconds_since(t0);
}

}  // namespace

int main(int argc, char** argv) try {
  std::vector<int> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
  if (sizes.empty()) sizes = {250, 500, 1000};
  if (std::any_of(sizes.begin(), sizes.end(), [](int n) { return n < 2; }))
    return bench::fail("usage: bench_do_lock [projects >= 2 ...]");

  fmt::print("lock of {} root usages over a loopback index, {} versions per project, {} usages per version\n",
             kRootUsages, kVersions, kUsages);
  fmt::print("  {:>8} {:>10} {:>8} {:>9} {:>9} {:>8} {:>12} {:>7}\n", "projects", "lock s", "growth", "requests",
             "repeated", "entries", "fetch-only s", "ratio");
  std::fflush(stdout);
  double previous = 0;
  for (int projects : sizes) {
    testing::Index index;
    serve(index, projects, 42);
    auto run = lock_once(index, projects);
    if (!run) return bench::fail("{} projects: {}", projects, run.error());
    auto floor = fetch_only(index, run->targets);
    if (!floor) return bench::fail("{} projects, fetching: {}", projects, floor.error());
    fmt::print("  {:>8} {:>10.3f} {:>8} {:>9} {:>9} {:>8} {:>12.3f} {:>7.2f}\n", projects, run->seconds,
               previous > 0 ? fmt::format("{:.2f}x", run->seconds / previous) : std::string("-"), run->requests,
               run->repeated, run->entries, *floor, run->seconds / *floor);
    previous = run->seconds;
  }
  return 0;
} catch (const std::exception& e) {
  return bench::fail("bench_do_lock: {}", e.what());
}
