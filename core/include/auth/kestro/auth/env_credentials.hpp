// Index credentials from the environment: `KESTRO_CRED_<X>` names a URL glob
// and `KESTRO_CRED_<X>_BASIC_USER` / `_BASIC_PASS` or `_BEARER_TOKEN` the
// secret of label <X>. The scan, its validation, the label suggested for an
// index, and the authentication policy of a command-line run (also the
// policy of kind "env" of a call from an embedding).
#pragma once

#include "kestro/auth/namespace.hpp"

#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kestro/auth/credential.hpp"
#include "kestro/auth/policy.hpp"
#include "kestro/auth/url_glob.hpp"
#include "kestro/utils/error_sum.hpp"

namespace kestro::auth {

enum class CredentialVariableKind { UrlGlob, BasicUser, BasicPassword, BearerToken };

struct CredentialVariableClass {
  struct NotCredential {};
  struct Unlabelled {};
  struct Labelled {
    std::string label;
    CredentialVariableKind kind;
  };
  std::variant<NotCredential, Unlabelled, Labelled> value;
};

// The class of one variable name: one suffix is taken off at most; a suffix
// that is the whole rest leaves no label.
CredentialVariableClass classify_credential_variable(std::string_view name);

// One scan of the environment. Labels are compared byte for byte; values
// are kept as given (an empty value is a value).
struct CredentialVariables {
  std::vector<std::string> unlabelled;  // full names, ascending
  std::map<std::string, std::string> url_globs;
  std::map<std::string, std::string> basic_users;
  std::map<std::string, std::string> basic_passwords;
  std::map<std::string, std::string> bearer_tokens;
};

CredentialVariables collect_credential_variables();

struct EnvCredentialVariants {
  // A credential variable without a label.
  struct Unlabelled { std::string name; };
  // A label without its URL pattern, with one of the two basic parts, or
  // with no scheme at all.
  struct NoUrlPattern { std::string label; };
  struct HalfBasic { std::string label; };
  struct NoScheme { std::string label; };
  // A URL pattern that does not compile.
  struct Glob { GlobError err; };
  using Sum = std::variant<Unlabelled, NoUrlPattern, HalfBasic, NoScheme, Glob>;
};
class EnvCredentialError : public ErrorSum<EnvCredentialError, EnvCredentialVariants> {
 public:
  using ErrorSum::ErrorSum;
  static std::string text_of(const Unlabelled& v);
  static std::string text_of(const NoUrlPattern& v);
  static std::string text_of(const HalfBasic& v);
  static std::string text_of(const NoScheme& v);
  static std::string text_of(const Glob& v) { return v.err.message(); }
  static const Error* text_cause_of(const Glob& v) { return &v.err; }
};

// The scan when every label is complete; the first unlabelled name, else
// the first failing label in byte order, is named in the error. A label
// with both schemes is accepted with a warning.
std::expected<CredentialVariables, EnvCredentialError> parse_env_credentials();

// The configured credentials of the environment: per label, its basic
// credential, then its bearer credential (labelled with <X>).
std::expected<UrlGlobMap<ConfiguredCredential>, EnvCredentialError> credentials_from_env();

// The environment's credentials and, with `use_credential_store`, the
// secret store's logins as the stored source; a store that cannot be opened
// is a warning and no stored source.
std::expected<AuthPolicy, EnvCredentialError> build_auth_policy(bool use_credential_store);

// The label suggested for the `KESTRO_CRED_*` variables of an index: the
// host in upper case with every other character than A-Z and 0-9 as "_",
// "_" and an explicit port; "INDEX" without a host; "_0" appended when the
// variable name would not read back as this label's URL pattern.
std::string env_credential_label(std::string_view index_url);

}  // namespace kestro::auth

// Compiled once, in env_credentials.cpp.
extern template class kestro::ErrorSum<kestro::auth::EnvCredentialError, kestro::auth::EnvCredentialVariants>;
