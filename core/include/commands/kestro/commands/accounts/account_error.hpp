// Why an account command (`auth status`, `login`, `whoami`, `logout`)
// failed: the store refused, could not be opened or is full; the host has no
// store; the token was empty; the default index is ambiguous; the
// environment's credentials are malformed; the account layer's own failure;
// or the index's API said no to the identity request.
#pragma once

#include "kestro/commands/namespace.hpp"

#include <span>
#include <string>
#include <variant>
#include <vector>

#include "kestro/auth/auth_command_error.hpp"
#include "kestro/auth/env_credentials.hpp"
#include "kestro/auth/url_glob.hpp"
#include "kestro/credentials/credential_blob.hpp"
#include "kestro/credentials/credential_store_error.hpp"
#include "kestro/utils/calendar.hpp"
#include "kestro/utils/error_sum.hpp"

namespace kestro::commands {

struct AccountErrorVariants {
  // The store refused access: unlock it, or use environment credentials.
  struct KeyringDenied { credentials::CredentialStoreError err; };
  // The store could not be opened at all.
  struct StoreNotOpened { credentials::CredentialStoreError err; };
  // The store has no room for another login: what it holds, read at `now`,
  // names the expired ones.
  struct StoreFull {
    std::vector<credentials::CredentialRecord> stored;
    time::Timestamp now;
  };
  // The host has no secret store: `reason` is the backend's own message.
  // A login was not stored; the caller says how to use the environment
  // instead for the login `key` covering `globs`.
  struct NoKeyringToLogOut { std::string reason; };
  struct NoKeyringToStore {
    std::string key;
    std::vector<std::string> globs;
    std::string reason;
  };
  struct EmptyToken {};
  // Several indexes are marked default.
  struct ManyDefaultIndexes { std::vector<std::string> urls; };
  // The environment's URL patterns did not compile into one matcher.
  struct Patterns { auth::GlobError err; };
  // The account layer's own failure, shown as it is with its causes.
  struct Account { auth::AuthCommandError err; };
  // A `KESTRO_CRED_*` variable that does not make a credential.
  struct Environment { auth::EnvCredentialError err; };
  // No credential applies to the index's API (`err` says why): how to
  // store one for `index`.
  struct NoWhoamiCredential {
    auth::AuthCommandError err;
    std::string index;
  };
  // The API at `url` refused the credential named `name` (a stored login's
  // key, or a `KESTRO_CRED_*` label).
  struct WhoamiRejected {
    std::string url;
    bool from_store = false;
    std::string name;
  };
  // The API at `url` gave no identity, for `reason`.
  struct NoIdentity {
    std::string url;
    std::string reason;
  };
  using Sum = std::variant<KeyringDenied, StoreNotOpened, StoreFull, NoKeyringToLogOut, NoKeyringToStore, EmptyToken,
                           ManyDefaultIndexes, Patterns, Account, Environment, NoWhoamiCredential, WhoamiRejected,
                           NoIdentity>;
};

class AccountError : public ErrorSum<AccountError, AccountErrorVariants> {
 public:
  using ErrorSum::ErrorSum;
  // A failed read or update of the credential store: a keyring that refused
  // access has its own text, every other failure is the store's own.
  static AccountError from_store(credentials::CredentialStoreError err);
  static std::string text_of(const KeyringDenied&);
  static std::string text_of(const StoreNotOpened&) { return "could not open the credential store"; }
  static std::string text_of(const StoreFull& v);
  static std::string text_of(const NoKeyringToLogOut& v);
  static std::string text_of(const NoKeyringToStore&) {
    return "credential not stored: no OS keyring backend on this host";
  }
  static std::string text_of(const EmptyToken&) { return "empty token; nothing was stored"; }
  static std::string text_of(const ManyDefaultIndexes& v);
  static std::string text_of(const Patterns&) { return "could not compile `KESTRO_CRED_*` URL patterns"; }
  static ShownAs text_of(const Account& v) { return {v.err}; }
  static ShownAs text_of(const Environment& v) { return {v.err}; }
  static std::string text_of(const NoWhoamiCredential& v);
  static const Error* text_cause_of(const NoWhoamiCredential& v) { return &v.err; }
  static std::string text_of(const WhoamiRejected& v);
  static std::string text_of(const NoIdentity& v);
  static const Error* cause_of(const KeyringDenied& v) { return &v.err; }
  static const Error* cause_of(const StoreNotOpened& v) { return &v.err; }
  static const Error* cause_of(const Patterns& v) { return &v.err; }
};

// The message for a store that cannot take one more login: with nothing
// stored the token alone is too large; else how to make room, naming the
// logins expired at `now` in stored order.
std::string credential_store_full_hint(std::span<const credentials::CredentialRecord> stored, time::Timestamp now);

}  // namespace kestro::commands

// Compiled once, in account_error.cpp.
extern template class kestro::ErrorSum<kestro::commands::AccountError, kestro::commands::AccountErrorVariants>;
