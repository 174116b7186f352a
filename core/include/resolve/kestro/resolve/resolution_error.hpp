// Errors of resolving usages: the combined resolver's own error, the
// dependency provider's retrieval error (generic over the resolver's error)
// and the error of resolving one IRI or usage for the info and versions
// commands.
#pragma once

#include "kestro/resolve/namespace.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "kestro/env/env_error.hpp"
#include "kestro/model/usage.hpp"
#include "kestro/model/validation_error.hpp"
#include "kestro/remote/fetch_error.hpp"
#include "kestro/remote/remote_git_error.hpp"
#include "kestro/resolve/file_resolver_error.hpp"
#include "kestro/utils/error_sum.hpp"
#include "kestro/utils/interrupt.hpp"
#include "kestro/utils/iri.hpp"
#include "kestro/utils/semver.hpp"

namespace kestro::resolve {

// A usage being resolved, with the directory of the project declaring it
// when known; messages show it as `display_usage` labels it.
struct UsageInContext {
  model::InterchangeProjectUsage usage;
  std::optional<std::filesystem::path> project_dir;
  std::string label() const;
  // The label as a quoted debug text.
  std::string debug() const;
};

// `Name { usage: "…", reason: "…" }`, the debug form of a variant that
// holds a usage and a reason text.
std::string debug_usage_reason(std::string_view name, const UsageInContext& usage, const std::string& reason);
// `Name { usage: "…" }`, and with the debug form of an error: `Name { usage:
// "…", source: … }`.
std::string debug_usage(std::string_view name, const UsageInContext& usage);
std::string debug_usage_source(std::string_view name, const UsageInContext& usage, const Error& source);

// What the candidates of one usage said when every one of them failed, in
// the order they were tried, as the cause of "no valid candidates" and of a
// resolver that found nothing it could read: none when there were none, the
// one failure itself with its own causes, or one link of the chain per
// failure, in order, each with its causes after ": ", so that every one is
// shown as a cause line.
ErrorPtr candidate_failures(std::vector<ErrorPtr> failures);

// The error of one of the resolvers the combined resolver runs; every
// variant shows the held error as its own. The remote chain fails only on
// its git member (the HTTP candidates' failures are skipped).
struct CombinedResolverVariants {
  struct File { FileResolverError err; };
  struct Local { env::LocalDirectoryEnvReadError err; };
  struct Remote { remote::RemoteGitError err; };
  struct Index { remote::IndexEnvError err; };
  using Sum = std::variant<File, Local, Remote, Index>;
};
class CombinedResolverError : public ErrorSum<CombinedResolverError, CombinedResolverVariants> {
 public:
  using ErrorSum::ErrorSum;
  static ShownAs text_of(const File& v) { return {v.err}; }
  static ShownAs text_of(const Local& v) { return {v.err}; }
  static ShownAs text_of(const Remote& v) { return {v.err}; }
  static ShownAs text_of(const Index& v) { return {v.err}; }
  static std::string debug_of(const File& v) { return "File(" + v.err.debug() + ")"; }
  static std::string debug_of(const Local& v) { return "Local(" + v.err.debug() + ")"; }
  static std::string debug_of(const Remote& v) { return "Remote(" + v.err.debug() + ")"; }
  static std::string debug_of(const Index& v) { return "Index(" + v.err.debug() + ")"; }
};

// The texts of the retrieval error's variants that name a usage, alike for
// every resolver and project error.
std::string retrieval_not_found_text(const UsageInContext& usage, const std::string& reason);
std::string retrieval_unsupported_usage_type_text(const UsageInContext& usage, const std::string& reason);
std::string retrieval_unresolvable_text(const UsageInContext& usage, const std::string& reason);
std::string retrieval_resolved_to_error_text(const UsageInContext& usage);
std::string retrieval_missing_version_text(const UsageInContext& usage);
std::string retrieval_missing_usage_text(const UsageInContext& usage);
std::string retrieval_invalid_resolved_version_text(const UsageInContext& usage);

// The dependency provider failed to obtain a usage's candidates, their
// versions or their usages. `R` is the resolver's error, which is also the
// error of a candidate that arrives as an error (`ResolvedError`); `P` is
// the candidate project's read error (`VersionObtain`, `UsageObtain`);
// `InvalidResolvedVersion` holds the semantic-version parse error.
template <typename R, typename P>
struct RetrievalVariants {
  struct Resolution { R err; };
  // `cause`: what the candidates tried said, none when there were none.
  struct NotFound { UsageInContext usage; std::string reason; ErrorPtr cause = nullptr; };
  struct NoValidCandidates { UsageInContext usage; ErrorPtr cause = nullptr; };
  struct UnsupportedUsageType { UsageInContext usage; std::string reason; };
  struct Unresolvable { UsageInContext usage; std::string reason; };
  struct ResolvedError { UsageInContext usage; R source; };
  struct InvalidProject { UsageInContext usage; model::ProjectValidationError source; };
  struct MissingVersion { UsageInContext usage; };
  struct MissingUsage { UsageInContext usage; };
  struct InvalidResolvedVersion { UsageInContext usage; semver::SemverError source; };
  struct VersionObtain { UsageInContext usage; P source; };
  struct UsageObtain { UsageInContext usage; P source; };
  // The host asked the work to stop between solver steps.
  struct Interrupted {};
  using Sum = std::variant<Resolution, NotFound, NoValidCandidates, UnsupportedUsageType, Unresolvable, ResolvedError,
                           InvalidProject, MissingVersion, MissingUsage, InvalidResolvedVersion, VersionObtain,
                           UsageObtain, Interrupted>;

