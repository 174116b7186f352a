/*
 * Turns a failed solve into messages for people and into facts for programs. collect_solver_facts
 * walks the derivation tree down to its leaves, and fact_of makes at most one fact of each,
 * looking up versions in the candidate snapshots kept with the error. declared_usages traces a
 * requirement in the tree back to the usages that stated it, for the facts as well as for
 * declared_display. The equality and the hash of DependencyIdentifier are also defined here and
 * have to change together.
 */
#include "kestro/solve/solver_error.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <functional>
#include <string_view>
#include <type_traits>
#include <unordered_map>

#include "kestro/model/usage_match.hpp"
#include "kestro/utils/text.hpp"

namespace kestro::solve {

using model::ResourceUsageG;
using resolve::UsageInContext;

namespace {

// candidates_of returns a reference, so an identifier without an entry needs a list that outlives
// the call.
const std::vector<CandidateSnapshot> kNoCandidates;

const std::vector<CandidateSnapshot>& candidates_of(const CandidateMap& map, const std::string& id) {
  auto it = map.find(id);
  return it == map.end() ? kNoCandidates : it->second;
}

// Gives `*` both for a resource usage without a constraint and for a usage that cannot carry one.
std::string constraint_text(const UsageInContext& usage) {
  const auto* c = constraint_of(usage);
  return c && *c ? (*c)->to_string() : "*";
}

// Calls `visit` with each candidate of `cands` that `set` holds, in list
// order. A list holds candidate number i at place i, so the candidates of a
// set of few numbers are found by place: a report of thousands of facts,
// each about one version, does not walk every list for each.
template <typename F>
void for_each_held(const std::vector<CandidateSnapshot>& cands, const DiscreteHashSet& set, F&& visit) {
  // The shortcut is taken only when the set lists less than a quarter of the candidates: with 40
  // candidates, at most 9 numbers. With fewer than 4 candidates the quotient is 0 and the plain
  // walk below is used.
  if (set.form() == DiscreteHashSet::Form::Listed && set.listed_count() < cands.size() / 4) {
    std::vector<const CandidateSnapshot*> held;
    // Nothing is visited until every place has been checked. If a candidate's index differs from
    // its place, the gathered pointers are dropped and the full walk starts afresh, so no
    // candidate is visited twice.
    bool by_place = true;
    for (const auto& run : set.runs()) {
      // Numbers past the end of the list have no candidate and are passed over, as they would be
      // by the full walk.
      for (std::uint64_t n = run.first; by_place && n <= run.last && n < cands.size(); ++n) {
        by_place = cands[n].index == n;
        held.push_back(&cands[n]);
      }
    }
    if (by_place) {
      for (const CandidateSnapshot* s : held) visit(*s);
      return;
    }
  }
  for (const auto& s : cands)
    if (set.contains(s.index)) visit(s);
}

// A resource usage without a constraint of its own whose versions come from
// a source that offers several.
bool defaulted(const DependencyIdentifier::Target& target, const CandidateMap& map) {
  const auto* c = constraint_of(target.usage);
  // A null pointer means the usage is no resource; a filled optional means it states its own
  // constraint. Neither is defaulted.
  if (!c || *c) return false;
  const auto& cands = candidates_of(map, target.identifier);
  return std::any_of(cands.begin(), cands.end(), [](const auto& s) { return s.source_may_offer_multiple_versions; });
}

// Versions of the candidates the set holds (all of them for the empty set),
// by precedence with build metadata last, each once.
std::vector<std::string> found_versions(const CandidateMap& map, const std::string& id, const DiscreteHashSet* set) {
  std::vector<semver::Version> versions;
  const auto& cands = candidates_of(map, id);
  // A null pointer asks for every candidate. A pointer to a set without members would give no
  // versions at all, which is why fact_of swaps such a set for null.
  if (set) for_each_held(cands, *set, [&](const CandidateSnapshot& s) { versions.push_back(s.version); });
  else for (const auto& s : cands) versions.push_back(s.version);
  std::sort(versions.begin(), versions.end());
  versions.erase(std::unique(versions.begin(), versions.end()), versions.end());
  std::vector<std::string> out;
  for (const auto& v : versions) out.push_back(v.to_string());
  return out;
}

// The usage that stated P's requirement on D (see collect_solver_facts).
DependencyIdentifier::Target stating_usage(const DerivationTree::FromDependencyOf& e, const CandidateMap& map) {
  // Of several usages that fit, the first declared speaks for all. When none is found, the usage
  // carried by the dependency itself stands in; that needs a target, and fact_of has already
  // turned root dependencies away.
  const auto declared = declared_usages(e.package, e.set, e.dependency, e.dependency_set, map);
  return declared.empty() ? std::get<DependencyIdentifier::Target>(e.dependency.value) : *declared.front();
}

// Makes the fact for one leaf of the tree. Leaves that concern only the root, and leaf kinds not
// handled here, give nothing. Derived nodes are not expected: collect_solver_facts takes them
// apart before calling.
std::optional<SolverFact> fact_of(const DerivationTree& tree, const CandidateMap& map) {
  using T = DerivationTree;
  if (const auto* e = std::get_if<T::NoVersions>(&tree.node)) {
    if (e->package.is_root()) return std::nullopt;
    const auto& p = std::get<DependencyIdentifier::Target>(e->package.value);
    // An empty set would list no versions, so the fact then names every version the project has.
    const bool empty = e->set == DiscreteHashSet::empty();
    return SolverFact{SolverFact::NoVersions{p.identifier, constraint_text(p.usage),
                                             found_versions(map, p.identifier, empty ? nullptr : &e->set),
                                             std::nullopt, defaulted(p, map)}};
  }
  if (const auto* e = std::get_if<T::FromDependencyOf>(&tree.node)) {
    if (e->dependency.is_root()) return std::nullopt;
    const auto u = stating_usage(*e, map);
    const std::string& dep = e->dependency.text();
    // Left unset when the requirement comes from the root, which has no identifier to name.
    std::optional<std::string> required_by;
    if (!e->package.is_root()) required_by = e->package.text();
    // An empty dependency set means the requirement admits none of the candidates, so this leaf
    // alone explains a failure. Any other set is merely a constraint that takes part in a
    // conflict.
    if (e->dependency_set == DiscreteHashSet::empty())
      return SolverFact{SolverFact::NoVersions{dep, constraint_text(u.usage), found_versions(map, dep, nullptr),
                                               required_by, defaulted(u, map)}};
    return SolverFact{SolverFact::Constraint{dep, constraint_text(u.usage), required_by}};
  }
  if (const auto* e = std::get_if<T::Unavailable>(&tree.node)) {
    if (e->package.is_root()) return std::nullopt;
    return SolverFact{SolverFact::NotFound{e->package.text(), e->reason}};
  }
  return std::nullopt;
}

}  // namespace

// The result has three states: null for a usage that is no resource, a pointer to an empty
// optional for a resource without a constraint, and a pointer to a filled one otherwise. Callers
// must test both levels. The pointer goes into `usage` and lives no longer than it does.
const std::optional<semver::VersionReq>* constraint_of(const UsageInContext& usage) {
  if (const auto* r = std::get_if<ResourceUsageG<iri::Iri, semver::VersionReq>>(&usage.usage))
    return &r->version_constraint;
  return nullptr;
}

const std::string& DependencyIdentifier::text() const {
  // Static, because the function returns a reference.
  static const std::string kRoot;
  if (const auto* t = std::get_if<Target>(&value)) return t->identifier;
  return kRoot;
}

std::string DependencyIdentifier::display() const {
  if (const auto* t = std::get_if<Target>(&value)) return t->usage.label();
  return "requested project(s)";
}

// Targets are equal when their identifiers are, whatever their constraints or project directories.
// Roots are equal when they list the same identifiers in the same order. The std::hash
// specialization below reads the same data and must follow any change made here.
bool operator==(const DependencyIdentifier& a, const DependencyIdentifier& b) {
  if (a.is_root() != b.is_root()) return false;
  if (!a.is_root()) return a.text() == b.text();
  const auto& x = std::get<DependencyIdentifier::Root>(a.value).usages;
  const auto& y = std::get<DependencyIdentifier::Root>(b.value).usages;
  return std::equal(x.begin(), x.end(), y.begin(), y.end(),
                    [](const auto& u, const auto& v) { return u.identifier == v.identifier; });
}

// Items `a` and `b` become "`a`, `b`"; an empty list gives an empty string.
std::string join_comma_separated(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& item : items) out += (out.empty() ? "`" : ", `") + item + "`";
  return out;
}

