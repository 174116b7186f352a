// Candidates of a usage target taken from a resolver chain: the chain's
// answer, each candidate project screened (version, then usages), and the
// accepted ones turned into solver candidates. A path usage (strict) fails
// on its first bad candidate; a resource usage (lenient) skips it with a
// debug line.
#pragma once

#include "kestro/solve/namespace.hpp"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "kestro/model/usage_match.hpp"
#include "kestro/model/validation.hpp"
#include "kestro/resolve/memory_resolver.hpp"
#include "kestro/resolve/outcome.hpp"
#include "kestro/resolve/resolution_error.hpp"
#include "kestro/solve/provider.hpp"
#include "kestro/utils/error.hpp"
#include "kestro/utils/log.hpp"
#include "kestro/utils/log_targets.hpp"

namespace kestro::solve {

// A usage of a local directory or KPAR: its bad candidates are errors.
inline bool is_strict(const resolve::UsageInContext& usage) {
  return std::holds_alternative<model::DirectoryUsageG<std::string>>(usage.usage) ||
         std::holds_alternative<model::KparPathUsageG<std::string>>(usage.usage);
}

// What a chain's candidates need beyond the project interface: how the
// chain's resolver and project errors become the solver's, the directory a
// candidate's usages are relative to, and whether its source offers several
// versions of the project.
//   static SolverResolverError resolver_error(E);
//   static SolverProjectError project_error(P);
//   static std::optional<std::filesystem::path> base_path(const Project&);
//   static bool offers_multiple_versions(const Project&);
template <typename Chain, typename Project>
concept CandidateTraits = requires(const Project& p) {
  { Chain::base_path(p) } -> std::convertible_to<std::optional<std::filesystem::path>>;
  { Chain::offers_multiple_versions(p) } -> std::convertible_to<bool>;
};

// The failure of a local candidate that exposes no version because its
// directory holds no `.project.json` (moved or removed since it was named):
// `failure` with that directory as its cause and the way on.
inline ErrorPtr without_project_at(ErrorPtr failure, const std::filesystem::path& dir, const std::string& usage) {
  std::error_code ec;
  if (std::filesystem::exists(dir / ".project.json", ec) || ec) return failure;
  auto missing = make_error<MessageError>(with_hint(
      fmt::format("there is no project at `{}`", dir.string()),
      fmt::format("put the project back there, or point the source of {} (in `kestro.toml`) to where it is now",
                  usage)));
  return make_error<MessageError>(HintedText{failure->message(), failure->hints()}, std::move(missing));
}

namespace detail {
template <typename Item>
struct ItemParts {
  static constexpr bool can_fail = false;
};
template <typename P, typename E>
struct ItemParts<std::expected<P, E>> {
  static constexpr bool can_fail = true;
};
}  // namespace detail

// Screens the items of one answer; the usages of the accepted candidates
// are held in `usages`. On failure nothing is returned but the error; the
// candidates accepted so far are dropped (their usages stay held, unused).
template <typename Chain, typename Project, typename Item>
  requires CandidateTraits<Chain, Project>
std::expected<std::vector<CachedCandidate<Project>>, SolverRetrievalError> screen_candidates(
    const DependencyIdentifier::Target& target, resolve::ItemSequence<Item>& items, UsageTable& usages) {
  using R = SolverRetrievalError;
  const bool strict = is_strict(target.usage);
  std::vector<CachedCandidate<Project>> out;
  std::vector<UsageTable::Id> dependencies;
  // Why each candidate passed over was, as the strict road would fail with
  // it: the cause of "no valid candidates".
  std::vector<ErrorPtr> passed_over;
  auto pass_over = [&passed_over](R failure) { passed_over.push_back(make_error<R>(std::move(failure))); };
  while (auto item = items.next()) {
    Project* project_ptr = nullptr;
    if constexpr (detail::ItemParts<Item>::can_fail) {
      if (!*item) {
        if (strict) return std::unexpected(R::ResolvedError{target.usage, Chain::resolver_error(std::move(item->error()))});
        R failure = R::ResolvedError{target.usage, Chain::resolver_error(std::move(item->error()))};
        if (log::enabled(log::Level::Debug, log::targets::kSolver))
          log::debug(log::targets::kSolver, "candidate project for {} is error: {}", target.usage.label(),
                     log::error_chain(*failure.cause()));
        pass_over(std::move(failure));
        continue;
      }
      project_ptr = &**item;
    } else {
      project_ptr = &*item;
    }
    Project& project = *project_ptr;

    auto version_text = project.version();
    if (!version_text) {
      if (strict) return std::unexpected(R::VersionObtain{target.usage, Chain::project_error(std::move(version_text.error()))});
      R failure = R::VersionObtain{target.usage, Chain::project_error(std::move(version_text.error()))};
      if (log::enabled(log::Level::Debug, log::targets::kSolver))
        log::debug(log::targets::kSolver, "candidate project for {} failed to get version: {}", target.usage.label(),
                   log::error_chain(*failure.cause()));
      pass_over(std::move(failure));
      continue;
    }
    if (!*version_text) {
      if (strict) return std::unexpected(R::MissingVersion{target.usage});
      log::debug(log::targets::kSolver, "candidate project for {} did not expose a version", target.usage.label());
      ErrorPtr failure = make_error<R>(R::MissingVersion{target.usage});
      if (auto dir = Chain::base_path(project)) failure = without_project_at(std::move(failure), *dir, target.usage.label());
      passed_over.push_back(std::move(failure));
      continue;
    }
    auto version = semver::Version::parse(**version_text);
    if (!version) {
      if (strict) return std::unexpected(R::InvalidResolvedVersion{target.usage, std::move(version.error())});
      if (log::enabled(log::Level::Debug, log::targets::kSolver))
        log::debug(log::targets::kSolver, "candidate project for {} has invalid version `{}`: {}", target.usage.label(),
                   **version_text, log::error_chain(version.error()));
      pass_over(R::InvalidResolvedVersion{target.usage, std::move(version.error())});
      continue;
    }

    auto raw_usages = project.usage();
    if (!raw_usages) {
      if (strict) return std::unexpected(R::UsageObtain{target.usage, Chain::project_error(std::move(raw_usages.error()))});
      R failure = R::UsageObtain{target.usage, Chain::project_error(std::move(raw_usages.error()))};
      if (log::enabled(log::Level::Debug, log::targets::kSolver))
        log::debug(log::targets::kSolver, "candidate project for {} failed to get usages: {}", target.usage.label(),
                   log::error_chain(*failure.cause()));
      pass_over(std::move(failure));
      continue;
    }
    if (!*raw_usages) {
      if (strict) return std::unexpected(R::MissingUsage{target.usage});
      log::debug(log::targets::kSolver, "candidate project for {} did not expose usages", target.usage.label());
      pass_over(R::MissingUsage{target.usage});
      continue;
    }
    const std::optional<std::filesystem::path> base = Chain::base_path(project);
    dependencies.clear();
    std::optional<model::ProjectValidationError> invalid;
    for (const auto& raw : **raw_usages) {
      auto valid = validate_usage(raw);
      if (!valid) {
        invalid.emplace(std::move(valid.error()));
        break;
      }
      std::string id = usage_identifier(*valid);
      dependencies.push_back(usages.intern({std::move(id), resolve::UsageInContext{std::move(*valid), base}}));
    }
    if (invalid) {
      if (strict) return std::unexpected(R::InvalidProject{target.usage, std::move(*invalid)});
      if (log::enabled(log::Level::Debug, log::targets::kSolver))
        log::debug(log::targets::kSolver, "candidate project for {} has invalid usage: {}", target.usage.label(),
                   log::error_chain(*invalid));
      pass_over(R::InvalidProject{target.usage, std::move(*invalid)});
      continue;
    }
    const bool multi = Chain::offers_multiple_versions(project);
    out.push_back(CachedCandidate<Project>{usages.add_list(dependencies), std::move(*version), multi, std::move(project)});
  }
  if (out.empty()) return std::unexpected(R::NoValidCandidates{target.usage, resolve::candidate_failures(std::move(passed_over))});
  return out;
}

// The candidate source over one resolver chain: its final answer mapped to
// the solver's retrieval errors, its candidates screened.
template <typename Resolver, typename Chain, typename Project>
  requires CandidateTraits<Chain, Project>
class ResolverCandidateSource : public CandidateSource<Project> {
 public:
  explicit ResolverCandidateSource(Resolver resolver) : resolver_(std::move(resolver)) {}

