// The candidates an IRI names, as the info and versions commands read them:
// what project the IRI names, and in which versions it is available. Both resolve the IRI as a resource usage without
// a version constraint and visit every candidate the resolver offers; a
// candidate that cannot be read is logged and passed over, never fatal.
// Generic over the resolver: its items are projects, or projects and the
// errors standing in their place, and its error becomes the `Resolution`
// cause.
#pragma once

#include "kestro/commands/namespace.hpp"

#include <algorithm>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/ranges.h>

#include "kestro/model/records.hpp"
#include "kestro/model/validation.hpp"
#include "kestro/resolve/memory_resolver.hpp"
#include "kestro/resolve/outcome.hpp"
#include "kestro/resolve/resolution_error.hpp"
#include "kestro/solve/resolver_source.hpp"
#include "kestro/utils/error.hpp"
#include "kestro/utils/iri.hpp"
#include "kestro/utils/log.hpp"
#include "kestro/utils/log_targets.hpp"
#include "kestro/utils/semver.hpp"

namespace kestro::commands {

// The information and metadata records of the chosen candidate, as read.
using InfoResult = std::pair<model::InterchangeProjectInfoRaw, model::InterchangeProjectMetadataRaw>;

// The available semantic versions, highest first and without repeats, and
// the version texts that are not semantic versions, in visiting order.
struct VersionsResult {
  std::vector<semver::Version> versions;
  std::vector<std::string> skipped;
};

namespace detail {

// The resource usage (no version constraint) both commands resolve.
resolve::UsageInContext info_usage(const iri::Iri& iri);

// The resolver's answer other than `Resolved` as the command's error, a
// `NotFound` with what the candidates said as its cause; none for `Resolved`.
std::optional<resolve::ResolutionError> unresolved_error(const resolve::UsageInContext& usage, std::size_t variant,
                                                         const std::string& reason, ErrorPtr cause = nullptr);

// Debug line for an error met in place of a candidate.
void log_skipped_candidate(std::string_view target, const Error& error);
// Warn line for a candidate passed over: a problem of our own words, or the
// error met, written with its chain.
void log_ignored_project(std::string_view target, const std::string& problem);
void log_ignored_project(std::string_view target, const Error& problem);

// What is wrong with a candidate whose records are not both present.
std::string missing_records_problem(bool has_info, bool has_meta);

// The resolver's error as the cause of `Resolution`; a resolver that cannot
// fail never gets here.
template <typename E>
resolve::ResolutionError resolution_failure(E err) {
  if constexpr (std::is_same_v<E, resolve::Infallible>) internal_error("an infallible resolver failed");
  else return resolve::ResolutionError(resolve::ResolutionError::Resolution{resolve::CombinedResolverError(std::move(err))});
}

// Resolves `iri` and calls `visit` with each candidate project in order;
// erroneous items are logged under `target` and passed over.
template <typename R, typename Visit>
std::expected<void, resolve::ResolutionError> visit_candidates(const iri::Iri& iri, R& resolver, std::string_view target,
                                                               Visit&& visit) {
  resolve::UsageInContext usage = info_usage(iri);
  auto outcome = resolver.resolve(usage);
  if (!outcome) return std::unexpected(resolution_failure(std::move(outcome.error())));
  using Outcome = std::remove_cvref_t<decltype(*outcome)>;
  auto* found = std::get_if<typename Outcome::Resolved>(&outcome->value);
  if (!found)
    return std::unexpected(*unresolved_error(usage, outcome->value.index(), *outcome->reason(), outcome->cause()));
  using Item = typename R::item_type;
  while (auto item = found->candidates->next()) {
    if constexpr (solve::detail::ItemParts<Item>::can_fail) {
      if (!*item) {
        log_skipped_candidate(target, item->error());
        continue;
      }
      visit(**item);
    } else {
      visit(*item);
    }
  }
  return {};
}

}  // namespace detail

// The records of the candidate with the highest version (the first visited
// of equal ones). Candidates whose version is no semantic version are
// reported as skipped; `NoSemanticVersionsFound` when no candidate remains.
template <typename R>
std::expected<InfoResult, resolve::ResolutionError> resolve_project_info(const iri::Iri& iri, R& resolver) {
  struct Best {
    semver::Version version;
    InfoResult records;
  };
  std::optional<Best> best;
  std::vector<std::string> skipped;
  auto visited = detail::visit_candidates(iri, resolver, log::targets::kInfoCommand, [&](const auto& project) {
    auto records = project.get_project();
    if (!records) {
      if (log::enabled(log::Level::Warn, log::targets::kInfoCommand))
        detail::log_ignored_project(log::targets::kInfoCommand, records.error());
      return;
    }
    auto& [info, meta] = *records;
    if (!info || !meta) {
      detail::log_ignored_project(log::targets::kInfoCommand,
                                  detail::missing_records_problem(info.has_value(), meta.has_value()));
      return;
    }
    auto version = semver::Version::parse(info->version);
    if (!version) {
      skipped.push_back(info->version);
      return;
    }
    if (best && semver::compare_version_order(*version, best->version) <= 0) return;
    best = Best{std::move(*version), InfoResult{std::move(*info), std::move(*meta)}};
  });
  if (!visited) return std::unexpected(std::move(visited.error()));
  if (!best)
    return std::unexpected(resolve::ResolutionError(resolve::ResolutionError::NoSemanticVersionsFound{std::move(skipped)}));
  if (!skipped.empty() && log::enabled(log::Level::Warn, log::targets::kInfoCommand))
    log::warn(log::targets::kInfoCommand, "the following versions were skipped as they are not semantic versions {}",
              fmt::join(skipped, ", "));
  return std::move(best->records);
}

// Every candidate's declared version: the semantic ones sorted highest
// first with exact repeats removed, and the other texts as skipped.
// `NoSemanticVersionsFound` (empty) when no candidate declared a version.
template <typename R>
std::expected<VersionsResult, resolve::ResolutionError> resolve_versions(const iri::Iri& iri, R& resolver) {
  VersionsResult result;
  bool found = false;
  auto visited = detail::visit_candidates(iri, resolver, log::targets::kVersionsCommand, [&](const auto& project) {
    auto text = project.version();
    if (!text) {
      if (log::enabled(log::Level::Warn, log::targets::kVersionsCommand))
        detail::log_ignored_project(log::targets::kVersionsCommand, text.error());
      return;
    }
    if (!*text) {
      log::warn(log::targets::kVersionsCommand, "ignoring a candidate of `{}` that declares no version", iri.as_str());
      return;
    }
    found = true;
    if (auto version = semver::Version::parse(**text)) result.versions.push_back(std::move(*version));
    else result.skipped.push_back(std::move(**text));
  });
  if (!visited) return std::unexpected(std::move(visited.error()));
  if (!found) return std::unexpected(resolve::ResolutionError(resolve::ResolutionError::NoSemanticVersionsFound{}));
  std::ranges::stable_sort(result.versions,
                           [](const auto& a, const auto& b) { return semver::compare_version_order(a, b) > 0; });
  auto repeats = std::ranges::unique(result.versions);
  result.versions.erase(repeats.begin(), repeats.end());
  return result;
}

}  // namespace kestro::commands
