/*
 * Logs in to an index by probing it with a token and storing the credential, then maps the ending
 * to an outcome or an AccountError. An empty token fails before the store is opened, and the store
 * must open before the probe runs.
 */
#include "kestro/commands/accounts/login.hpp"

#include <utility>
#include <variant>

#include "kestro/credentials/credential_store.hpp"
#include "kestro/remote/login_probe.hpp"

namespace kestro::commands {

using credentials::CredentialRecord;
using credentials::CredentialStoreError;
using credentials::open_credential_store;

std::expected<AuthLoginOutcome, AccountError> command_auth_login(AuthLoginRequest request) {
  using StoreError = CredentialStoreError;
  if (request.token.empty()) return std::unexpected(AccountError::EmptyToken{});
  auto store = open_credential_store();
  if (!store) return std::unexpected(AccountError::StoreNotOpened{std::move(store.error())});

  auto outcome =
      remote::probe_and_store_login(*store, request.index, std::move(request.token), request.client, request.on_probe);
  if (outcome) {
    if (auto* stored = std::get_if<remote::LoginOutcome::Stored>(&outcome->kind))
      return AuthLoginOutcome{std::move(stored->key), std::move(stored->globs), std::move(stored->validated)};
    // Relies on NotStored being the only other kind; std::get would throw on a third.
    auto& not_stored = std::get<remote::LoginOutcome::NotStored>(outcome->kind);
    return std::unexpected(AccountError::NoKeyringToStore{std::move(not_stored.key), std::move(not_stored.globs),
                                                          std::move(not_stored.reason)});
  }
  auth::AuthCommandError& err = outcome.error();
  // Only the store failures with advice of their own are picked out; others fall through to
  // Account below.
  if (auto* failed = err.get_if<auth::AuthCommandError::Store>()) {
    if (failed->err.holds<StoreError::BackendDenied>())
      return std::unexpected(AccountError::KeyringDenied{std::move(failed->err)});
    if (failed->err.holds<StoreError::BlobTooLarge>()) {
      // The records let the hint list expired logins. If they cannot be read, an empty list goes
      // along and StoreFull is still the error reported.
      auto records = read_credential_store(*store);
      return std::unexpected(AccountError::StoreFull{records ? std::move(*records) : std::vector<CredentialRecord>{},
                                                     time::Timestamp::now()});
    }
  }
  return std::unexpected(AccountError::Account{std::move(err)});
}

}  // namespace kestro::commands
