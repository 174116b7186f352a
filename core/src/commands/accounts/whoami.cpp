/*
 * Finds the credential that applies to an index's whoami URL and asks the API whose it is.
 * Environment credentials and stored logins are read first, and both feed the policy used to
 * discover the index's endpoints. Discovery yields the API root, the URL is built from that root,
 * and the URL then decides which credential is picked. A failure up to that choice ends the
 * command, while a failure of the probe itself travels inside a successful outcome.
 */
#include "kestro/commands/accounts/whoami.hpp"

#include <memory>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "kestro/auth/env_credentials.hpp"
#include "kestro/auth/policy.hpp"
#include "kestro/auth/stored_credentials.hpp"
#include "kestro/remote/login_probe.hpp"
#include "kestro/credentials/credential_store.hpp"
#include "kestro/remote/discovery.hpp"
#include "kestro/utils/error.hpp"
#include "kestro/utils/http_status.hpp"
#include "kestro/utils/log.hpp"
#include "kestro/utils/log_targets.hpp"

namespace kestro::commands {

using auth::AuthCommandError;
using credentials::CredentialRecord;
using credentials::CredentialStoreError;
using credentials::open_credential_store;

namespace {

// The environment's credentials as whoami sees them: read without judging
// the variables. A label whose pattern does not compile is skipped; a label
// without a pattern, a user without a password, an unlabelled name are
// ignored.
std::expected<auth::UrlGlobMap<auth::ConfiguredCredential>, auth::GlobError> whoami_env_credentials() {
  const auth::CredentialVariables vars = auth::collect_credential_variables();
  auth::UrlGlobMapBuilder<auth::ConfiguredCredential> builder;
  for (const auto& [label, pattern] : vars.url_globs) {
    // Compiled only as a test: the result is dropped and the builder is later given the pattern's
    // text. One bad pattern thus costs its own label and the loop goes on with the others.
    if (!auth::Glob::compile(pattern)) {
      log::debug(log::targets::kCliAuth, "skipping KESTRO_CRED_{}: invalid URL glob pattern", label);
      continue;
    }
    auto user = vars.basic_users.find(label);
    auto pass = vars.basic_passwords.find(label);
    // The two checks are independent, so a label with a user, a password and a token pushes two
    // credentials under the same pattern, the basic one first.
    if (user != vars.basic_users.end() && pass != vars.basic_passwords.end())
      auth::push_credential(builder, pattern, {auth::ConfiguredCredential::Basic{user->second, pass->second}});
    if (auto token = vars.bearer_tokens.find(label); token != vars.bearer_tokens.end())
      auth::push_credential(builder, pattern, {auth::ConfiguredCredential::Bearer{token->second, label}});
  }
  return auth::build_url_glob_map(std::move(builder));
}

// The stored logins; a host without a store has none.
std::expected<std::vector<CredentialRecord>, AccountError> stored_logins() {
  auto store = open_credential_store();
  if (!store) return std::unexpected(AccountError::StoreNotOpened{std::move(store.error())});
  auto read = read_credential_store(*store);
  if (read) return std::move(*read);
  if (read.error().holds<CredentialStoreError::BackendAbsent>()) return std::vector<CredentialRecord>{};
  return std::unexpected(AccountError::from_store(std::move(read.error())));
}

// What the API's answer says of the credential asked about.
std::expected<std::optional<auth::WhoamiBody>, AccountError> identity_of(
    remote::WhoamiAnswer answer, const auth::WhoamiCredential& credential, const url::Url& url) {
  auto no_identity = [&](std::string reason) {
    return std::unexpected(AccountError::NoIdentity{url.href(), std::move(reason)});
  };
  // The answer was taken by value, so the branches may move out of it. The lambda spells out its
  // return type because the branches return a body, `nullopt` or an error, which deduction could
  // not unite. An unparsable answer is a success without a body, not an error.
  return std::visit(
      [&](auto& a) -> std::expected<std::optional<auth::WhoamiBody>, AccountError> {
        using A = std::decay_t<decltype(a)>;
        using W = remote::WhoamiAnswer;
        if constexpr (std::is_same_v<A, W::Identity>) return std::move(a.body);
        else if constexpr (std::is_same_v<A, W::Unparsable>) return std::nullopt;
        else if constexpr (std::is_same_v<A, W::Rejected>)
          return std::unexpected(AccountError::WhoamiRejected{
              url.href(), credential.source == auth::WhoamiCredential::Source::Stored, credential.name});
        else if constexpr (std::is_same_v<A, W::Redirected>)
          return no_identity(fmt::format("redirected to `{}`; whoami does not follow redirects", a.location));
        else if constexpr (std::is_same_v<A, W::RateLimited>) return no_identity("rate limited (HTTP 429)");
        else if constexpr (std::is_same_v<A, W::UnexpectedStatus>)
          return no_identity("unexpected status " + http_status_text(a.status));
        else return no_identity(a.err.message());
      },
      answer.kind);
}

}  // namespace

std::expected<WhoamiOutcome, AccountError> command_whoami(const WhoamiRequest& request) {
  const auth::AuthIndexArgument& index = request.index;
  auto environment = whoami_env_credentials();
  if (!environment) return std::unexpected(AccountError::Patterns{std::move(environment.error())});
  auto records = stored_logins();
  if (!records) return std::unexpected(std::move(records.error()));

  // The discovery may itself need the credentials: the environment's, and
  // the stored logins already read.
  auto stored = std::make_shared<const auth::StoredCredentials>(
      auth::compile_stored_credentials(auth::stored_logins_of(*records)));
  // The callback shares the compiled logins through the pointer, so copying it does not copy them,
  // and calling it does not open the store again.
  const auth::AuthPolicy policy(*environment, [stored] { return *stored; });
  auto account = [](AuthCommandError err) { return std::unexpected(AccountError::Account{std::move(err)}); };
  auto endpoints = remote::discover_index_endpoints(request.client, policy, index.location);
  if (!endpoints)
    return account(AuthCommandError::WhoamiDiscoveryFailed{index.canonical, shared_error(std::move(endpoints.error()))});
  // Discovery can succeed without naming an API root; there is then no URL to ask, and this gets
  // its own error rather than the discovery failure.
  if (!endpoints->api_root) return account(AuthCommandError::NoAdvertisedApi{index.canonical});
  auto url = remote::whoami_url(*endpoints->api_root);
  if (!url)
    return account(AuthCommandError::WhoamiDiscoveryFailed{
        index.canonical, make_error<MessageError>("could not build the whoami URL: " + url.error().message())});

  auto bearers = auth::bearer_hint_map(*environment);
  if (!bearers) return std::unexpected(AccountError::Patterns{std::move(bearers.error())});
  // Chosen for the whoami URL, not for the index location, which is why discovery has to come
  // first.
  auto chosen = auth::select_whoami_credential(*bearers, *records, url->href(), index.canonical);
  if (!chosen) {
    if (chosen.error().holds<AuthCommandError::NoWhoamiCredential>())
      return std::unexpected(AccountError::NoWhoamiCredential{std::move(chosen.error()), index.canonical});
    return account(std::move(chosen.error()));
  }

  // From here on errors are stored in `identity` instead of being returned, so the caller still
  // learns which credential and URL were used when the API rejects the credential or the client
  // cannot be built.
  std::expected<std::optional<auth::WhoamiBody>, AccountError> identity;
  if (auto client = request.probe_client())
    identity = identity_of(remote::ask_whoami(*client, *url, chosen->token), *chosen, *url);
  else
    identity = std::unexpected(
        AccountError::NoIdentity{url->href(), "could not build the probe HTTP client: " + client.error().message()});
  // `identity_of` read `*chosen` and `*url` by reference, so they are moved only now that the
  // probe is over.
  return WhoamiOutcome{std::move(*chosen), std::move(*url), std::move(identity)};
}

}  // namespace kestro::commands
