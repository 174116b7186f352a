// Resolves many usages against an environment directory of many installed
// projects and prints usages per second: resource usages through the
// installed-environment resolver (every installed project, then as many
// absent ones), and directory usages through the file resolver (each
// canonicalised on disk). Usage: bench_resolve [projects] [rounds]
#include <chrono>
#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "kestro/utils/root_names.hpp"
#include "kestro/resolve/file_resolver.hpp"
#include "kestro/resolve/local_resolver.hpp"
#include "kestro/utils/fs.hpp"
#include "bench_env.hpp"

using kestro::model::DirectoryUsageG;

namespace {

using namespace kestro::resolve;
namespace fs = std::filesystem;

using bench::resource;
using bench::seconds_since;

// Pulls every candidate; returns how many there were.
template <typename Outcome>
std::size_t drain(Outcome& outcome) {
  std::size_t n = 0;
  // Any other alternative in the outcome counts as zero candidates, so an absent usage adds
  // nothing to the total checked at the end of the run.
  if (auto* found = std::get_if<typename Outcome::Resolved>(&outcome.value))
    while (found->candidates->next()) ++n;
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t projects = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;

  const auto made = bench::make_temp_root("bench-resolve");
  if (!made) return bench::fail("cannot make the working directory: {}", std::strerror(errno));
  const fs::path root = *made;
  const fs::path env = root / kestro::kEnvDirName;
  std::string toml = "version = \"0.1\"\n";
  for (std::size_t i = 0; i < projects; ++i) {
    toml += bench::env_entry(i, fmt::format("\"pkg:kestro/p{0}/n{0}\", \"https://example.com/n{0}\"", i));
    // The directory usages name these as "deps/n3" relative to root / "app", and they must exist
    // on disk for the file resolver to canonicalise them.
    fs::create_directories(root / "app" / "deps" / fmt::format("n{}", i));
  }
  fs::create_directories(env);
  // A value coming back from the write is the error text; an empty result means success.
  if (auto written = bench::write(env / "env.toml", toml))
    return bench::fail("cannot write env.toml: {}", *written);

  auto opened = kestro::env::LocalDirectoryEnv::open(env);
  if (!opened) return bench::fail("cannot open the environment: {}", opened.error().message());
  // Takes over the opened environment, so `opened` must not be used after this. It is built once,
  // which keeps opening the environment out of the timed loops.
  LocalResolver<kestro::env::LocalDirectoryEnv> local(std::move(*opened));
  FileResolver file;

  std::vector<UsageInContext> resources, dirs;
  // Present and absent addresses alternate, so `resources` ends up twice as long as `dirs`: 2,000
  // against 1,000 by default.
  for (std::size_t i = 0; i < projects; ++i) {
    resources.push_back(resource(fmt::format("https://example.com/n{}", i)));
    resources.push_back(resource(fmt::format("https://example.com/absent{}", i)));
    dirs.push_back(UsageInContext{DirectoryUsageG<std::string>{fmt::format("deps/n{}", i), fmt::format("p{}", i),
                                                               fmt::format("n{}", i)},
                                  root / "app"});
  }

  double local_s = 0, file_s = 0;
  std::size_t found = 0;
  for (int r = 0; r < rounds; ++r) {
    auto t0 = std::chrono::steady_clock::now();
    for (const auto& u : resources) {
      auto outcome = local.resolve(u);
      if (!outcome) return bench::fail("installed-environment resolver failed: {}", outcome.error().message());
      // Draining happens before the clock is read, so the figure includes pulling the candidates
      // as well as the resolve call.
      found += drain(*outcome);
    }
    local_s += seconds_since(t0);
    t0 = std::chrono::steady_clock::now();
    for (const auto& u : dirs) {
      auto outcome = file.resolve(u);
      if (!outcome) return bench::fail("file resolver failed: {}", outcome.error().message());
      found += drain(*outcome);
    }
    file_s += seconds_since(t0);
  }
  // Removed before the count is checked, so a mismatch leaves no tree behind either.
  fs::remove_all(root);
  // Each round should find one candidate per installed address, none per absent one and one per
  // directory. With 1,000 projects and 5 rounds that is 2 * 1,000 * 5 = 10,000; another total
  // means the rates measured something else.
  if (found != 2 * projects * static_cast<std::size_t>(rounds))
    return bench::fail("found {} candidates, expected {}", found, 2 * projects * static_cast<std::size_t>(rounds));
  fmt::print("{} installed projects, {} rounds\n", projects, rounds);
  // The rate counts absent usages too: 2,000 usages over 5 rounds in 0.5 s would print 20,000
  // usages/s.
  fmt::print("  installed-environment resolver  {:10.0f} usages/s ({} usages, half absent)\n",
             resources.size() * rounds / local_s, resources.size());
  fmt::print("  file resolver (directories)     {:10.0f} usages/s ({} usages)\n", dirs.size() * rounds / file_s,
             dirs.size());
  return 0;
}
