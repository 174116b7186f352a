#include "kestro/commands/usage/version_choice.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "kestro/commands/command_error.hpp"
#include "kestro/utils/log_targets.hpp"

namespace kestro::commands {

std::string VersionChoiceError::text_of(const UnsupportedLocatorType& v) {
  return fmt::format("locator type of {} is not supported: {}", v.usage, v.reason);
}
std::string VersionChoiceError::text_of(const UsageNotFound& v) {
  return fmt::format("usage {} was not found: {}", v.usage, v.reason);
}
std::string VersionChoiceError::text_of(const UsageNotResolvable& v) {
  return fmt::format("usage {} is not resolvable: {}", v.usage, v.reason);
}
std::string VersionChoiceError::text_of(const RequestedVersionNotSemVer& v) {
  return fmt::format("failed to parse given version {} as SemVer: {}", v.version, v.reason);
}

namespace detail {

VersionChoiceError unresolved_usage_error(const std::string& usage, std::size_t variant, const std::string& reason,
                                          ErrorPtr cause) {
  // The variant order of ResolutionOutcome: Resolved, UnsupportedUsageType,
  // NotFound, Unresolvable.
  switch (variant) {
    case 1: return VersionChoiceError::UnsupportedLocatorType{usage, reason};
    case 2: return VersionChoiceError::UsageNotFound{usage, reason, std::move(cause)};
    default: return VersionChoiceError::UsageNotResolvable{usage, reason};
  }
}

std::expected<std::optional<semver::Version>, VersionChoiceError> parse_requested_version(
    const std::optional<std::string>& requested) {
  if (!requested) return std::nullopt;
  auto parsed = semver::Version::parse(*requested);
  if (!parsed)
    return std::unexpected(VersionChoiceError::RequestedVersionNotSemVer{*requested, parsed.error().message()});
  return std::move(*parsed);
}

VersionChoiceError no_candidate_error(const std::string& usage, const std::optional<std::string>& requested,
                            std::vector<semver::Version> skipped_prereleases) {
  using E = ProjectLocatorError;
  if (requested) return VersionChoiceError::NoCandidate{E::MissingProjectVersion{usage, *requested}};
  if (skipped_prereleases.empty()) return VersionChoiceError::NoCandidate{E::MissingProject{usage}};
  std::ranges::stable_sort(skipped_prereleases,
                           [](const auto& a, const auto& b) { return semver::compare_version_order(a, b) < 0; });
  auto repeats = std::ranges::unique(skipped_prereleases);
  skipped_prereleases.erase(repeats.begin(), repeats.end());
  std::vector<std::string> texts;
  texts.reserve(skipped_prereleases.size());
  for (const auto& version : skipped_prereleases) texts.push_back(version.to_string());
  return VersionChoiceError::NoCandidate{E::OnlyPrereleaseVersions{usage, fmt::format("{}", fmt::join(texts, ", "))}};
}

void log_candidate_error(std::string_view what, const Error& error) {
  if (log::enabled(log::Level::Debug, log::targets::kCliClone))
    log::debug(log::targets::kCliClone, "{}{}", what, log::error_chain(error));
}

Screening screen_version(const std::optional<semver::Version>& requested, bool skip_prereleases, bool is_index,
                         const semver::Version& version, const std::string& usage) {
  if (requested) return version == *requested ? Screening::Accept : Screening::Drop;
  if (skip_prereleases && is_index && !version.pre().empty()) {
    log::debug(log::targets::kCliClone, "skipping prerelease {} of {},\ndue to the default constraint `*`",
               version.to_string(), usage);
    return Screening::SkipPrerelease;
  }
  return Screening::Accept;
}

}  // namespace detail

}  // namespace kestro::commands

// The error sums of version_choice.hpp, compiled here once.
template class kestro::ErrorSum<kestro::commands::VersionChoiceError, kestro::commands::VersionChoiceVariants>;