  std::expected<std::vector<CachedCandidate<Project>>, SolverRetrievalError> retrieve(
      const DependencyIdentifier::Target& target) override {
    using R = SolverRetrievalError;
    using Outcome = resolve::ResolutionOutcome<typename Resolver::item_type>;
    auto answer = resolver_.resolve(target.usage);
    if (!answer) {
      if constexpr (std::is_same_v<typename Resolver::error_type, resolve::Infallible>) internal_error("an infallible resolver failed");
      else return std::unexpected(R::Resolution{Chain::resolver_error(std::move(answer.error()))});
    }
    return std::visit(
        [&](auto& a) -> std::expected<std::vector<CachedCandidate<Project>>, SolverRetrievalError> {
          using A = std::decay_t<decltype(a)>;
          if constexpr (std::is_same_v<A, typename Outcome::Resolved>) {
            return screen_candidates<Chain, Project>(target, *a.candidates, usages_);
          } else if constexpr (std::is_same_v<A, typename Outcome::UnsupportedUsageType>) {
            return std::unexpected(R::UnsupportedUsageType{target.usage, std::move(a.reason)});
          } else if constexpr (std::is_same_v<A, typename Outcome::NotFound>) {
            return std::unexpected(R::NotFound{target.usage, std::move(a.reason), std::move(a.cause)});
          } else {
            return std::unexpected(R::Unresolvable{target.usage, std::move(a.reason)});
          }
        },
        answer->value);
  }

  const UsageTable& usages() const override { return usages_; }
  const Resolver& resolver() const { return resolver_; }

 private:
  Resolver resolver_;
  UsageTable usages_;
};

}  // namespace kestro::solve
