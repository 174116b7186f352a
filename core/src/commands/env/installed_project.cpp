/*
 * Picks one project from a local environment by IRI and, optionally, a version requirement.
 * Candidates are tried in the order the environment lookup gives them, and the first that fits is
 * returned, with no search for the highest version.
 */
#include "kestro/commands/env/installed_project.hpp"

#include <fmt/format.h>

#include "kestro/model/records.hpp"
#include "kestro/utils/log.hpp"

namespace kestro::commands {

std::string InstalledChoiceError::text_of(const NotInstalled& v) {
  return fmt::format("unable to find project `{}` in local environment", v.iri);
}
std::string InstalledChoiceError::text_of(const NoMatch& v) {
  return fmt::format("unable to find project `{}` ({}) in local environment", v.iri, v.requirement);
}

using env::LocalDirectoryEnv;
using project::LocalSrcProject;

std::expected<LocalSrcProject, InstalledChoiceError> choose_installed_project(
    const LocalDirectoryEnv& env, const std::string& iri, const std::optional<semver::VersionReq>& requirement,
    std::string_view log_target) {
  auto candidates = find_env_projects(env, iri, env.versions(iri));
  if (!candidates) return std::unexpected(InstalledChoiceError::Env{std::move(candidates.error())});
  if (!requirement) {
    // Guards the `front()` below, which needs at least one candidate.
    if (candidates->empty()) return std::unexpected(InstalledChoiceError::NotInstalled{iri});
    return std::move(candidates->front());
  }
  for (LocalSrcProject& candidate : *candidates) {
    auto records = candidate.get_project();
    // A candidate that cannot be read ends the search, while one without information or with an
    // invalid version is merely skipped.
    if (!records) return std::unexpected(InstalledChoiceError::Project{std::move(records.error())});
    if (!records->first) continue;
    auto version = semver::Version::parse(records->first->version);
    if (!version) {
      log::debug(log_target, "ignoring env project `{}` because it has invalid semver version:\n{}",
                 records->first->name, version.error().message());
      continue;
    }
    // With candidates 2.0.0, 1.1.0 and 1.2.0 in that order, the requirement `^1.0` yields 1.1.0.
    if (requirement->matches(*version)) return std::move(candidate);
  }
  // Also the answer when there were no candidates at all.
  return std::unexpected(InstalledChoiceError::NoMatch{iri, requirement->to_string()});
}

}  // namespace kestro::commands

// The error sums of installed_project.hpp, compiled here once.
template class kestro::ErrorSum<kestro::commands::InstalledChoiceError, kestro::commands::InstalledChoiceVariants>;
