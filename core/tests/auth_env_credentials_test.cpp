// Credentials from `KESTRO_CRED_*` variables: naming, validation messages,
// the credentials built from them, the policy of a run and the label
// suggested for an index.
#include "kestro/auth/env_credentials.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/log_capture.hpp"
#include "test_support.hpp"

// POSIX leaves the declaration of this variable to the program. It points to `NAME=value` strings,
// and a null pointer ends the list.
extern char** environ;

namespace kestro::auth::auth_env_credentials_test {
namespace {

// The environment with every credential variable removed and `vars` set.
class CredentialEnv {
 public:
  // The walk over the environment in `with_cleared` is finished before `env_` is constructed, so
  // the list is not changed while it is being read.
  explicit CredentialEnv(const std::map<std::string, std::optional<std::string>>& vars) : env_(with_cleared(vars)) {}

 private:
  // Taken by value, as the map is extended with an empty optional, meaning removal, for each
  // credential variable the case does not set. Without this, variables of the developer's own
  // shell would change the results.
  static std::map<std::string, std::optional<std::string>> with_cleared(
      std::map<std::string, std::optional<std::string>> vars) {
    for (char** e = environ; *e != nullptr; ++e) {
      std::string_view text(*e);
      // An entry without `=` gives `npos`, and the whole text is then the name. The name is copied
      // because the map must not depend on the environment's storage.
      std::string name(text.substr(0, text.find('=')));
      // The prefix has no closing underscore, so the bare `KESTRO_CRED` and look-alikes such as
      // `KESTRO_CREDENTIALS` are cleared too. Names given by the case keep their value.
      if (name.starts_with("KESTRO_CRED") && !vars.contains(name)) vars.emplace(name, std::nullopt);
    }
    return vars;
  }
  ScopedEnv env_;
};

std::string describe(const CredentialVariableClass& c) {
  if (std::holds_alternative<CredentialVariableClass::NotCredential>(c.value)) return "none";
  if (std::holds_alternative<CredentialVariableClass::Unlabelled>(c.value)) return "unlabelled";
  const auto& l = std::get<CredentialVariableClass::Labelled>(c.value);
  // Indexed by the number of the enumerator, so the order here must follow the order in which the
  // kinds are declared.
  static constexpr const char* kKinds[] = {"glob", "user", "pass", "token"};
  return l.label + " " + kKinds[static_cast<int>(l.kind)];
}

// One suffix at most is taken off, from the end, and what remains must be a label:
// `KESTRO_CRED_A_BASIC_USER_BASIC_USER` is the user of label `A_BASIC_USER`, while
// `KESTRO_CRED__BASIC_PASS` leaves an empty label and counts as unlabelled.
TEST(CredEnv, Classify) {
  const std::pair<const char*, const char*> cases[] = {
      {"KESTRO_CRED", "unlabelled"},
      {"KESTRO_CRED_", "unlabelled"},
      {"KESTRO_CRED_BASIC_USER", "unlabelled"},
      {"KESTRO_CRED_BEARER_TOKEN", "unlabelled"},
      {"KESTRO_CRED__BASIC_PASS", "unlabelled"},
      {"KESTRO_CREDENTIALS", "none"},
      {"PATH", "none"},
      {"KESTRO_CRED_X", "X glob"},
      {"KESTRO_CRED_X_BASIC_USER", "X user"},
      {"KESTRO_CRED_X_BASIC_PASS", "X pass"},
      {"KESTRO_CRED_X_BEARER_TOKEN", "X token"},
      {"KESTRO_CRED_A_BASIC_USER_BASIC_USER", "A_BASIC_USER user"},
      {"KESTRO_CRED_idx", "idx glob"},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(describe(classify_credential_variable(name)), expected) << name;
}

std::string no_scheme(const std::string& x) {
  return "KESTRO_CRED_" + x + " has no matching authentication scheme, please specify\nKESTRO_CRED_" + x +
         "_BASIC_USER/KESTRO_CRED_" + x + "_BASIC_PASS or\nKESTRO_CRED_" + x + "_BEARER_TOKEN";
}

// The credentials as "glob: basic user/pass" or "glob: bearer token (label)".
std::vector<std::string> describe(const UrlGlobMap<ConfiguredCredential>& map) {
  std::vector<std::string> out;
  // `patterns` and `values` run in parallel, so one index serves both; a label with two schemes
  // shows up as the same pattern twice.
  for (std::size_t i = 0; i < map.patterns.size(); ++i) {
    const auto& kind = map.values[i].kind;
    if (const auto* basic = std::get_if<ConfiguredCredential::Basic>(&kind))
      out.push_back(map.patterns[i] + ": basic " + basic->user + "/" + basic->password);
    else {
      // `std::get` throws if the credential is neither basic nor bearer, so a new kind cannot slip
      // through under a wrong description.
      const auto& bearer = std::get<ConfiguredCredential::Bearer>(kind);
      out.push_back(map.patterns[i] + ": bearer " + bearer.token + " (" + bearer.label + ")");
    }
  }
  return out;
}

TEST(CredEnv, ValidationAndCredentials) {
  struct Case {
    const char* what;
    std::map<std::string, std::optional<std::string>> vars;
    std::vector<std::string> expected;  // credentials, or the one error text
    bool fails = false;
    // Left empty, it requires that no message came from `kestro::cred_env`. Rows that fail do not
    // compare it.
    std::vector<std::string> warnings = {};
  };
  const std::string url_msg = "please specify URL pattern KESTRO_CRED_X for credential";
  // Two rows depend on byte order, which decides the error reported first. `B` (0x42) sorts before
  // `_` (0x5F), so `KESTRO_CRED_BEARER_TOKEN` is named rather than `KESTRO_CRED__BASIC_PASS`; `I`
  // (0x49) sorts before `i` (0x69), so label `IDX` fails although `idx` is complete.
  const Case cases[] = {
      {"nothing set", {}, {}},
      {"a glob alone", {{"KESTRO_CRED_X", "https://a/**"}}, {no_scheme("X")}, true},
      {"a token alone", {{"KESTRO_CRED_X_BEARER_TOKEN", "t"}}, {url_msg}, true},
      {"half a basic pair, a token does not make up for it",
       {{"KESTRO_CRED_X", "g"}, {"KESTRO_CRED_X_BASIC_PASS", "p"}, {"KESTRO_CRED_X_BEARER_TOKEN", "t"}},
       {"please specify both (or neither) of KESTRO_CRED_X_BASIC_USER and KESTRO_CRED_X_BASIC_PASS"},
       true},
      {"both schemes: basic first, then bearer, with a warning",
       {{"KESTRO_CRED_X", "https://a/**"}, {"KESTRO_CRED_X_BASIC_USER", "u"}, {"KESTRO_CRED_X_BASIC_PASS", "p"},
        {"KESTRO_CRED_X_BEARER_TOKEN", "t"}},
       {"https://a/**: basic u/p", "https://a/**: bearer t (X)"},
       false,
       {"KESTRO_CRED_X has multiple authentication schemes!"}},
      {"the unlabelled name that sorts first is named",
       {{"KESTRO_CRED__BASIC_PASS", "p"}, {"KESTRO_CRED_BEARER_TOKEN", "t"}, {"KESTRO_CRED_Y", "g"},
        {"KESTRO_CRED_Y_BEARER_TOKEN", "t"}},
       {"KESTRO_CRED_BEARER_TOKEN has no label; env credentials need one, as in KESTRO_CRED_MYINDEX\nwith "
        "KESTRO_CRED_MYINDEX_BASIC_USER/KESTRO_CRED_MYINDEX_BASIC_PASS or\nKESTRO_CRED_MYINDEX_BEARER_TOKEN"},
       true},
      {"labels are case-sensitive, the first in byte order fails",
       {{"KESTRO_CRED_IDX_BEARER_TOKEN", "t"}, {"KESTRO_CRED_idx", "g"}, {"KESTRO_CRED_idx_BEARER_TOKEN", "t"}},
       {"please specify URL pattern KESTRO_CRED_IDX for credential"},
       true},
      {"an empty token counts", {{"KESTRO_CRED_X", "g"}, {"KESTRO_CRED_X_BEARER_TOKEN", ""}}, {"g: bearer  (X)"}},
      {"a pattern that does not compile", {{"KESTRO_CRED_X", "https://a/[x"}, {"KESTRO_CRED_X_BEARER_TOKEN", "t"}},
       {"error parsing glob 'https://a/[x': unclosed character class; missing ']'"},
       true},
      {"KESTRO_CREDENTIALS is not a credential", {{"KESTRO_CREDENTIALS", "x"}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CredentialEnv env(c.vars);
    // Must be in place before the variables are read, as the warning about several schemes is
    // logged during that call.
    log::ScopedCapture capture;
    auto creds = credentials_from_env();
    if (c.fails) {
      ASSERT_FALSE(creds);
      EXPECT_EQ(creds.error().message(), c.expected.at(0));
      continue;
    }
    ASSERT_TRUE(creds) << creds.error().message();
    EXPECT_EQ(describe(*creds), c.expected);
    EXPECT_EQ(testing::messages_of(capture, {"kestro::cred_env"}), c.warnings);
  }
}

TEST(CredEnv, PolicyStoreSourceOnlyWhenAsked) {
  CredentialEnv env({{"KESTRO_CRED_X", "https://a/**"}, {"KESTRO_CRED_X_BEARER_TOKEN", "t"},
                     {"KESTRO_TEST_CREDENTIAL_STORE", std::nullopt}});
  auto without = build_auth_policy(false);
  ASSERT_TRUE(without);
  EXPECT_FALSE(without->has_stored_source());
  EXPECT_EQ(without->configured().patterns.size(), 1u);
  {
    // A store that cannot be opened: a warning, and no stored source.
    ScopedEnv refuse({{"KESTRO_TEST_CREDENTIAL_STORE", std::string()}});
    log::ScopedCapture capture;
    auto refused = build_auth_policy(true);
    ASSERT_TRUE(refused);
    EXPECT_FALSE(refused->has_stored_source());
    // The wider filter lets both lines through and fixes their order: the variables are read
    // first, then the store is tried.
    EXPECT_EQ(testing::leveled_messages_of(capture, {"kestro"}),
              (std::vector<std::string>{"debug: auth: env vars specify bearer token for URL glob `https://a/**`",
                                        "warn: credential store unavailable: the OS keyring denied access (it may be "
                                        "locked);\ncontinuing with `KESTRO_CRED_*` credentials only"}));
  }
  // The refusal ended with the block above, so the same call now gets its stored source.
  auto with = build_auth_policy(true);
  ASSERT_TRUE(with);
  EXPECT_TRUE(with->has_stored_source());
  // A bad variable fails the policy whatever the store.
  CredentialEnv bad({{"KESTRO_CRED_Y", std::string("g")}});
  // Building `bad` also removed the `KESTRO_CRED_X` variables set by `env`, leaving
  // `KESTRO_CRED_Y` as a pattern with no scheme, which is an error.
  EXPECT_FALSE(build_auth_policy(true));
}

// The host is put in upper case, other characters than letters and digits become `_`, and the port
// is added unless it is the scheme's default. The `_0` rows protect the round trip with the
// classification: `KESTRO_CRED_BASIC_USER` would read as unlabelled, and
// `KESTRO_CRED_X_BEARER_TOKEN` as the token of label `X`.
TEST(EnvCredentialLabel, HostPortAndFallbacks) {
  const std::pair<std::string, std::string> cases[] = {
      {"https://pkg-idx.example.org:8443/index/", "PKG_IDX_EXAMPLE_ORG_8443"},
      {"https://pkg.example.org:443/index/", "PKG_EXAMPLE_ORG"},
      {"http://Host.Example:80/", "HOST_EXAMPLE"},
      {"http://127.0.0.1:8080/i/", "127_0_0_1_8080"},
      {"https://xn--bcher-kva.example/", "XN__BCHER_KVA_EXAMPLE"},
      {"not a url", "INDEX"},
      {"file:///srv/index/", "INDEX"},
      // A host that would read back as a suffixed variable gets "_0".
      {"https://basic.user/", "BASIC_USER_0"},
      {"https://x.bearer.token/", "X_BEARER_TOKEN_0"},
  };
  for (const auto& [url, label] : cases) EXPECT_EQ(env_credential_label(url), label) << url;
}

}  // namespace
}  // namespace kestro::auth::auth_env_credentials_test
