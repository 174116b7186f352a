#include "kestro/commands/info/info_iri.hpp"

#include "kestro/resolve/combined_resolver.hpp"

namespace kestro::commands {

using env::LocalDirectoryEnv;

namespace {

// Runs `read` over the resolver the request's style composes.
template <typename Read>
auto with_resolver(const InfoIriRequest& request, Read read) {
  if (request.style == InfoIriStyle::Python) {
    auto resolver = resolve::build_combined_resolver(std::nullopt, request.client, request.locations, request.policy);
    return read(resolver);
  }
  std::optional<resolve::LocalResolver<LocalDirectoryEnv>> local;
  if (request.env) local.emplace(*request.env);
  resolve::PriorityResolver<solve::OverrideResolver, resolve::CombinedResolver> resolver(
      solve::OverrideResolver(request.overrides),
      resolve::build_combined_resolver(std::move(local), request.client, request.locations, request.policy));
  return read(resolver);
}

}  // namespace

std::expected<InfoResult, resolve::ResolutionError> command_info_iri(const InfoIriRequest& request) {
  return with_resolver(request, [&](auto& resolver) { return resolve_project_info(request.iri, resolver); });
}

std::expected<VersionsResult, resolve::ResolutionError> do_versions_iri(const InfoIriRequest& request) {
  return with_resolver(request, [&](auto& resolver) { return resolve_versions(request.iri, resolver); });
}

}  // namespace kestro::commands
