// What a command run from an embedding sets up per call from the call's
// options: the shared HTTP client, the authentication policy, and for the
// commands that read one project by identifier (info, versions) the
// resolver of the indexes the call names. The embedding hands in the
// options and gets the request of the command's entry or a failure back; it
// never builds a client, a policy or a resolver itself.
#pragma once

#include "kestro/commands/namespace.hpp"

#include <expected>
#include <optional>
#include <string>
#include <variant>

#include "kestro/auth/env_credentials.hpp"
#include "kestro/auth/policy.hpp"
#include "kestro/auth/url_glob.hpp"
#include "kestro/commands/setup/error_class.hpp"
#include "kestro/commands/info/info_candidates.hpp"
#include "kestro/commands/info/info_iri.hpp"
#include "kestro/commands/lock/lock_setup.hpp"
#include "kestro/commands/run.hpp"
#include "kestro/http/client.hpp"
#include "kestro/http/client_build.hpp"
#include "kestro/index/index_location.hpp"
#include "kestro/model/local_config.hpp"
#include "kestro/utils/error_sum.hpp"
#include "kestro/utils/iri.hpp"

namespace kestro::commands {

// How a call authenticates: kind "env" (the `KESTRO_CRED_*` credentials,
// with the secret store's logins when `keyring`), "none", or "basic" /
// "bearer" (one credential, `username` and `secret` or the token `secret`
// labelled `label`, for the URLs `url_glob` matches).
struct CallAuth {
  std::string kind;
  bool keyring = false;
  std::optional<std::string> url_glob;
  std::optional<std::string> secret;
  std::optional<std::string> username;
  std::optional<std::string> label;

  // What the hint of a refused request names.
  AuthDescription description() const { return {kind, url_glob}; }
};

// Which indexes a call reads, and whether the working directory's
// configuration adds its own.
struct CallResolution {
  ResolutionOptions options;
  bool use_config = false;
};

// Why a call could not be set up. Each text is what the embedding shows:
// the wrapped errors keep their own text and causes, the configuration's
// failure is shown as its whole chain.
struct CallSetupVariants {
  struct HttpClient { http::HttpClientBuildError err; };
  struct UnknownAuthKind { std::string kind; };
  struct IncompleteAuth {};
  struct AuthGlob {
    std::string url_glob;
    auth::GlobError err;
  };
  struct Environment { auth::EnvCredentialError err; };
  struct Config { model::ConfigFileError err; };
  struct IndexLocations { index::IndexLocationError err; };
  struct InvalidIri {
    std::string text;
    iri::IriError err;
  };
  using Sum =
      std::variant<HttpClient, UnknownAuthKind, IncompleteAuth, AuthGlob, Environment, Config, IndexLocations, InvalidIri>;
};
class CallSetupError : public ErrorSum<CallSetupError, CallSetupVariants> {
 public:
  using ErrorSum::ErrorSum;
  static ShownAs text_of(const HttpClient& v) { return {v.err}; }
  static std::string text_of(const UnknownAuthKind& v);
  static std::string text_of(const IncompleteAuth&) { return "incomplete AuthPolicy specification"; }
  static std::string text_of(const AuthGlob& v);
  static ShownAs text_of(const Environment& v) { return {v.err}; }
  // The configuration's failure with its causes, as the whole text.
  static ChainInText text_of(const Config&) { return {}; }
  static ShownAs text_of(const IndexLocations& v) { return {v.err}; }
  static std::string text_of(const InvalidIri& v);
  static const Error* text_cause_of(const AuthGlob& v) { return &v.err; }
  static const Error* text_cause_of(const Config& v) { return &v.err; }
  static const Error* text_cause_of(const InvalidIri& v) { return &v.err; }
};

// The kind of failure an embedding raises for a setup failure: the HTTP
// library could not be set up; an option value is wrong; the configuration
// could not be read; the environment's credentials are malformed.
enum class CallSetupClass { Runtime, Value, Project, Auth };
CallSetupClass classify_call_setup_error(const CallSetupError& error);

// The policy of `auth`.
std::expected<auth::AuthPolicy, CallSetupError> call_auth_policy(const CallAuth& auth);

// The client and policy of a call of the commands that take them (lock,
// sync): the policy first.
struct CallConnection {
  http::Client client;
  auth::AuthPolicy policy;
};
std::expected<CallConnection, CallSetupError> connect_call(const CallAuth& auth);

// The run of a call that locks or syncs the project of `place`: the
// configuration (`kestro.toml` in the project root, read only when the
// resolution asks for it; its failure is Config), then the policy and the
// client as connect_call makes them. The configuration's origin is left
// as the default: a call records no project source.
std::expected<Run, CallSetupError> set_up_call_run(Place place, const CallResolution& resolution, const CallAuth& auth);

// A call reading one project by identifier: the IRI as given, the indexes
// (none: no index is read) and the authentication.
struct ProjectReadCall {
  std::string iri;
  std::optional<CallResolution> resolution;
  CallAuth auth;
};

// What a read call is set up to: the client, the indexes, the policy its
// failures name in their hints, and the IRI as parsed.
struct ReadCallSetup {
  http::Client client;
  std::optional<std::vector<index::IndexLocation>> locations;
  auth::AuthPolicy policy;
  iri::Iri iri;

  // The info and versions request over this set-up, in Python's style.
  InfoIriRequest request() const;
};

// The set-up of a read call, in this order: the client; the indexes, with
// the working directory's configuration read only when indexes are asked
// and the options want it; the policy; then the IRI, so that a problem with
// the options is reported before an invalid IRI. Contacts no index.
std::expected<ReadCallSetup, CallSetupError> set_up_read_call(const ProjectReadCall& call);

// A read call fails in its setup, or in the resolution, sorted as
// `classify_resolution_error` sorts it.
using ProjectReadFailure = std::variant<CallSetupError, ClassifiedError>;

}  // namespace kestro::commands

// Compiled once, in call_setup.cpp.
extern template class kestro::ErrorSum<kestro::commands::CallSetupError, kestro::commands::CallSetupVariants>;
