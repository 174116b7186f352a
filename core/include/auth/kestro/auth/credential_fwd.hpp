// The names of the credential maps an authentication policy holds: the
// configured credentials and the stored logins, each by URL glob. Only
// named, for the headers that pass them around (policy.hpp), so that what
// holds a policy needs neither the glob matcher nor the stored logins.
#pragma once

namespace kestro::auth {

// Values by URL glob (url_glob.hpp).
template <typename T>
struct UrlGlobMap;
// A credential the user configured (credential.hpp).
struct ConfiguredCredential;
// One stored login's credential (stored_credentials.hpp).
struct StoredCredential;

// The stored logins, compiled by glob.
using StoredCredentials = UrlGlobMap<StoredCredential>;

}  // namespace kestro::auth
