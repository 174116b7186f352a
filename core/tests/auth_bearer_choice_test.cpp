// Choosing the bearer token of the identity query and of a publish upload,
// the expiry check before an upload, and the account status view.
#include "kestro/auth/bearer_choice.hpp"
#include "kestro/commands/publish/credential.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "error_text_cases.hpp"
#include "kestro/utils/log.hpp"
#include "kestro/utils/rfc3339.hpp"
#include "test_support.hpp"

namespace kestro::auth::auth_bearer_choice_test {

using credentials::CredentialRecord;

namespace {

using commands::PublishBearerConflict;
using commands::PublishCredential;
using commands::PublishCredentialSource;
using commands::PublishError;

// The secret becomes the token, while the key and expiry go into the source, where the stored kind
// carries what the expiry check needs. `std::nullopt` stands for a login with no recorded expiry.
PublishCredential stored_credential(std::optional<time::Timestamp> expiry, std::string key, std::string secret) {
  return {std::move(secret), {PublishCredentialSource::Stored{std::move(key), expiry}}};
}

// (pattern, label, token); an empty label makes a basic pair.
struct EnvPair {
  const char* pattern;
  // Must point to a string, even for a basic pair: `configured` reads its first character to pick
  // the kind, so "" is valid and a null pointer is not.
  const char* label;
  // The bearer token, or the second value of a basic pair, whose first is fixed as "u".
  const char* token;
};

// Pairs are pushed in the order given, which matters to the rows that expect the first of several
// equal tokens. A map that can't be built throws, since a helper returning a value can't use the
// ASSERT macros; a mistyped pattern then fails the test with the builder's own message.
UrlGlobMap<ConfiguredCredential> configured(const std::vector<EnvPair>& pairs) {
  UrlGlobMapBuilder<ConfiguredCredential> b;
  for (const EnvPair& p : pairs) {
    if (*p.label == '\0')
      push_credential(b, p.pattern, {ConfiguredCredential::Basic{"u", p.token}});
    else
      push_credential(b, p.pattern, {ConfiguredCredential::Bearer{p.token, p.label}});
  }
  auto map = build_url_glob_map(std::move(b));
  if (!map) throw std::runtime_error(map.error().message());
  return std::move(*map);
}

// Goes through `configured`, so the hints and a policy built from the same pairs agree on
// patterns, labels and order. The result is dereferenced unchecked, so the pairs must be ones that
// form a map.
BearerHintMap hints(const std::vector<EnvPair>& pairs) { return *bearer_hint_map(configured(pairs)); }

// The parse result is dereferenced unchecked: pass well-formed RFC 3339 literals only.
time::Timestamp at(const char* rfc3339) { return *time::parse_rfc3339(rfc3339); }

// Sets just the fields these tests depend on; others keep the defaults of `CredentialRecord`.
// Without the last argument the record has no expiry.
CredentialRecord record(std::string key, std::vector<std::string> globs, std::string secret,
                        std::optional<time::Timestamp> expires_at = std::nullopt) {
  CredentialRecord r;
  r.key = std::move(key);
  r.globs = std::move(globs);
  r.secret = std::move(secret);
  r.expires_at = expires_at;
  return r;
}

const char* const kUrl = "https://api.h/v1/x";

// Environment pairs and stored records, and what each of the two choices
// makes of them for `kUrl`: "env:<name>:<token>", "stored:<name>:<token>",
// or the error's text with `{}` for the identity query's URL and source.
struct ChoiceCase {
  const char* name;
  // Order counts: with equal tokens under A and B, the expected name is A.
  std::vector<EnvPair> env;
  // Given to the identity query as a list and to the publish choice through the policy's source,
  // so both see the same records.
  std::vector<CredentialRecord> stored;
  std::string whoami;
  std::string publish;
};

// These two hints end the publish errors only; the identity query's ambiguity text closes with its
// own shorter advice for either source.
const char* const kEnvHint = "refine `KESTRO_CRED_<X>` URL patterns so exactly one bearer token matches";
const char* const kStoredHint = "remove or narrow overlapping stored credentials so exactly one bearer token matches";

TEST(BearerChoice, WhoamiAndPublishTable) {
  // Where nothing matches, publish names the variables to set, while the identity query just
  // reports that no credential matches, hence separate expectations in the last row.
  const std::string no_publish =
      "no bearer token credentials configured for publish URL `https://api.h/v1/x`;\nset `KESTRO_CRED_<X>` and "
      "`KESTRO_CRED_<X>_BEARER_TOKEN` with a matching URL pattern";
  // What makes a choice ambiguous is differing tokens, not the number of matches: "same" twice
  // yields `env:A:same`, while "ta" and "tb" yield an error naming both variables. Expiry plays no
  // part here, so the record that ran out in 2000 is still picked; `check_publish_expiry` is
  // tested separately for that.
  const ChoiceCase cases[] = {
      {"one environment bearer wins over a stored login",
       {{"https://api.h/**", "A", "ta"}},
       {record("https://h/", {"https://api.h/**"}, "s1")},
       "env:A:ta",
       "env:A:ta"},
      {"equal environment tokens: the first",
       {{"https://api.h/**", "A", "same"}, {"https://api.h/v1/*", "B", "same"}},
       {},
       "env:A:same",
       "env:A:same"},
      {"different environment tokens: ambiguous, stored logins not asked",
       {{"https://api.h/**", "A", "ta"}, {"https://api.h/v1/*", "B", "tb"}, {"https://api.*/**", "A", "tc"}},
       {record("https://h/", {"https://api.h/**"}, "s1")},
       "multiple credentials from `KESTRO_CRED_*` environment variables match `https://api.h/v1/x`:\n"
       "KESTRO_CRED_A, KESTRO_CRED_B;\nrefine the patterns so exactly one matches",
       std::string("multiple bearer token credentials from `KESTRO_CRED_*` environment variables configured for "
                   "publish URL `https://api.h/v1/x`:\nKESTRO_CRED_A, KESTRO_CRED_B;\n") +
           kEnvHint},
      {"a basic environment pair does not count",
       {{"https://api.h/**", "", "pw"}},
       {record("https://h/", {"https://api.h/**"}, "s1")},
       "stored:https://h/:s1",
       "stored:https://h/:s1"},
      {"one record through three globs",
       {},
       {record("https://h/", {"https://api.h/**", "https://api.h/v1/*", "https://*.h/**"}, "s1")},
       "stored:https://h/:s1",
       "stored:https://h/:s1"},
      {"an expired record is still chosen",
       {},
       {record("https://h/", {"https://api.h/**"}, "s1", at("2000-01-01T00:00:00Z"))},
       "stored:https://h/:s1",
       "stored:https://h/:s1"},
      {"two records with different secrets",
       {},
       {record("https://h/", {"https://api.h/**"}, "s1"), record("https://h2/", {"https://api.h/**"}, "s2"),
        record("https://h/", {"https://api.h/v1/*"}, "s3")},
       "multiple credentials from stored credentials match `https://api.h/v1/x`:\n`https://h/`, `https://h2/`;\n"
       "refine the patterns so exactly one matches",
       std::string("multiple bearer token credentials from stored credentials configured for publish URL "
                   "`https://api.h/v1/x`:\n`https://h/`, `https://h2/`;\n") +
           kStoredHint},
      {"two records with the same secret: the first",
       {},
       {record("https://h/", {"https://api.h/**"}, "s1"), record("https://h2/", {"https://api.h/**"}, "s1")},
       "stored:https://h/:s1",
       "stored:https://h/:s1"},
      {"nothing matches",
       {{"https://other/**", "A", "ta"}},
       {record("https://h/", {"https://h/**"}, "s1")},
       "no credential matches `https://api.h/v1/x`",
       no_publish},
  };
  for (const ChoiceCase& c : cases) {
    const BearerHintMap env = hints(c.env);
    // The last argument is the index. It doesn't appear in the expected message, so the error's
    // field is checked on its own below.
    auto whoami = select_whoami_credential(env, c.stored, kUrl, "https://h/");
    // Success and failure are folded into one string, so a single comparison covers the source,
    // the name and the token, or the whole error text.
    std::string got = whoami ? fmt::format("{}:{}:{}",
                                           whoami->source == WhoamiCredential::Source::Environment ? "env" : "stored",
                                           whoami->name, whoami->token)
                             : whoami.error().message();
    EXPECT_EQ(got, c.whoami) << c.name;
    if (!whoami && whoami.error().holds<AuthCommandError::NoWhoamiCredential>()) {
      EXPECT_EQ(whoami.error().get_if<AuthCommandError::NoWhoamiCredential>()->index, "https://h/") << c.name;
    }

    // The lambda captures its own copy of this vector, so the policy's source stays valid without
    // referring to the table or to this local.
    std::vector<CredentialRecord> stored = c.stored;
    // Built from the same pairs as `env`: the publish choice takes both the hints and the policy,
    // and the row would mean little if they disagreed.
    AuthPolicy policy(configured(c.env), [stored] { return compile_stored_credentials(stored_logins_of(stored)); });
    auto publish = commands::publish_bearer_credential(env, policy, kUrl);
    if (publish) {
      // The source is a variant, so at most one of these two pointers is non-null.
      const auto* e = std::get_if<PublishCredentialSource::Environment>(&publish->source.kind);
      const auto* s = std::get_if<PublishCredentialSource::Stored>(&publish->source.kind);
      // Needed before the formatting below, which dereferences `s` whenever `e` is null. A failure
      // here ends the whole test, so later rows don't run.
      ASSERT_TRUE(e || s) << c.name;
      got = e ? fmt::format("env:{}:{}", e->name, publish->token)
              : fmt::format("stored:{}:{}", s->url_pattern, publish->token);
    } else {
      got = publish.error().message();
    }
    EXPECT_EQ(got, c.publish) << c.name;
  }
}

// The policy gets no function for stored credentials, and its one pair is basic, so there is no
// bearer token from either side. The expected outcome is the plain "none configured" error with
// nothing logged.
TEST(BearerChoice, PublishWithoutStoreSourceReadsNothing) {
  // Has to come before the policy and the hints are built, so that records logged while building
  // them are caught as well.
  log::ScopedCapture capture;
  AuthPolicy policy(configured({{"https://api.h/**", "", "pw"}}));
  auto publish = commands::publish_bearer_credential(hints({{"https://api.h/**", "", "pw"}}), policy, kUrl);
  ASSERT_FALSE(publish);
  EXPECT_TRUE(publish.error().holds<PublishError::NoPublishBearer>());
  EXPECT_TRUE(capture.records().empty());
}

// An expired login is tolerated for one hour, the limit included: with expiry 05:06:07, a clock at
// 06:06:07 still uploads and one nanosecond later stops. Environment credentials carry no expiry,
// so even a clock in 2099 lets them through.
TEST(BearerChoice, PublishExpiryCheck) {
  const time::Timestamp expiry = at("2026-03-04T05:06:07Z");
  // The text quotes the expiry and not the current time, so one string serves both the row a
  // nanosecond over the limit and the row a day past.
  const std::string stopped =
      "the stored credential for `https://h/` expired at 2026-03-04 05:06:07 UTC, so publish stopped\nbefore "
      "uploading (a matching `KESTRO_CRED_*` environment credential would take\nprecedence instead)";
  struct Case {
    const char* name;
    PublishCredential credential;
    time::Timestamp now;
    std::string result;  // empty: uploads
  } cases[] = {
      {"an hour past, exactly: uploads", stored_credential(expiry, "https://h/", "s"),
       at("2026-03-04T06:06:07Z"), ""},
      {"an hour and a nanosecond past: stops", stored_credential(expiry, "https://h/", "s"),
       at("2026-03-04T06:06:07.000000001Z"), stopped},
      {"a day past: stops", stored_credential(expiry, "https://h/", "s"), at("2026-03-05T05:06:07Z"),
       stopped},
      {"not yet expired: uploads", stored_credential(expiry, "https://h/", "s"),
       at("2026-03-01T00:00:00Z"), ""},
      {"stored without expiry: uploads", stored_credential(std::nullopt, "https://h/", "s"),
       at("2099-01-01T00:00:00Z"), ""},
      {"environment: uploads", {"t", {PublishCredentialSource::Environment{"A"}}}, at("2099-01-01T00:00:00Z"), ""},
  };
  for (const Case& c : cases) {
    auto checked = commands::check_publish_expiry(c.credential, c.now);
    // Success is mapped to an empty string to match the table, where "" means the upload goes
    // ahead.
    EXPECT_EQ(checked ? std::string() : checked.error().message(), c.result) << c.name;
  }
}

// The basic pair in the middle is dropped and the rest close up: C moves from position 2 to 1.
// Patterns and values must stay parallel, since a value belongs to the pattern at its index.
TEST(BearerChoice, BearerHintMapKeepsOnlyBearerPairsInOrder) {
  auto map = hints({{"https://a/**", "A", "ta"}, {"https://b/**", "", "pw"}, {"https://c/**", "C", "tc"}});
  EXPECT_EQ(map.patterns, (std::vector<std::string>{"https://a/**", "https://c/**"}));
  // An assertion rather than an expectation, because the next line indexes the second value.
  ASSERT_EQ(map.values.size(), 2u);
  EXPECT_EQ(map.values[1].label, "C");
}

// One row per stored record: expiry fields, coverage and shadowing, all
// against one clock and one environment.
TEST(AuthStatus, StoredRowsTable) {
  // A fixed clock keeps the day counts exact; each expiry in the table is chosen relative to this
  // noon.
  const time::Timestamp now = at("2026-06-10T12:00:00Z");
  const std::vector<EnvCredentialGlob> env = {
      {"A", "https://idx.example/**"}, {"BAD", "https://[x"}, {"B", "https://*.example/**"}};
  struct Case {
    const char* name;
    CredentialRecord record;
    // `std::nullopt` means no default index, and then no record covers it, not even one with the
    // glob `**`.
    std::optional<std::string> default_index;
    bool has_expiry;
    // Whole days, cut toward zero: 36 hours ahead gives 1, three days ago gives -3. Both 23 hours
    // ahead and 2 hours ago give 0, so `expired` is what tells those apart. Compared only when
    // `has_expiry` is set; the 0 in other rows is filler.
    std::int64_t days_left;
    bool expired;
    bool covers;
    std::vector<std::string> shadowed_by;
  } cases[] = {
      {"36 hours ahead", record("https://idx.example/", {"https://idx.example/**"}, "s", at("2026-06-12T00:00:00Z")),
       "https://idx.example/", true, 1, false, true, {"A", "B"}},
      {"23 hours ahead", record("https://o/", {"https://o/**"}, "s", at("2026-06-11T11:00:00Z")), "https://idx.example/",
       true, 0, false, false, {}},
      {"2 hours ago", record("https://o/", {"https://o/**"}, "s", at("2026-06-10T10:00:00Z")), "https://idx.example/",
       true, 0, true, false, {}},
      {"3 days ago", record("https://o/", {"https://o/**"}, "s", at("2026-06-07T12:00:00Z")), "https://idx.example/",
       true, -3, true, false, {}},
      {"a day less half a second ahead rounds toward zero",
       record("https://o/", {}, "s", at("2026-06-11T11:59:59.5Z")), std::nullopt, true, 0, false, false, {}},
      {"no expiry", record("https://o/", {}, "s"), std::nullopt, false, 0, false, false, {}},
      {"no default index: a key equal to it covers nothing", record("https://idx.example/", {"**"}, "s"),
       std::nullopt, false, 0, false, false, {"A", "B"}},
      {"key equal to the default index covers without a matching glob",
       record("https://idx.example/", {"https://else/**"}, "s"), "https://idx.example/", false, 0, false, true,
       {"A", "B"}},
      {"a glob matching the scope covers", record("k", {"https://[", "https://idx.example/**"}, "s"),
       "https://IDX.example/?ref=x", false, 0, false, true, {}},
      {"a default index that is no location removes the scope", record("k", {"**"}, "s"), "not a url", false, 0,
       false, false, {}},
      {"a template default index is scoped to its directory", record("k", {"https://t.example/files/**"}, "s"),
       "https://t.example/files/{path}/raw", false, 0, false, true, {}},
  };
  for (const Case& c : cases) {
    std::vector<CredentialRecord> stored{c.record};
    AuthStatusReport report = build_auth_status(stored, env, now, c.default_index);
    // Guards the access to the first row below.
    ASSERT_EQ(report.stored.size(), 1u) << c.name;
    const StoredLoginStatus& row = report.stored[0];
    EXPECT_EQ(row.record, c.record) << c.name;
    EXPECT_EQ(row.has_expiry, c.has_expiry) << c.name;
    if (c.has_expiry) {
      EXPECT_EQ(row.days_left, c.days_left) << c.name;
    }
    EXPECT_EQ(row.expired, c.expired) << c.name;
    EXPECT_EQ(row.covers_default_index, c.covers) << c.name;
    EXPECT_EQ(row.shadowed_by, c.shadowed_by) << c.name;
  }
}

// Each environment glob keeps its row and position, the malformed BAD included; it simply covers
// nothing. Without a default index, no row covers.
TEST(AuthStatus, EnvironmentRows) {
  const std::vector<EnvCredentialGlob> env = {
      {"A", "https://idx.example/**"}, {"BAD", "https://[x"}, {"C", "https://other/**"}};
  struct Case {
    std::optional<std::string> default_index;
    // One flag per entry of `env`, in the same order; the loop below reads exactly three.
    std::vector<bool> covers;
  } cases[] = {
      {"https://idx.example/", {true, false, false}},
      {std::nullopt, {false, false, false}},
  };
  for (const Case& c : cases) {
    // No stored records are passed, and a default timestamp will do because nothing checked here
    // depends on the clock.
    AuthStatusReport report = build_auth_status({}, env, time::Timestamp{}, c.default_index);
    ASSERT_EQ(report.environment.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(report.environment[i].label, env[i].first);
      EXPECT_EQ(report.environment[i].url_glob, env[i].second);
      EXPECT_EQ(report.environment[i].covers_default_index, c.covers[i]) << i;
    }
  }
}

// The debug form, unlike `message()`, shows the error's structure: type name, field names, quoted
// strings and the nested conflict. The raw string literal spares escaping those quotes.
TEST(PublishErrorText, Debug) {
  using E = PublishError;
  E ambiguous(E::AmbiguousPublishBearer{"u", PublishBearerConflict{PublishBearerConflict::Stored{{"k1", "k2"}}}});
  EXPECT_EQ(ambiguous.debug(), R"(AmbiguousPublishBearer { upload_url: "u", conflict: Stored { keys: ["k1", "k2"] } })");
}

}  // namespace
}  // namespace kestro::auth::auth_bearer_choice_test
