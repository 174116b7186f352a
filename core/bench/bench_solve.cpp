// Version solving over a synthetic graph: projects × versions × usages per
// version, each usage a range of majors that always holds the target's
// intended version, so the graph is solvable but highest-first choices meet
// conflicts. Prints our time at 250, 500 and 1,000 projects (or the counts
// given) and its growth, beside a plain chronological backtracking solver on
// the same graph. Ours is the whole solving entry, as a caller pays it: the
// solver, its provider, and dropping the candidate lists handed to it;
// beside it, the solver alone and the dropping of the lists alone. Then a hopeless graph: one used project with 1,000 and
// 10,000 versions, every one of which needs a version of another project
// that does not exist; prints the time to fail and the report's size.
//
//   bench_solve [projects] [versions] [usages] [rounds]
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kestro/solve/solve_usages.hpp"

using kestro::model::InterchangeProjectUsage;
using kestro::model::ResourceUsageG;
using kestro::resolve::UsageInContext;

namespace {

using namespace kestro;
using namespace kestro::solve;
using Clock = std::chrono::steady_clock;

struct Range {
  int target;
  int lo, hi;  // majors, both included
};
struct Graph {
  int versions = 0;
  std::vector<std::vector<std::vector<Range>>> deps;  // [project][major - 1]
};

Graph make_graph(int projects, int versions, int usages, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<int> intended(projects);
  for (int& v : intended) v = 1 + static_cast<int>(rng() % versions);
  Graph g{versions, std::vector<std::vector<std::vector<Range>>>(projects)};
  for (int p = 0; p < projects; ++p)
    for (int v = 0; v < versions; ++v) {
      std::vector<Range> deps;
      for (int u = 0; p + 1 < projects && u < usages; ++u) {
        const int q = p + 1 + static_cast<int>(rng() % std::min(50, projects - p - 1));
        const int width = 1 + static_cast<int>(rng() % 4);
        deps.push_back({q, std::max(1, intended[q] - width), std::min(versions, intended[q] + width)});
      }
      g.deps[p].push_back(std::move(deps));
    }
  return g;
}

std::string iri_of(int p) { return "urn:kestro:bench/p" + std::to_string(p); }
// The project number `iri_of` put in an identifier.
std::size_t project_of(std::string_view identifier) {
  std::size_t p = 0;
  std::from_chars(identifier.data() + identifier.rfind('p') + 1, identifier.data() + identifier.size(), p);
  return p;
}

InterchangeProjectUsage usage_of(const Range& r) {
  ResourceUsageG<iri::Iri, semver::VersionReq> u{*iri::Iri::parse(iri_of(r.target)), std::nullopt};
  u.version_constraint = *semver::VersionReq::parse(">=" + std::to_string(r.lo) + ".0.0, <=" + std::to_string(r.hi) + ".0.0");
  return u;
}

using Lists = std::vector<std::vector<CachedCandidate<int>>>;  // by project number
// The candidate lists of a graph and the distinct usages they name.
struct Prepared {
  Lists lists;
  UsageTable usages;
};

// Candidate lists built before the clock starts; each retrieval hands its
// list over, as the provider asks for each identifier once. The list is
// found by the project number in the identifier: what the stand-in costs
// stays out of the figures, as far as it can.
class ListSource : public CandidateSource<int> {
 public:
  explicit ListSource(Prepared prepared) : prepared_(std::move(prepared)) {}
  std::expected<std::vector<CachedCandidate<int>>, SolverRetrievalError> retrieve(
      const DependencyIdentifier::Target& target) override {
    return std::exchange(prepared_.lists.at(project_of(target.identifier)), {});
  }
  const UsageTable& usages() const override { return prepared_.usages; }

 private:
  Prepared prepared_;
};

Prepared lists_of(const Graph& g) {
  Prepared out;
  for (std::size_t p = 0; p < g.deps.size(); ++p) {
    std::vector<CachedCandidate<int>> list;
    for (int v = g.versions; v >= 1; --v) {
      std::vector<UsageTable::Id> usages;
      for (const Range& r : g.deps[p][v - 1])
        usages.push_back(out.usages.intern({iri_of(r.target), UsageInContext{usage_of(r), std::nullopt}}));
      list.push_back({out.usages.add_list(usages), *semver::Version::parse(std::to_string(v) + ".0.0"), false, v});
    }
    out.lists.push_back(std::move(list));
  }
  return out;
}

// Project 0 with `versions` versions, each needing project 1 at major 2;
// project 1 has only 1.0.0.
Prepared hopeless_lists(int versions) {
  Prepared out;
  const UsageTable::Id needs = out.usages.intern({iri_of(1), UsageInContext{usage_of({1, 2, 2}), std::nullopt}});
  std::vector<CachedCandidate<int>> list;
  for (int v = versions; v >= 1; --v)
    list.push_back({out.usages.add_list({&needs, 1}), *semver::Version::parse("1.0." + std::to_string(v)), false, v});
  out.lists.push_back(std::move(list));
  out.lists.push_back({{{}, *semver::Version::parse("1.0.0"), false, 1}});
  return out;
}

// Chronological backtracking: the first required, undecided project (by
// number) takes each admitted version, highest first; a dead end undoes the
// last choice. Gives up after `budget` tries.
struct Naive {
  const Graph& g;
  long budget;
  long tries = 0;
  std::vector<int> chosen;
  std::vector<std::vector<Range>> bounds;  // active ranges per target

