/*
 * Prepares the client, credentials and index locations a single call needs, and runs the info and
 * versions reads on top of them. Both reads go through `read_call`, which builds the resolver,
 * parses the IRI, runs the given command and classifies its failure. `connect_call` shares the
 * same auth handling but stops at a client and a policy, without a resolver. Setup errors keep
 * their own type, so that `classify_call_setup_error` can sort them into classes.
 */
#include "kestro/commands/call_setup.hpp"

#include <utility>

#include <fmt/format.h>

#include "kestro/resolve/combined_resolver.hpp"

namespace kestro::commands {

namespace {

// The resolver of one read call with the policy its failures name in their
// hints. The working directory's configuration is read only when indexes
// are asked and the options want it; an index is contacted only when a
// resolution reaches it.
struct CallResolver {
  resolve::CombinedResolver resolver;
  auth::AuthPolicy policy;
};

std::expected<CallResolver, CallSetupError> call_resolver(const ProjectReadCall& call) {
  auto client = http::build_http_client();
  if (!client) return std::unexpected(CallSetupError::HttpClient{std::move(client.error())});
  std::optional<std::vector<IndexLocation>> locations;
  // `locations` stays empty when the call asks for no resolution or sets `no_index`, and no
  // configuration is loaded then. With `use_config` off, the locations are collected from the
  // options and a default `Config`.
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
  // The resolver is built from the policy before the policy is moved into the result; the other
  // way round it would be given a moved-from one.
  auto resolver = resolve::build_combined_resolver(std::nullopt, std::move(*client), std::move(locations), *policy);
  return CallResolver{std::move(resolver), std::move(*policy)};
}

// Sets up the call, parses its IRI and runs `command` on both.
template <typename Command>
auto read_call(const ProjectReadCall& call, Command command)
    -> std::expected<typename std::invoke_result_t<Command, const iri::Iri&, resolve::CombinedResolver&>::value_type,
                     ProjectReadFailure> {
  // Setup comes before parsing, so a call with both a broken configuration and an invalid IRI
  // reports the configuration.
  auto built = call_resolver(call);
  if (!built) return std::unexpected(std::move(built.error()));
  auto iri = iri::Iri::parse(call.iri);
  if (!iri) return std::unexpected(CallSetupError(CallSetupError::InvalidIri{call.iri, std::move(iri.error())}));
  auto result = command(*iri, built->resolver);
  // The policy was kept beside the resolver for this step: its configured credentials and the auth
  // description go into the classified failure.
  if (!result)
    return std::unexpected(classify_resolution_error(result.error(), render_error_chain(result.error()),
                                                     call.auth.description(), built->policy.configured()));
  return std::move(*result);
}

}  // namespace

std::string CallSetupError::text_of(const UnknownAuthKind& v) {
  return fmt::format("unknown AuthPolicy kind `{}`", v.kind);
}

std::string CallSetupError::text_of(const AuthGlob& v) {
  return fmt::format("invalid URL glob `{}`: {}", v.url_glob, v.err.message());
}

std::string CallSetupError::text_of(const Config& v) { return render_error_chain(v.err); }

std::string CallSetupError::text_of(const InvalidIri& v) {
  return fmt::format("invalid IRI `{}`: {}", v.text, v.err.message());
}

// Whatever is not named here falls to `Value`: an unknown auth kind, incomplete auth, a bad URL
// glob, an invalid IRI or bad index locations. A new alternative lands there too unless it gets a
// line.
CallSetupClass classify_call_setup_error(const CallSetupError& error) {
  if (error.holds<CallSetupError::HttpClient>()) return CallSetupClass::Runtime;
  if (error.holds<CallSetupError::Environment>()) return CallSetupClass::Auth;
  if (error.holds<CallSetupError::Config>()) return CallSetupClass::Project;
  return CallSetupClass::Value;
}

std::expected<auth::AuthPolicy, CallSetupError> call_auth_policy(const CallAuth& auth) {
  if (auth.kind == "env") {
    auto policy = auth::build_auth_policy(auth.keyring);
    if (!policy) return std::unexpected(CallSetupError::Environment{std::move(policy.error())});
    return std::move(*policy);
  }
  if (auth.kind == "none") return auth::AuthPolicy();
  if (auth.kind != "basic" && auth.kind != "bearer") return std::unexpected(CallSetupError::UnknownAuthKind{auth.kind});
  // Presence is what counts, not content. With a glob and a secret but no username, "basic" is
  // refused while "bearer" passes, its label falling back to "python" when none is given.
  if (!auth.url_glob || !auth.secret || (auth.kind == "basic" && !auth.username))
    return std::unexpected(CallSetupError::IncompleteAuth{});
  auth::ConfiguredCredential credential;
  if (auth.kind == "basic")
    credential.kind = auth::ConfiguredCredential::Basic{*auth.username, *auth.secret};
  else
    credential.kind = auth::ConfiguredCredential::Bearer{*auth.secret, auth.label.value_or("python")};
  auth::UrlGlobMapBuilder<auth::ConfiguredCredential> builder;
  auth::push_credential(builder, *auth.url_glob, std::move(credential));
  auto configured = auth::build_url_glob_map(std::move(builder));
  if (!configured) return std::unexpected(CallSetupError::AuthGlob{*auth.url_glob, std::move(configured.error())});
  return auth::AuthPolicy(std::move(*configured));
}

// The policy is checked before the client is built, so bad auth values are reported first;
// `call_resolver` does it in the reverse order.
std::expected<CallConnection, CallSetupError> connect_call(const CallAuth& auth) {
  auto policy = call_auth_policy(auth);
  if (!policy) return std::unexpected(std::move(policy.error()));
  auto client = http::build_http_client();
  if (!client) return std::unexpected(CallSetupError::HttpClient{std::move(client.error())});
  return CallConnection{std::move(*client), std::move(*policy)};
}

std::expected<InfoResult, ProjectReadFailure> info_call(const ProjectReadCall& call) {
  return read_call(call, [](const iri::Iri& iri, resolve::CombinedResolver& resolver) { return do_info(iri, resolver); });
}

std::expected<VersionsCallOutcome, ProjectReadFailure> versions_call(const ProjectReadCall& call) {
  // `read_call` hands back only the command's value and its parsed IRI ends with it, so the text
  // is copied out through this variable.
  std::string parsed;
  auto found = read_call(call, [&parsed](const iri::Iri& iri, resolve::CombinedResolver& resolver) {
    parsed = iri.as_str();
    return do_versions(iri, resolver);
  });
  if (!found) return std::unexpected(std::move(found.error()));
  return VersionsCallOutcome{std::move(parsed), std::move(*found)};
}

}  // namespace kestro::commands
