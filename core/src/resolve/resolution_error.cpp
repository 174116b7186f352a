#include "kestro/resolve/resolution_error.hpp"

#include <fmt/ranges.h>

#include "kestro/model/usage_label.hpp"
#include "kestro/utils/error.hpp"
#include "kestro/utils/text.hpp"

namespace kestro::resolve {

std::string UsageInContext::label() const { return model::display_usage(usage, project_dir); }

// The texts joined with ", ", unquoted; an empty list leaves the trailing
// space.
std::string ResolutionError::text_of(const NoSemanticVersionsFound& v) {
  return fmt::format("none of the following found versions are valid semantic versions {}",
                     fmt::join(v.versions, ", "));
}
std::string ResolutionError::text_of(const NoResolve& v) {
  return fmt::format("failed to resolve {}: {}", v.usage.label(), v.reason);
}
std::string ResolutionError::text_of(const NotFound& v) {
  return fmt::format("{} was not found: {}", v.usage.label(), v.reason);
}
std::string ResolutionError::text_of(const UnsupportedUsage& v) {
  return fmt::format("{} is not supported: {}", v.usage.label(), v.reason);
}

std::string ResolutionError::debug_of(const NoSemanticVersionsFound& v) {
  return "NoSemanticVersionsFound(" + debug_list(v.versions) + ")";
}

ErrorPtr candidate_failures(std::vector<ErrorPtr> failures) {
  if (failures.size() <= 1) return failures.empty() ? nullptr : std::move(failures.front());
  ErrorPtr chain;
  for (auto it = failures.rbegin(); it != failures.rend(); ++it)
    chain = make_error<MessageError>(message_with_causes(**it), std::move(chain));
  return chain;
}

std::string retrieval_not_found_text(const UsageInContext& usage, const std::string& reason) {
  return fmt::format("project {} not found: {}", usage.label(), reason);
}
std::string retrieval_unsupported_usage_type_text(const UsageInContext& usage, const std::string& reason) {
  return fmt::format("usage {} is of type not supported by this resolver: {}", usage.label(), reason);
}
std::string retrieval_unresolvable_text(const UsageInContext& usage, const std::string& reason) {
  return fmt::format("usage {} is not resolvable: {}", usage.label(), reason);
}
std::string retrieval_resolved_to_error_text(const UsageInContext& usage) {
  return fmt::format("usage {} resolved to an error", usage.label());
}
std::string retrieval_missing_version_text(const UsageInContext& usage) {
  return fmt::format("usage {} resolved to a project that does not expose its version", usage.label());
}
std::string retrieval_missing_usage_text(const UsageInContext& usage) {
  return fmt::format("usage {} resolved to a project that does not expose its usages", usage.label());
}
std::string retrieval_invalid_resolved_version_text(const UsageInContext& usage) {
  return fmt::format("usage {} resolved to a project that has an invalid version", usage.label());
}

std::string UsageInContext::debug() const { return debug_quote(label()); }

std::string debug_usage_reason(std::string_view name, const UsageInContext& usage, const std::string& reason) {
  return fmt::format("{} {{ usage: {}, reason: {} }}", name, usage.debug(), debug_quote(reason));
}
std::string debug_usage(std::string_view name, const UsageInContext& usage) {
  return fmt::format("{} {{ usage: {} }}", name, usage.debug());
}
std::string debug_usage_source(std::string_view name, const UsageInContext& usage, const Error& source) {
  return fmt::format("{} {{ usage: {}, source: {} }}", name, usage.debug(), source.debug());
}

}  // namespace kestro::resolve

// The error sums of resolution_error.hpp, compiled here once.
template class kestro::ErrorSum<kestro::resolve::CombinedResolverError, kestro::resolve::CombinedResolverVariants>;
template class kestro::ErrorSum<kestro::resolve::ResolutionError, kestro::resolve::ResolutionVariants>;
