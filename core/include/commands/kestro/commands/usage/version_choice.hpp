// Fetching one project by IRI (as `clone` does) rather than solving a whole
// graph: the usage is resolved once and one of the offered candidates is
// picked, the highest version, or exactly the version the user asked for.
// Pre-releases that an index lists are passed over unless asked for by
// name. Generic over the resolver: its items are projects, or projects and
// the errors standing in their place; a project answers `get_info`, and
// `offers_multiple_versions` tells an index's listing apart.
#pragma once

#include "kestro/commands/namespace.hpp"

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "kestro/commands/command_error.hpp"
#include "kestro/commands/usage/version_choice_error.hpp"
#include "kestro/resolve/memory_resolver.hpp"
#include "kestro/resolve/outcome.hpp"
#include "kestro/resolve/resolution_error.hpp"
#include "kestro/solve/chains.hpp"
#include "kestro/utils/error.hpp"
#include "kestro/utils/error_sum.hpp"
#include "kestro/utils/log.hpp"
#include "kestro/utils/log_targets.hpp"
#include "kestro/utils/semver.hpp"

namespace kestro::commands {

template <typename P>
struct ChosenProject {
  semver::Version version;
  P project;
};

namespace detail {

template <typename Item>
struct CandidateOf {
  using type = Item;
};
template <typename P, typename E>
struct CandidateOf<std::expected<P, E>> {
  using type = P;
};

// The resolver's answer other than a sequence of candidates, by its index in
// the outcome (unsupported, not found, refused), as the command's error; a
// usage not found has what the candidates said as its cause.
VersionChoiceError unresolved_usage_error(const std::string& usage, std::size_t variant, const std::string& reason,
                                          ErrorPtr cause = nullptr);

// The requested version parsed as one plain version; none when none was
// requested.
std::expected<std::optional<semver::Version>, VersionChoiceError> parse_requested_version(
    const std::optional<std::string>& requested);

// The error when no candidate was accepted: the requested version missing,
// only pre-releases (listed ascending, each once), or nothing at all.
VersionChoiceError no_candidate_error(const std::string& usage, const std::optional<std::string>& requested,
                            std::vector<semver::Version> skipped_prereleases);

void log_candidate_error(std::string_view what, const Error& error);

// Whether the candidate is taken; logs why one is passed over.
enum class Screening { Accept, Drop, SkipPrerelease };
Screening screen_version(const std::optional<semver::Version>& requested, bool skip_prereleases, bool is_index,
                         const semver::Version& version, const std::string& usage);

}  // namespace detail

// Resolves `usage` with `resolver` and picks a candidate: with `requested`,
// the last one whose version equals it (build metadata included); without,
// the last one of the greatest version, index pre-releases left out.
// Unusable candidates are logged and passed over.
template <typename R>
std::expected<ChosenProject<typename detail::CandidateOf<typename R::item_type>::type>, VersionChoiceError>
choose_project_version(R& resolver, const resolve::UsageInContext& usage, const std::optional<std::string>& requested) {
  using Item = typename R::item_type;
  using Project = typename detail::CandidateOf<Item>::type;
  const std::string usage_text = usage.label();

  auto outcome = resolver.resolve(usage);
  if (!outcome) {
    if constexpr (std::is_same_v<typename R::error_type, resolve::Infallible>)
      internal_error("an infallible resolver failed");
    else
      return std::unexpected(
          VersionChoiceError::Resolver{make_error<typename R::error_type>(std::move(outcome.error()))});
  }
  using Outcome = std::remove_cvref_t<decltype(*outcome)>;
  auto* found = std::get_if<typename Outcome::Resolved>(&outcome->value);
  if (!found)
    return std::unexpected(detail::unresolved_usage_error(usage_text, outcome->value.index(), *outcome->reason(),
                                                          outcome->cause()));

  auto version = detail::parse_requested_version(requested);
  if (!version) return std::unexpected(std::move(version.error()));
  // The usages built here never carry a constraint of their own.
  const bool skip_prereleases = !*version;

  std::optional<ChosenProject<Project>> best;
  std::vector<semver::Version> skipped;
  while (auto item = found->candidates->next()) {
    Project* project = nullptr;
    if constexpr (std::is_same_v<Item, Project>) {
      project = &*item;
    } else {
      if (!*item) {
        detail::log_candidate_error("skipping candidate project: ", item->error());
        continue;
      }
      project = &**item;
    }
    auto info = project->get_info();
    if (!info) {
      detail::log_candidate_error("skipping candidate project, failed to get info: ", info.error());
      continue;
    }
    if (!*info) {
      log::debug(log::targets::kCliClone, "skipping candidate project with missing info");
      continue;
    }
    auto parsed = semver::Version::parse((*info)->version);
    if (!parsed) {
      log::warn(log::targets::kCliClone, "skipping candidate project with invalid SemVer version {}: {}",
                (*info)->version, parsed.error().message());
      continue;
    }
    const bool listing = solve::offers_multiple_versions(*project);
    switch (detail::screen_version(*version, skip_prereleases, listing, *parsed, usage_text)) {
      case detail::Screening::Drop: continue;
      case detail::Screening::SkipPrerelease: skipped.push_back(std::move(*parsed)); continue;
      case detail::Screening::Accept: break;
    }
    // Equal versions: the later candidate wins.
    if (best && semver::compare_version_order(*parsed, best->version) < 0) continue;
    best.emplace(ChosenProject<Project>{std::move(*parsed), std::move(*project)});
  }
  if (!best) return std::unexpected(detail::no_candidate_error(usage_text, requested, std::move(skipped)));
  return std::move(*best);
}

}  // namespace kestro::commands
