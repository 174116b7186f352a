/*
 * Builds the usage for an IRI lookup, turns an outcome that found no project into the matching
 * error, and words the reasons for passing over a candidate project.
 */
#include "kestro/commands/info/info_candidates.hpp"

namespace kestro::commands::detail {

using model::InterchangeProjectUsage;
using model::ResourceUsageG;

resolve::UsageInContext info_usage(const iri::Iri& iri) {
  // The version requirement is left empty, so the usage names the IRI alone.
  return resolve::UsageInContext{InterchangeProjectUsage(ResourceUsageG<iri::Iri, semver::VersionReq>{iri, std::nullopt}),
                                 std::nullopt};
}

// Only NotFound carries `cause`; the other errors drop it. Index 0, and any index past 3, gives no
// error.
std::optional<resolve::ResolutionError> unresolved_error(const resolve::UsageInContext& usage, std::size_t variant,
                                                         const std::string& reason, ErrorPtr cause) {
  using E = resolve::ResolutionError;
  // The variant order of ResolutionOutcome: Resolved, UnsupportedUsageType,
  // NotFound, Unresolvable (a refusal that ends the search).
  switch (variant) {
    case 1: return E(E::UnsupportedUsage{usage, reason});
    case 2: return E(E::NotFound{usage, reason, std::move(cause)});
    case 3: return E(E::NoResolve{usage, reason});
    default: return std::nullopt;
  }
}

void log_skipped_candidate(std::string_view target, const Error& error) {
  // The level is asked first, so that the error chain is not turned into text when it would not be
  // logged.
  if (log::enabled(log::Level::Debug, target)) log::debug(target, "skipping candidate project: {}", log::error_chain(error));
}

void log_ignored_project(std::string_view target, const std::string& problem) {
  log::warn(target, "ignoring a project because: {}", problem);
}

void log_ignored_project(std::string_view target, const Error& problem) {
  log::warn(target, "ignoring a project because: {}", log::error_chain(problem));
}

// Expects at least one record to be missing: `has_meta` is tested first, so it decides the text
// whatever `has_info` says.
std::string missing_records_problem(bool has_info, bool has_meta) {
  if (has_meta) return "project has .meta.json but not .project.json";
  if (has_info) return "project has .project.json but not .meta.json";
  return "project is missing";
}

}  // namespace kestro::commands::detail
