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
// solving. Last, the same lock at 2,000 projects beside an empty installed
// environment and beside one that holds all 2,000 projects (the versions the
// lock chooses, as a sync leaves them, and one version of each other
// project), the best of five runs each, with the ratio of the two.
//
//   bench_do_lock [projects...] (versions 10, usages per version 5, root usages 50)
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_env.hpp"
#include "kestro/env/local_directory.hpp"
#include "kestro/http/client.hpp"
#include "kestro/resolve/local_resolver.hpp"
#include "kestro/solve/do_lock.hpp"
#include "kestro/utils/root_names.hpp"
#include "support/loopback_index.hpp"

using kestro::model::InterchangeProjectUsage;
using kestro::project::ProjectContext;
using kestro::resolve::CombinedResolver;
using kestro::resolve::LocalResolver;
using kestro::resolve::build_combined_resolver;

namespace {

using namespace kestro;
using namespace kestro::solve;
namespace testing = kestro::testing;

constexpr int kVersions = 10;
constexpr int kUsages = 5;
constexpr int kRootUsages = 50;
constexpr int kEnvironmentProjects = 2000;
constexpr int kEnvironmentRounds = 5;

std::string usage_json(int target, int lo, int hi) {
  return fmt::format(R"({{"resource":"{}","versionConstraint":">={}.0.0, <={}.0.0"}})", bench::purl_of(target), lo, hi);
}

// The records the index serves for one version of a project.
struct Records {
  std::string info;
  std::string meta;
};

// Serves `projects` projects on the index, each with `kVersions` versions;
// the records of each version by project.
std::vector<std::map<std::string, Records>> serve(testing::Index& index, int projects, unsigned seed) {
  std::vector<std::map<std::string, Records>> served(projects);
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
      served[p].emplace(version, Records{info, meta});
    }
    index.route(std::string(index::versions_json_url(location, iri)->path()),
                testing::Reply::ok(testing::versions(entries)));
  }
  return served;
}

struct Run {
  double seconds = 0;
  std::size_t entries = 0;
  std::size_t requests = 0;
  std::size_t repeated = 0;
  std::vector<std::string> targets;
  lock::Lock lock;
};

