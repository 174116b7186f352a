// The error of the stored-credential store: reading or writing the secret
// store's entry, parsing its blob, and the per-user lock file around them.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "kestro/credentials/keyring_error.hpp"
#include "kestro/utils/error_sum.hpp"
#include "kestro/utils/fs_error.hpp"

namespace kestro::credentials {

// Why the store's backend is absent or refused access: the secret store's
// own failure, the reason it gave for refusing, or the test store asked for
// by its variable in a build that has none.
struct CredentialBackendVariants {
  struct Keyring { KeyringError err; };
  struct Refused { std::string reason; };
  struct TestStoreUnsupported { std::string variable; };
  using Sum = std::variant<Keyring, Refused, TestStoreUnsupported>;
};
class CredentialBackendError : public ErrorSum<CredentialBackendError, CredentialBackendVariants> {
 public:
  using ErrorSum::ErrorSum;
  // The secret store's failure stands for itself: its text and its cause.
  static ShownAs text_of(const Keyring& v) { return {v.err}; }
  static std::string text_of(const Refused& v) { return v.reason; }
  static std::string text_of(const TestStoreUnsupported& v);
};

struct CredentialStoreVariants {
  struct Unreadable {};
  struct UnsupportedBlobVersion { std::uint32_t found; std::uint32_t expected; };
  // `source` is the backend's own error.
  struct BackendAbsent { CredentialBackendError source; };
  struct BackendDenied { CredentialBackendError source; };
  struct LockTimeout { std::string path; };
  struct Lock { FsIoError err; };
  struct NoLockDir {};
  struct BlobTooLarge {};
  using Sum = std::variant<Unreadable, UnsupportedBlobVersion, BackendAbsent, BackendDenied, LockTimeout, Lock,
                           NoLockDir, BlobTooLarge>;
};
class CredentialStoreError : public ErrorSum<CredentialStoreError, CredentialStoreVariants> {
 public:
  using ErrorSum::ErrorSum;
  static std::string text_of(const Unreadable&);
  static std::string text_of(const UnsupportedBlobVersion& v);
  static std::string text_of(const BackendAbsent& v);
  static std::string text_of(const BackendDenied&);
  static std::string text_of(const LockTimeout& v);
  static std::string text_of(const Lock&) { return "credential store lock error"; }
  static std::string text_of(const NoLockDir&);
  static std::string text_of(const BlobTooLarge&);
  static const Error* cause_of(const BackendAbsent& v) { return &v.source; }
  static const Error* cause_of(const BackendDenied& v) { return &v.source; }
  static const Error* cause_of(const Lock& v) { return &v.err; }
};

// Platform failures are `BackendAbsent`; refused access and every category
// without a place of its own are `BackendDenied`; bad encoding and
// ambiguity are `Unreadable`; a password too long is `BlobTooLarge`.
CredentialStoreError map_keyring_error(const KeyringError& error);

}  // namespace kestro::credentials

// Compiled once, in credential_store_error.cpp.
extern template class kestro::ErrorSum<kestro::credentials::CredentialBackendError, kestro::credentials::CredentialBackendVariants>;
extern template class kestro::ErrorSum<kestro::credentials::CredentialStoreError, kestro::credentials::CredentialStoreVariants>;