  static std::string text_of(const Interrupted&) { return std::string(kInterruptedText); }

  static std::string text_of(const Resolution& v) { return "resolution error: " + v.err.message(); }
  static const Error* text_cause_of(const Resolution& v) { return &v.err; }
  static std::string text_of(const NotFound& v) { return retrieval_not_found_text(v.usage, v.reason); }
  static std::string text_of(const NoValidCandidates& v) {
    return "no valid candidates found for project " + v.usage.label();
  }
  static std::string text_of(const UnsupportedUsageType& v) {
    return retrieval_unsupported_usage_type_text(v.usage, v.reason);
  }
  static std::string text_of(const Unresolvable& v) { return retrieval_unresolvable_text(v.usage, v.reason); }
  static std::string text_of(const ResolvedError& v) { return retrieval_resolved_to_error_text(v.usage); }
  static std::string text_of(const InvalidProject& v) { return retrieval_resolved_to_error_text(v.usage); }
  static std::string text_of(const MissingVersion& v) { return retrieval_missing_version_text(v.usage); }
  static std::string text_of(const MissingUsage& v) { return retrieval_missing_usage_text(v.usage); }
  static std::string text_of(const InvalidResolvedVersion& v) {
    return retrieval_invalid_resolved_version_text(v.usage);
  }
  static std::string text_of(const VersionObtain& v) {
    return "failed to obtain version of resolved usage " + v.usage.label();
  }
  static std::string text_of(const UsageObtain& v) {
    return "failed to obtain usage of resolved usage " + v.usage.label();
  }
  static std::string debug_of(const Resolution& v) { return "Resolution(" + v.err.debug() + ")"; }
  static std::string debug_of(const NotFound& v) { return debug_usage_reason("NotFound", v.usage, v.reason); }
  static std::string debug_of(const NoValidCandidates& v) { return debug_usage("NoValidCandidates", v.usage); }
  static std::string debug_of(const UnsupportedUsageType& v) {
    return debug_usage_reason("UnsupportedUsageType", v.usage, v.reason);
  }
  static std::string debug_of(const Unresolvable& v) { return debug_usage_reason("Unresolvable", v.usage, v.reason); }
  static std::string debug_of(const ResolvedError& v) { return debug_usage_source("ResolvedError", v.usage, v.source); }
  static std::string debug_of(const InvalidProject& v) { return debug_usage_source("InvalidProject", v.usage, v.source); }
  static std::string debug_of(const MissingVersion& v) { return debug_usage("MissingVersion", v.usage); }
  static std::string debug_of(const MissingUsage& v) { return debug_usage("MissingUsage", v.usage); }
  static std::string debug_of(const InvalidResolvedVersion& v) {
    return debug_usage_source("InvalidResolvedVersion", v.usage, v.source);
  }
  static std::string debug_of(const VersionObtain& v) { return debug_usage_source("VersionObtain", v.usage, v.source); }
  static std::string debug_of(const UsageObtain& v) { return debug_usage_source("UsageObtain", v.usage, v.source); }
  static const Error* cause_of(const NotFound& v) { return v.cause.get(); }
  static const Error* cause_of(const NoValidCandidates& v) { return v.cause.get(); }
  static const Error* cause_of(const ResolvedError& v) { return &v.source; }
  static const Error* cause_of(const InvalidProject& v) { return &v.source; }
  static const Error* cause_of(const InvalidResolvedVersion& v) { return &v.source; }
  static const Error* cause_of(const VersionObtain& v) { return &v.source; }
  static const Error* cause_of(const UsageObtain& v) { return &v.source; }
};
template <typename R, typename P>
class RetrievalError : public ErrorSum<RetrievalError<R, P>, RetrievalVariants<R, P>> {
 public:
  using ErrorSum<RetrievalError<R, P>, RetrievalVariants<R, P>>::ErrorSum;
};

// Resolving one IRI or usage for the info and versions commands failed.
struct ResolutionVariants {
  struct NoSemanticVersionsFound { std::vector<std::string> versions; };
  struct NoResolve { UsageInContext usage; std::string reason; };
  // `cause`: what the candidates tried said, none when there were none.
  struct NotFound { UsageInContext usage; std::string reason; ErrorPtr cause = nullptr; };
  struct UnsupportedUsage { UsageInContext usage; std::string reason; };
  struct Resolution { CombinedResolverError err; };
  using Sum = std::variant<NoSemanticVersionsFound, NoResolve, NotFound, UnsupportedUsage, Resolution>;
};
class ResolutionError : public ErrorSum<ResolutionError, ResolutionVariants> {
 public:
  using ErrorSum::ErrorSum;
  static std::string text_of(const NoSemanticVersionsFound& v);
  static std::string text_of(const NoResolve& v);
  static std::string text_of(const NotFound& v);
  static std::string text_of(const UnsupportedUsage& v);
  static std::string text_of(const Resolution&) { return "failure during resolution"; }
  static std::string debug_of(const NoSemanticVersionsFound& v);
  static std::string debug_of(const NoResolve& v) { return debug_usage_reason("NoResolve", v.usage, v.reason); }
  static std::string debug_of(const NotFound& v) { return debug_usage_reason("NotFound", v.usage, v.reason); }
  static std::string debug_of(const UnsupportedUsage& v) {
    return debug_usage_reason("UnsupportedUsage", v.usage, v.reason);
  }
  static std::string debug_of(const Resolution& v) { return "Resolution(" + v.err.debug() + ")"; }
  static const Error* cause_of(const NotFound& v) { return v.cause.get(); }
  static const Error* cause_of(const Resolution& v) { return &v.err; }
};

}  // namespace kestro::resolve

// Compiled once, in resolution_error.cpp.
extern template class kestro::ErrorSum<kestro::resolve::CombinedResolverError, kestro::resolve::CombinedResolverVariants>;
extern template class kestro::ErrorSum<kestro::resolve::ResolutionError, kestro::resolve::ResolutionVariants>;