// Finds the usages through which `package`, in the versions of `set`, names `dependency`. The
// pointers returned go into `package` or `map`, so both must outlive the result. The same
// requirement may appear several times, once for each version that declares it.
std::vector<const DependencyIdentifier::Target*> declared_usages(const DependencyIdentifier& package,
                                                                 const DiscreteHashSet& set,
                                                                 const DependencyIdentifier& dependency,
                                                                 const DiscreteHashSet& dependency_set,
                                                                 const CandidateMap& map) {
  const std::string& dep = dependency.text();
  std::vector<const DependencyIdentifier::Target*> named;
  if (const auto* root = std::get_if<DependencyIdentifier::Root>(&package.value)) {
    for (const auto& u : root->usages)
      if (u.identifier == dep) named.push_back(&u);
  } else {
    // Only versions in `set` count: another version of the same package may state a different
    // constraint.
    for_each_held(candidates_of(map, package.text()), set, [&](const CandidateSnapshot& s) {
      for (const auto& u : s.usages)
        if (u.identifier == dep) named.push_back(&u);
    });
  }
  const auto& dep_cands = candidates_of(map, dep);
  std::vector<const DependencyIdentifier::Target*> exact;
  for (const auto* u : named) {
    const auto* c = constraint_of(u->usage);
    if (!c || !*c) continue;
    // A usage is exact when its constraint admits just the candidates in `dependency_set`. With
    // candidates 0 = 2.0.0 and 1 = 1.5.0 and a dependency set of {1}, `^1` is exact, while `>=1`
    // is not, since it also admits candidate 0. Without any candidates every constraint passes.
    bool same = std::all_of(dep_cands.begin(), dep_cands.end(), [&](const CandidateSnapshot& s) {
      return (*c)->matches(s.version) == dependency_set.contains(s.index);
    });
    if (same) exact.push_back(u);
  }
  // Exact matches single out the stating usage where versions disagree. Without one, all usages
  // naming the dependency are kept rather than none.
  return exact.empty() ? named : exact;
}

