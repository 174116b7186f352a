/*
 * Prepares what a call needs before its command can run: an HTTP client, an auth policy and, where
 * asked for, local configuration and index locations. Run setup and read setup both get their
 * policy from the same function, and each stops at the first step that fails. The resulting error
 * can then be sorted into a broad class for the caller.
 */
#include "kestro/commands/setup/call_setup.hpp"

#include <utility>

#include <fmt/format.h>

namespace kestro::commands {

using index::IndexLocation;
using model::Config;
using model::load_local_config;

std::string CallSetupError::text_of(const UnknownAuthKind& v) {
  return fmt::format("unknown AuthPolicy kind `{}`", v.kind);
}

std::string CallSetupError::text_of(const AuthGlob& v) {
  return fmt::format("invalid URL glob `{}`: {}", v.url_glob, v.err.message());
}

std::string CallSetupError::text_of(const InvalidIri& v) {
  return fmt::format("invalid IRI `{}`: {}", v.text, v.err.message());
}

CallSetupClass classify_call_setup_error(const CallSetupError& error) {
  if (error.holds<CallSetupError::HttpClient>()) return CallSetupClass::Runtime;
  if (error.holds<CallSetupError::Environment>()) return CallSetupClass::Auth;
  if (error.holds<CallSetupError::Config>()) return CallSetupClass::Project;
  // Unknown auth kinds, incomplete auth, bad globs, invalid IRIs and index location errors all end
  // here, as does any new error kind that gets no branch above.
  return CallSetupClass::Value;
}

std::expected<auth::AuthPolicy, CallSetupError> call_auth_policy(const CallAuth& auth) {
  if (auth.kind == "env") {
    auto policy = auth::build_auth_policy(auth.keyring);
    if (!policy) return std::unexpected(CallSetupError::Environment{std::move(policy.error())});
    return std::move(*policy);
  }
  if (auth.kind == "none") return auth::AuthPolicy();
  // The kind is checked before the other fields, so a misspelt kind is reported as unknown and not
  // as incomplete.
  if (auth.kind != "basic" && auth.kind != "bearer") return std::unexpected(CallSetupError::UnknownAuthKind{auth.kind});
  // Only `basic` needs a username; a bearer call may leave it out. Past this check the optionals
  // dereferenced below are known to hold values.
  if (!auth.url_glob || !auth.secret || (auth.kind == "basic" && !auth.username))
    return std::unexpected(CallSetupError::IncompleteAuth{});
  // A bearer credential given without a label is labelled `python`.
  auth::ConfiguredCredential credential;
  if (auth.kind == "basic")
    credential.kind = auth::ConfiguredCredential::Basic{*auth.username, *auth.secret};
  else
    credential.kind = auth::ConfiguredCredential::Bearer{*auth.secret, auth.label.value_or("python")};
  // The map holds just this one credential. A malformed glob comes to light when the map is built,
  // and the error then repeats the glob as the caller wrote it.
  auth::UrlGlobMapBuilder<auth::ConfiguredCredential> builder;
  auth::push_credential(builder, *auth.url_glob, std::move(credential));
  auto configured = auth::build_url_glob_map(std::move(builder));
  if (!configured) return std::unexpected(CallSetupError::AuthGlob{*auth.url_glob, std::move(configured.error())});
  return auth::AuthPolicy(std::move(*configured));
}

std::expected<CallConnection, CallSetupError> connect_call(const CallAuth& auth) {
  // The policy comes first, so faulty auth arguments are reported before a client is built.
  auto policy = call_auth_policy(auth);
  if (!policy) return std::unexpected(std::move(policy.error()));
  auto client = http::build_http_client();
  if (!client) return std::unexpected(CallSetupError::HttpClient{std::move(client.error())});
  return CallConnection{std::move(*client), std::move(*policy)};
}

std::expected<Run, CallSetupError> set_up_call_run(Place place, const CallResolution& resolution, const CallAuth& auth) {
  Config config;
  if (resolution.use_config) {
    // Configuration is loaded from the project's directory if the place has a project, else from
    // the place's own directory. Without `use_config` the default-constructed Config is used.
    auto loaded = load_local_config(place.project ? place.project->project_path : place.dir);
    if (!loaded) return std::unexpected(CallSetupError::Config{std::move(loaded.error())});
    config = std::move(*loaded);
  }
  auto connection = connect_call(auth);
  if (!connection) return std::unexpected(std::move(connection.error()));
  // `place` may be moved only here, since its paths are still needed for loading the configuration
  // above.
  return Run{std::move(place), resolution.options, std::move(config), ConfigOrigin{}, std::move(connection->client),
             std::move(connection->policy)};
}

// The order of steps decides which of several faults is reported: client, configuration, index
// locations, auth, and the IRI last.
std::expected<ReadCallSetup, CallSetupError> set_up_read_call(const ProjectReadCall& call) {
  auto client = http::build_http_client();
  if (!client) return std::unexpected(CallSetupError::HttpClient{std::move(client.error())});
  // Stays unset when the call has no resolution part or sets `no_index`, which differs from a
  // collected list that happens to be empty.
  std::optional<std::vector<IndexLocation>> locations;
  if (call.resolution && !call.resolution->options.no_index) {
    Config config;
    if (call.resolution->use_config) {
      auto loaded = load_local_config(".");
      if (!loaded) return std::unexpected(CallSetupError::Config{std::move(loaded.error())});
      config = std::move(*loaded);
    }
    auto collected = resolution_index_locations(call.resolution->options, config);
    if (!collected) return std::unexpected(CallSetupError::IndexLocations{std::move(collected.error())});
    locations = std::move(*collected);
  }
  auto policy = call_auth_policy(call.auth);
  if (!policy) return std::unexpected(std::move(policy.error()));
  auto iri = iri::Iri::parse(call.iri);
  if (!iri) return std::unexpected(CallSetupError::InvalidIri{call.iri, std::move(iri.error())});
  return ReadCallSetup{std::move(*client), std::move(locations), std::move(*policy), std::move(*iri)};
}

// Moves nothing out of the setup, so it can be called more than once.
InfoIriRequest ReadCallSetup::request() const {
  return InfoIriRequest{iri, locations, {}, std::nullopt, client, policy, InfoIriStyle::Python};
}

}  // namespace kestro::commands

// The error sums of call_setup.hpp, compiled here once.
template class kestro::ErrorSum<kestro::commands::CallSetupError, kestro::commands::CallSetupVariants>;
