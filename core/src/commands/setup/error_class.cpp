/*
 * Sorts failures of resolving, locking and syncing into error classes, keeping the rendered text
 * and adding detail where it helps. The resolution and lock paths unwrap nested errors until they
 * reach a resolver error and hand it to one shared classifier, which looks beneath it for a failed
 * JSON fetch. A 401 or 403 found there becomes an auth error with a hint about the credentials in
 * use. Solver failures with no resolver error beneath them carry structured conflicts instead, and
 * sync errors are sorted by kind alone.
 */
#include "kestro/commands/setup/error_class.hpp"

#include <type_traits>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "kestro/auth/bearer_choice.hpp"
#include "kestro/commands/lock/sync.hpp"
#include "kestro/remote/fetch_error.hpp"

namespace kestro::commands {

namespace {

using resolve::CombinedResolverError;
using remote::DiscoveryError;
using remote::FetchJsonError;
using remote::IndexEnvError;

// The solver's facts in the commands' own records.
std::vector<SolveConflict> solve_conflicts(const solve::SolverError& error) {
  std::vector<SolveConflict> conflicts;
  // Keeps the order in which the solver reports its facts. Their strings are moved out, so a fact
  // must not be read again after its visit.
  for (solve::SolverFact& fact : solve::solver_error_facts(error)) {
    conflicts.push_back(std::visit(
        [](auto& f) -> SolveConflict {
          using F = std::decay_t<decltype(f)>;
          // The last branch takes whatever is neither of the two named types, so a new fact type
          // without `iri` and `reason` fails to compile instead of being dropped.
          if constexpr (std::is_same_v<F, solve::SolverFact::Constraint>)
            return {SolveConflict::Constraint{std::move(f.iri), std::move(f.constraint), std::move(f.required_by)}};
          else if constexpr (std::is_same_v<F, solve::SolverFact::NoVersions>)
            return {SolveConflict::NoVersions{std::move(f.iri), std::move(f.constraint), std::move(f.found),
                                              std::move(f.required_by), f.defaulted}};
          else
            return {SolveConflict::NotFound{std::move(f.iri), std::move(f.reason)}};
        },
        fact.value));
  }
  return conflicts;
}

// The hint for a refused request to `url`.
std::string refusal_hint(const AuthDescription& described, const ConfiguredCredentials& configured,
                         std::string_view url) {
  // The status alone does not tell a wrong token from a glob that misses the URL, so the text
  // allows for both and shows the two side by side.
  if (described.kind == "bearer" || described.kind == "basic")
    return fmt::format("the {} credential for URL glob `{}`\nwas rejected by, or does not match, `{}`", described.kind,
                       described.url_glob.value_or(""), url);
  if (described.kind == "none")
    return fmt::format(
        "no credentials were configured for `{}`;\npass `auth=AuthPolicy.bearer(...)`, `AuthPolicy.basic(...)` or "
        "`AuthPolicy.from_env()`",
        url);
  // Any other kind is taken to draw its credentials from the environment. If their globs do not
  // form a map, the hint stays general, so the original failure is still reported.
  auto hints = auth::bearer_hint_map(configured);
  if (!hints) return fmt::format("credentials from `KESTRO_CRED_*` were rejected by `{}`", url);
  auto found = auth::glob_map_lookup(*hints, url);
  using Lookup = auth::GlobLookup<auth::BearerHint>;
  // The label fills both variable names: for label `X` the text cites `KESTRO_CRED_X_BEARER_TOKEN`
  // and `KESTRO_CRED_X`.
  if (auto* one = std::get_if<Lookup::One>(&found.result))
    return fmt::format("the bearer token in `KESTRO_CRED_{0}_BEARER_TOKEN` (URL glob\n`KESTRO_CRED_{0}`) was rejected by `{1}`",
                       one->value->label, url);
  // With several matches no single token can be blamed, so each candidate variable is listed.
  if (auto* many = std::get_if<Lookup::Many>(&found.result)) {
    std::vector<std::string> names;
    for (const auto& m : many->matches) names.push_back("`" + auth::credential_variable(m.value->label) + "`");
    return fmt::format("several `KESTRO_CRED_*` URL globs match `{}`:\n{}", url, fmt::join(names, ", "));
  }
  return fmt::format("no `KESTRO_CRED_*` bearer token matches `{}`", url);
}

// Sorting by the failed JSON fetch of discovery or `versions.json`.
ClassifiedError by_fetch(const FetchJsonError& fetch, const HintedText& rendered, const AuthDescription& described,
                         const ConfiguredCredentials& configured) {
  // A request that failed outright says nothing about how the index answers, so it is not counted
  // as a protocol error.
  if (fetch.holds<FetchJsonError::Request>()) return {ErrorClass::Resolution, rendered};
  if (const auto* status = fetch.get_if<FetchJsonError::BadHttpStatus>()) {
    // Other statuses, such as 404 or 500, fall through to the protocol class. For these two the
    // hint is appended to the text, and the existing hints are kept as they are.
    if (status->status == 401 || status->status == 403)
      return {ErrorClass::Auth,
              {fmt::format("{}\n  {}", rendered.text, refusal_hint(described, configured, status->url)), rendered.hints}};
  }
  return {ErrorClass::IndexProtocol, rendered};
}

}  // namespace

ClassifiedError classify_resolver_error(const CombinedResolverError& error, const HintedText& rendered,
                                        const AuthDescription& described, const ConfiguredCredentials& configured) {
  const auto* index = error.get_if<CombinedResolverError::Index>();
  // An error that does not come from an index has no fetch to inspect.
  if (!index) return {ErrorClass::Resolution, rendered};
  if (const auto* fetch = index->err.get_if<IndexEnvError::Fetch>()) return by_fetch(fetch->err, rendered, described, configured);
  if (const auto* discovery = index->err.get_if<IndexEnvError::Discovery>()) {
    // Only the discovery document's own JSON fetch is sorted by its status.
    if (const auto* fetch = discovery->err.get_if<DiscoveryError::Fetch>())
      return by_fetch(fetch->err, rendered, described, configured);
  }
  // Reached by the remaining index errors, including discovery failures that are not a fetch.
  return {ErrorClass::IndexProtocol, rendered};
}

ClassifiedError classify_resolution_error(const resolve::ResolutionError& error, const HintedText& rendered,
                                          const AuthDescription& described, const ConfiguredCredentials& configured) {
  // Only this outer NotFound gives the NotFound class; a 404 met while fetching index JSON is
  // sorted as a protocol error.
  if (error.holds<resolve::ResolutionError::NotFound>()) return {ErrorClass::NotFound, rendered};
  if (const auto* failed = error.get_if<resolve::ResolutionError::Resolution>())
    return classify_resolver_error(failed->err, rendered, described, configured);
  return {ErrorClass::Resolution, rendered};
}

ClassifiedLockError classify_lock_error(const LockRunError& error, const HintedText& rendered,
                                        const AuthDescription& described, const ConfiguredCredentials& configured) {
  // Points into `error` and stays null unless all three layers match: project, then lock, then
  // solver. Any other lock failure is a Project error with no solve details.
  const solve::SolverError* solver = nullptr;
  if (const auto* project = error.get_if<LockRunError::Project>())
    if (const auto* locked = project->err.get_if<LockCommandError<resolve::SourceProjectError>::LockError>())
      if (const auto* failed = locked->err.get_if<solve::LockError::Solver>()) solver = &failed->err;
  if (!solver) return {{ErrorClass::Project, rendered}, std::nullopt};
  // A retrieval that failed on a resolver error is no conflict between requirements. It is sorted
  // as in a plain resolution, so a 401 met while solving still becomes an auth error with its
  // hint.
  if (const auto* retrieving = solver->get_if<solve::SolverError::RetrievingDependencies>()) {
    using R = solve::SolverRetrievalError;
    const solve::SolverResolverError* cause = nullptr;
    // Two retrieval kinds wrap the same resolver error under different field names. Any other kind
    // leaves `cause` null and goes on to the solve report below as `retrieval`.
    if (const auto* r = retrieving->err.get_if<R::Resolution>()) cause = &r->err;
    if (const auto* r = retrieving->err.get_if<R::ResolvedError>()) cause = &r->source;
    if (cause) {
      if (const auto* combined = cause->get_if<solve::SolverResolverError::Combined>())
        return {classify_resolver_error(combined->err, rendered, described, configured), std::nullopt};
      return {{ErrorClass::Resolution, rendered}, std::nullopt};
    }
  }
  // Whatever is neither of the two tested kinds is reported as `choosing_version`, so a new solver
  // error kind would get that name too.
  std::string kind = solver->holds<solve::SolverError::NoSolution>()              ? "no_solution"
                     : solver->holds<solve::SolverError::RetrievingDependencies>() ? "retrieval"
                                                                                  : "choosing_version";
  return {{ErrorClass::Solve, rendered},
          SolveFailure{solver->message(), std::move(kind), solve_conflicts(*solver)}};
}

// A Reopen error from `hold_environment` is an Env error, while its Hold error, a lock that could
// not be taken, falls to Project.
ErrorClass classify_sync_error(const SyncCommandError& error) {
  if (error.holds<SyncCommandError::Environment>() || error.holds<SyncCommandError::Reopen>()) return ErrorClass::Env;
  const auto* sync = error.get_if<SyncCommandError::Sync>();
  if (!sync) return ErrorClass::Project;
  // Inside a sync, failures to write the metadata or to read or write the environment belong to
  // Env; the rest stay Sync.
  if (sync->err.holds<SyncEnvironmentError::WriteMetadata>()) return ErrorClass::Env;
  if (const auto* failed = sync->err.get_if<SyncEnvironmentError::Sync>())
    if (failed->err.holds<SyncInstallError::EnvRead>() || failed->err.holds<SyncInstallError::EnvWrite>()) return ErrorClass::Env;
  return ErrorClass::Sync;
}

}  // namespace kestro::commands