// Words a requirement for the report: one label if all declaring usages read alike, one IRI with
// its constraints joined if they are all resources, or else the labels joined by "or".
std::string declared_display(const DependencyIdentifier& package, const DiscreteHashSet& set,
                             const DependencyIdentifier& dependency, const DiscreteHashSet& dependency_set,
                             const CandidateMap& map) {
  std::vector<std::string> labels;
  std::vector<std::string> constraints;
  bool all_resource = true;
  const auto declared = declared_usages(package, set, dependency, dependency_set, map);
  for (const auto* u : declared) {
    std::string label = u->usage.label();
    if (std::find(labels.begin(), labels.end(), label) != labels.end()) continue;
    labels.push_back(std::move(label));
    // Once a usage that is no resource turns up, this stays false. The constraints gathered so far
    // are then incomplete, but they are read only if it is still true at the end.
    all_resource = all_resource && constraint_of(u->usage);
    if (all_resource) constraints.push_back(constraint_text(u->usage));
  }
  if (labels.empty()) return dependency.display();
  if (labels.size() == 1) return labels.front();
  // Versions of the dependant that differ in their constraint: the IRI once
  // with every constraint.
  if (all_resource) {
    // With constraints `^1` and `^2`, the label of the bare usage is followed by `(^1 or ^2)`. The
    // constraint is cleared on a copy, so the declared usage stays as it was.
    const UsageInContext& first = declared.front()->usage;
    auto bare = std::get<ResourceUsageG<iri::Iri, semver::VersionReq>>(first.usage);
    bare.version_constraint.reset();
    std::string joined;
    for (const auto& c : constraints) joined += (joined.empty() ? "" : " or ") + c;
    return fmt::format("{} ({})", UsageInContext{bare, first.project_dir}.label(), joined);
  }
  std::string joined;
  for (const auto& l : labels) joined += (joined.empty() ? "" : " or ") + l;
  return joined;
}