// One lock of the root usages, beside the installed environment at
// `environment` when there is one (opened within the time, as a command
// opens it).
std::expected<Run, std::string> lock_once(testing::Index& index, int projects,
                                          const std::optional<std::filesystem::path>& environment = std::nullopt) {
  std::vector<InterchangeProjectUsage> usages;
  for (int k = 0; k < kRootUsages; ++k) {
    const int p = k * projects / kRootUsages;
    usages.push_back(bench::resource(bench::purl_of(p)).usage);
  }
  const std::size_t before = index.server.requests().size();
  const auto t0 = std::chrono::steady_clock::now();
  std::optional<LocalResolver<env::LocalDirectoryEnv>> local;
  if (environment) {
    auto opened = env::LocalDirectoryEnv::open(*environment);
    if (!opened) return std::unexpected(render_error_chain(opened.error()));
    local.emplace(std::move(*opened));
  }
  CombinedResolver combined =
      build_combined_resolver(std::move(local), http::Client(), std::vector{index.location()}, auth::AuthPolicy());
  auto locked = do_lock<CloneProject>(lock::Lock::create(), std::move(usages),
                                      std::make_unique<CloneSource>(clone_resolver({}, std::move(combined))), {},
                                      ProjectContext{});
  Run run;
  run.seconds = bench::seconds_since(t0);
  if (!locked) return std::unexpected(render_error_chain(locked.error()));
  run.entries = locked->lock.project.size();
  run.lock = std::move(locked->lock);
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

// Writes at `environment` what a sync of `locked` leaves, with one version
// of every other served project beside it: every entry's tree holds the
// records the index serves for its version. How many entries, or why the
// environment could not be written.
std::expected<std::size_t, std::string> write_synced_environment(
    const std::filesystem::path& environment, const std::vector<std::map<std::string, Records>>& served,
    const lock::Lock& locked) {
  std::map<std::string, std::string> chosen;
  for (const lock::Project& project : locked.project)
    if (!project.identifiers.empty()) chosen.emplace(project.identifiers.front(), project.version);
  std::string toml = "version = \"0.1\"\n";
  for (std::size_t p = 0; p < served.size(); ++p) {
    const std::string iri = bench::purl_of(p);
    auto it = chosen.find(iri);
    const std::string version = it != chosen.end() ? it->second : served[p].begin()->first;
    const Records& records = served[p].at(version);
    const std::string path = fmt::format("lib/n{}", p);
    toml += fmt::format(
        "\n[[project]]\npublisher = \"{}\"\nname = \"{}\"\nversion = \"{}\"\npath = \"{}\"\n"
        "identifiers = [\"{}\"]\n",
        bench::publisher_of(p), bench::name_of(p), version, path, iri);
    for (const auto& [file, text] : {std::pair{".project.json", &records.info}, std::pair{".meta.json", &records.meta}})
      if (auto why = bench::write(environment / path / file, *text)) return std::unexpected(*why);
  }
  if (auto why = bench::write(environment / "env.toml", toml)) return std::unexpected(*why);
  return served.size();
}

// The lock of `projects` projects beside an empty environment and beside a
// synced one of every project: the time of each and their ratio.
int environment_row(int projects) {
  const auto made = bench::make_temp_root("bench-do-lock");
  if (!made) return bench::fail("cannot make a temporary directory: {}", std::strerror(errno));
  const bench::RemoveOnExit cleanup{*made};
  const std::filesystem::path empty = *made / "empty" / kEnvDirName;
  const std::filesystem::path synced = *made / "synced" / kEnvDirName;
  testing::Index index;
  const auto served = serve(index, projects, 42);
  if (auto why = bench::write(empty / "env.toml", "version = \"0.1\"\n")) return bench::fail("{}", *why);
  // The first lock chooses the versions the synced environment holds.
  auto first = lock_once(index, projects, empty);
  if (!first) return bench::fail("{} projects, empty environment: {}", projects, first.error());
  auto entries = write_synced_environment(synced, served, first->lock);
  if (!entries) return bench::fail("{} projects, writing the environment: {}", projects, entries.error());
  // The two alternate, and each keeps its quickest run: a busy machine
  // slows single runs, never speeds them up.
  std::optional<Run> bare, beside;
  for (int round = 0; round < kEnvironmentRounds; ++round) {
    auto without = lock_once(index, projects, empty);
    if (!without) return bench::fail("{} projects, empty environment: {}", projects, without.error());
    if (!bare || without->seconds < bare->seconds) bare = std::move(*without);
    auto with = lock_once(index, projects, synced);
    if (!with) return bench::fail("{} projects, synced environment: {}", projects, with.error());
    if (!beside || with->seconds < beside->seconds) beside = std::move(*with);
  }
  if (beside->entries != bare->entries)
    return bench::fail("{} projects: {} entries beside the synced environment, {} beside the empty one", projects,
                       beside->entries, bare->entries);
  fmt::print("lock of {} root usages over a loopback index of {} projects, beside an installed environment "
             "(best of {})\n",
             kRootUsages, projects, kEnvironmentRounds);
  fmt::print("  {:<34} {:>10} {:>9} {:>8} {:>7}\n", "environment", "lock s", "requests", "entries", "ratio");
  fmt::print("  {:<34} {:>10.3f} {:>9} {:>8} {:>7}\n", "empty", bare->seconds, bare->requests, bare->entries, "-");
  fmt::print("  {:<34} {:>10.3f} {:>9} {:>8} {:>7.2f}\n", fmt::format("synced, {} projects", *entries),
             beside->seconds, beside->requests, beside->entries, beside->seconds / bare->seconds);
  return 0;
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
  return environment_row(kEnvironmentProjects);
} catch (const std::exception& e) {
  return bench::fail("bench_do_lock: {}", e.what());
}
