/*
 * Removes the records of one index from the credential store. The store is opened first, then the
 * index argument's parse result is checked, and the records whose key equals its canonical form
 * are erased in one update.
 */
#include "kestro/commands/accounts/logout.hpp"

#include <utility>

#include "kestro/credentials/credential_store.hpp"

namespace kestro::commands {

using credentials::CredentialBlob;
using credentials::CredentialRecord;
using credentials::CredentialStoreError;
using credentials::open_credential_store;

std::expected<AuthLogoutOutcome, AccountError> command_auth_logout(AuthLogoutRequest request) {
  using StoreError = CredentialStoreError;
  auto store = open_credential_store();
  if (!store) return std::unexpected(AccountError::StoreNotOpened{std::move(store.error())});
  if (!request.index.parsed) return std::unexpected(AccountError::Account{std::move(request.index.parsed.error())});

  std::string key = std::move(request.index.parsed->canonical);
  // The callback answers whether it erased at least one record: two records with the same key both
  // go and give a single true, no match gives false.
  auto removed = update_credential_store(*store, [&key](CredentialBlob& blob) {
    return std::erase_if(blob.credentials, [&key](const CredentialRecord& r) { return r.key == key; }) > 0;
  });
  if (removed) return AuthLogoutOutcome{std::move(key), *removed};
  StoreError& err = removed.error();
  if (const auto* absent = err.get_if<StoreError::BackendAbsent>())
    return std::unexpected(AccountError::NoKeyringToLogOut{absent->source.message()});
  return std::unexpected(AccountError::from_store(std::move(err)));
}

}  // namespace kestro::commands