namespace {

// Equal facts hash alike.
std::size_t fact_hash(const SolverFact& fact) {
  // Seeding with the alternative's index keeps a Constraint and a NotFound on the same IRI apart
  // from the start.
  std::size_t h = fact.value.index();
  const auto mix = [&h](std::string_view text) { h = h * 1'000'003 ^ std::hash<std::string_view>{}(text); };
  std::visit(
      [&](const auto& f) {
        using F = std::decay_t<decltype(f)>;
        mix(f.iri);
        if constexpr (std::is_same_v<F, SolverFact::NotFound>) {
          mix(f.reason);
        } else {
          mix(f.constraint);
          // Not every field is mixed in; `defaulted` is not. A shared hash therefore proves
          // nothing by itself, and collect_solver_facts still compares the facts.
          mix(f.required_by.value_or(""));
        }
        if constexpr (std::is_same_v<F, SolverFact::NoVersions>)
          for (const std::string& v : f.found) mix(v);
      },
      fact.value);
  return h;
}

}  // namespace

// Depth first, first cause before second, from a stack of its own: the
// tree is as deep as the solve had conflicts, and may hold a fact for each
// of its levels.
void collect_solver_facts(const DerivationTree& tree, const CandidateMap& candidates, std::vector<SolverFact>& facts) {
  std::unordered_multimap<std::size_t, std::size_t> listed;  // fact_hash to place in `facts`
  // Facts already in the caller's list are entered first, so a call that adds to an earlier result
  // repeats none of them. Places are stored instead of pointers because `facts` may reallocate as
  // it grows.
  for (std::size_t i = 0; i < facts.size(); ++i) listed.emplace(fact_hash(facts[i]), i);
  std::vector<const DerivationTree*> stack{&tree};
  while (!stack.empty()) {
    const DerivationTree& node = *stack.back();
    stack.pop_back();
    if (const auto* d = std::get_if<DerivationTree::Derived>(&node.node)) {
      // The stack hands back the last node pushed, so the second cause goes in first.
      stack.push_back(d->cause2.get());
      stack.push_back(d->cause1.get());
      continue;
    }
    auto fact = fact_of(node, candidates);
    if (!fact) continue;
    const std::size_t hash = fact_hash(*fact);
    const auto [first, last] = listed.equal_range(hash);
    if (std::any_of(first, last, [&](const auto& entry) { return facts[entry.second] == *fact; })) continue;
    listed.emplace(hash, facts.size());
    facts.push_back(std::move(*fact));
  }
}

namespace {

std::string debug_package(const DependencyIdentifier& p) {
  return p.is_root() ? std::string("Root") : "Target(" + debug_quote(p.text()) + ")";
}

}  // namespace

std::string SolverError::text_of(const RetrievingDependencies& f) {
  if (f.package.is_root()) return "failed to retrieve project(s): " + f.err.message();
  const auto& t = std::get<DependencyIdentifier::Target>(f.package.value);
  return fmt::format("failed to retrieve usages of `{}`: {}", t.usage.label(), f.err.message());
}

std::string SolverError::text_of(const ChoosingVersion& f) {
  const auto* t = std::get_if<DependencyIdentifier::Target>(&f.package.value);
  return fmt::format("unable to select version of `{}`: {}", t ? t->usage.label() : std::string("root"),
                     f.err.message());
}

