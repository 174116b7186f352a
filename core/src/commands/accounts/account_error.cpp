/*
 * Turns account errors into the text a user reads, often with the command or variable that helps.
 * from_store sorts a credential store error into a denied keyring, which has advice of its own, or
 * a general account error. The text for a full store comes from credential_store_full_hint, which
 * works from the records and the time that the error carries.
 */
#include "kestro/commands/accounts/account_error.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace kestro::commands {

using credentials::CredentialRecord;
using credentials::CredentialStoreError;

std::string AccountError::text_of(const KeyringDenied&) {
  return "unlock your OS keyring and retry, or provide credentials via\n`KESTRO_CRED_*` environment variables";
}

// Uses the time kept in the error, so the text does not depend on when it is asked for.
std::string AccountError::text_of(const StoreFull& v) { return credential_store_full_hint(v.stored, v.now); }

std::string AccountError::text_of(const NoKeyringToLogOut& v) {
  return fmt::format(
      "no OS keyring backend is available ({}), so this host has no\nstored credentials; credentials here come "
      "from `KESTRO_CRED_*`\nenvironment variables",
      v.reason);
}

std::string AccountError::text_of(const ManyDefaultIndexes& v) {
  return fmt::format("more than one default index is configured ({}); pass an explicit index URL",
                     fmt::join(v.urls, ", "));
}

std::string AccountError::text_of(const NoWhoamiCredential& v) {
  return fmt::format(
      "{}\nrun `kestro auth login {}` to store a credential;\nin CI, set `KESTRO_CRED_*` environment variables instead",
      v.err.message(), v.index);
}

std::string AccountError::text_of(const WhoamiRejected& v) {
  // A stored credential is replaced by logging in again, but one from the environment must be
  // changed in its variable: the name `CORP` gives `KESTRO_CRED_CORP_BEARER_TOKEN`.
  const std::string hint = v.from_store ? fmt::format("re-run `kestro auth login {}`", v.name)
                                        : fmt::format("rotate or unset `KESTRO_CRED_{}_BEARER_TOKEN`", v.name);
  return fmt::format("the index API (`{}`) rejected the credential (HTTP 401); {}", v.url, hint);
}

std::string AccountError::text_of(const NoIdentity& v) {
  return fmt::format("could not get an identity from the index API (`{}`): {}", v.url, v.reason);
}

AccountError AccountError::from_store(CredentialStoreError err) {
  // The kind is tested first because both returns move err away.
  if (err.holds<CredentialStoreError::BackendDenied>()) return KeyringDenied{std::move(err)};
  return Account{auth::AuthCommandError::Store{std::move(err)}};
}

std::string credential_store_full_hint(std::span<const CredentialRecord> stored, time::Timestamp now) {
  // With nothing stored there is no login to remove, so the token's own size is given as the
  // cause.
  if (stored.empty())
    return "the token is too large for this platform's credential store\n(Windows ~2.5 KB limit); use a smaller token";
  std::string text =
      "the credential store is full (Windows ~2.5 KB limit); remove a login with\n`kestro auth logout <index>` (run "
      "`kestro auth status` to list them) or use\na smaller token";
  bool any_expired = false;
  for (const auto& record : stored) {
    // A record without an expiry is not listed, and one that expires exactly at now does not count
    // as expired yet.
    if (!record.expires_at || !(*record.expires_at < now)) continue;
    // The heading is written once, before the first expired record, and left out when there is
    // none.
    if (!any_expired) text += "\nthese stored credentials have expired and are safe to remove:";
    any_expired = true;
    text += "\n  kestro auth logout " + record.key;
  }
  return text;
}

}  // namespace kestro::commands

// The error sums of account_error.hpp, compiled here once.
template class kestro::ErrorSum<kestro::commands::AccountError, kestro::commands::AccountErrorVariants>;