  bool admitted(int q, int v) const {
    for (const Range& r : bounds[q])
      if (v < r.lo || v > r.hi) return false;
    return true;
  }
  std::optional<bool> search() {
    int next = -1;
    for (std::size_t q = 0; q < chosen.size(); ++q)
      if (!chosen[q] && (q == 0 || !bounds[q].empty())) {
        next = static_cast<int>(q);
        break;
      }
    if (next < 0) return true;
    for (int v = g.versions; v >= 1; --v) {
      if (++tries > budget) return std::nullopt;
      if (!admitted(next, v)) continue;
      bool fits = true;
      for (const Range& r : g.deps[next][v - 1])
        if (chosen[r.target] && (chosen[r.target] < r.lo || chosen[r.target] > r.hi)) fits = false;
      if (!fits) continue;
      chosen[next] = v;
      for (const Range& r : g.deps[next][v - 1]) bounds[r.target].push_back(r);
      auto found = search();
      if (found != false) return found;
      for (const Range& r : g.deps[next][v - 1]) bounds[r.target].pop_back();
      chosen[next] = 0;
    }
    return false;
  }
};

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> sizes{250, 500, 1000};
  if (argc > 1) sizes = {std::atoi(argv[1])};
  const int versions = argc > 2 ? std::atoi(argv[2]) : 20;
  const int usages = argc > 3 ? std::atoi(argv[3]) : 5;
  const int rounds = argc > 4 ? std::atoi(argv[4]) : 5;
  // "ours": the whole solving entry, from the usages in to the chosen
  // projects out, the teardown of the candidate lists it was handed
  // included; growth and the ratio to the peer are of this figure. Beside
  // it, "solver": the solver with its provider alone, the lists dropped
  // after the clock stops; "drop lists": destroying the same lists, never
  // used, alone. Each figure is the best of the rounds, the peer's too.
  std::printf("%-9s %10s %10s %10s %10s %14s %10s\n", "projects", "ours ms", "growth", "solver ms", "drop lists",
              "backtrack ms", "ours/peer");
  double previous = 0;
  int previous_size = 0;
  for (int n : sizes) {
    const Graph g = make_graph(n, versions, usages, 7);
    double best = 1e9, solver = 1e9, dropping = 1e9, naive_s = 1e9;
    std::size_t solved = 0;
    std::optional<bool> found;
    long tries = 0;
    for (int r = 0; r < rounds; ++r) {
      {
        ProjectDependencyProvider<int> provider(std::make_unique<ListSource>(lists_of(g)));
        const DependencyIdentifier root = root_of({usage_of({0, 1, versions})}, std::nullopt);
        auto start = Clock::now();
        auto result = pubgrub::solve(provider, root, std::uint64_t{0});
        solver = std::min(solver, seconds_since(start));
        if (!result) {
          std::printf("no solution at %d projects\n", n);
          return 1;
        }
        solved = result->chosen.size() - 1;  // the root aside
      }
      {
        Lists lists = lists_of(g).lists;
        const auto start = Clock::now();
        lists.clear();
        dropping = std::min(dropping, seconds_since(start));
      }
      auto source = std::make_unique<ListSource>(lists_of(g));
      std::vector<InterchangeProjectUsage> root{usage_of({0, 1, versions})};
      auto start = Clock::now();
      auto result = solve_usages<int>(std::move(root), std::nullopt, std::move(source));
      best = std::min(best, seconds_since(start));
      if (!result || result->size() != solved) {
        std::printf("the solving entry disagrees at %d projects\n", n);
        return 1;
      }
      Naive naive{g, 50'000'000, 0, std::vector<int>(n, 0), std::vector<std::vector<Range>>(n)};
      naive.bounds[0].push_back({0, 1, versions});
      start = Clock::now();
      found = naive.search();
      naive_s = std::min(naive_s, seconds_since(start));
      tries = naive.tries;
    }
    char growth[32] = "-";
    if (previous > 0)
      std::snprintf(growth, sizeof growth, "x%.2f/x%.1f", best / previous, static_cast<double>(n) / previous_size);
    char peer[48];
    if (found) std::snprintf(peer, sizeof peer, "%.2f", naive_s * 1e3);
    else std::snprintf(peer, sizeof peer, "gave up %.0f", naive_s * 1e3);
    std::printf("%-9d %10.2f %10s %10.2f %10.2f %14s %10.1f   (%zu chosen, %ld backtracking tries)\n", n, best * 1e3,
                growth, solver * 1e3, dropping * 1e3, peer, best / naive_s, solved, tries);
    previous = best;
    previous_size = n;
  }
  std::printf("\n%-9s %12s %14s\n", "versions", "hopeless ms", "report bytes");
  for (int n : {1000, 10000}) {
    auto source = std::make_unique<ListSource>(hopeless_lists(n));
    std::vector<InterchangeProjectUsage> root{
        ResourceUsageG<iri::Iri, semver::VersionReq>{*iri::Iri::parse(iri_of(0)), std::nullopt}};
    auto start = Clock::now();
    auto result = solve_usages<int>(std::move(root), std::nullopt, std::move(source));
    const double took = seconds_since(start);
    if (result) {
      std::printf("the hopeless graph of %d versions solved\n", n);
      return 1;
    }
    std::printf("%-9d %12.2f %14zu\n", n, took * 1e3, result.error().message().size());
  }
  return 0;
}