std::string SolverError::text_of(const NoSolution& f) {
  std::vector<SolverFact> facts;
  collect_solver_facts(f.tree, f.candidates, facts);
  // A lone no-versions fact can be told in full without the report's chain of reasoning. Two or
  // more facts, or a single one of another kind, need the report.
  if (facts.size() == 1) {
    if (const auto* nv = std::get_if<SolverFact::NoVersions>(&facts.front().value)) {
      return fmt::format(
          "{}: project `{}`\nwas found, but the {} `{}`\nwas not satisfied by any of the found versions:\n{}",
          nv->defaulted ? "no usable version" : "requested version unavailable", nv->iri,
          nv->defaulted ? "default version constraint" : "requested version constraint", nv->constraint,
          join_comma_separated(nv->found));
    }
  }
  return "failed to satisfy usage constraints:\n" + f.report + "\n";
}

std::string SolverError::debug_of(const RetrievingDependencies& f) {
  return fmt::format("RetrievingDependencies {{ package: {}, version: {}, err: {} }}", debug_package(f.package),
                     f.version, f.err.debug());
}
std::string SolverError::debug_of(const ChoosingVersion& f) {
  return fmt::format("ChoosingVersion {{ package: {}, err: {} }}", debug_package(f.package), f.err.debug());
}
std::string SolverError::debug_of(const NoSolution& f) { return fmt::format("NoSolution({})", debug_quote(f.report)); }

// Gives facts for an unsolvable set of usages and for some retrieval failures; any other error
// yields an empty list.
std::vector<SolverFact> solver_error_facts(const SolverError& error) {
  std::vector<SolverFact> facts;
  if (const auto* none = error.get_if<SolverError::NoSolution>()) {
    collect_solver_facts(none->tree, none->candidates, facts);
  } else if (const auto* f = error.get_if<SolverError::RetrievingDependencies>()) {
    using R = SolverRetrievalError;
    // These two kinds give no fact, and they must be turned away before the visit: an alternative
    // without a `usage` member ends in internal_error there.
    if (f->err.holds<R::Resolution>() || f->err.holds<R::ResolvedError>()) return facts;
    // The return type is spelled out so that the visit yields a reference into the error instead
    // of a copy.
    const UsageInContext& usage = f->err.visit([](const auto& v) -> const UsageInContext& {
      if constexpr (requires { v.usage; }) return v.usage;
      else internal_error("a retrieval error without a usage");
    });
    // A fact is a record handed on as texts (the embedding's conflict
    // records, compared and hashed as such): its reason is the failure
    // rendered here, with its causes.
    facts.push_back(SolverFact{SolverFact::NotFound{usage_identifier(usage.usage), render_error_chain(f->err)}});
  }
  return facts;
}

}  // namespace kestro::solve

std::size_t std::hash<kestro::solve::DependencyIdentifier>::operator()(
    const kestro::solve::DependencyIdentifier& id) const noexcept {
  using kestro::solve::DependencyIdentifier;
  // Targets get odd hashes and roots even ones: a text hash of 5 gives 11 for a target, and a
  // combined value of 5 gives 10 for a root. The root's hash depends on the order of its usages,
  // as its equality does.
  const std::hash<std::string> text;
  if (!id.is_root()) return text(id.text()) * 2 + 1;
  std::size_t h = 0;
  for (const auto& u : std::get<DependencyIdentifier::Root>(id.value).usages) h = h * 31 + text(u.identifier);
  return h * 2;
}

// The error sums of solver_error.hpp, compiled here once.
template class kestro::ErrorSum<kestro::solve::SolverResolverError, kestro::solve::SolverResolverVariants>;
template class kestro::ErrorSum<kestro::solve::SolverProjectError, kestro::solve::SolverProjectVariants>;
template class kestro::ErrorSum<kestro::solve::SolverError, kestro::solve::SolverVariants>;
template class kestro::ErrorSum<kestro::solve::SolverRetrievalError,
                                kestro::resolve::RetrievalVariants<kestro::solve::SolverResolverError,
                                                                   kestro::solve::SolverProjectError>>;
