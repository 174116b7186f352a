// The account commands' own texts, every variant beside the exact text a
// user sees; a store, pattern or environment failure follows as the cause.
#include "kestro/commands/accounts/account_error.hpp"

#include <set>
#include <string>

#include <gtest/gtest.h>

#include "error_text_cases.hpp"

namespace kestro::commands::commands_account_error_test {

using credentials::CredentialRecord;
using credentials::CredentialStoreError;

namespace {

using A = AccountError;

// Takes any alternative by value, so each table row can name just the payload struct and let it
// convert to the variant; the result hides the concrete type behind `ErrorPtr`.
ErrorPtr error(A::Sum payload) {
  // The visit unpacks the variant so that `make_error<A>` receives the alternative itself, not the
  // `Sum` around it. Visiting an rvalue variant binds `p` to an rvalue, so the payload's strings
  // and records are moved on, not copied.
  return std::visit([](auto&& p) { return make_error<A>(std::move(p)); }, std::move(payload));
}

// Each row pairs a name and an error with its whole rendered text, so line breaks count too. Rows
// with a `caused by:` line end in a newline, while those without a cause do not; `Account` and
// `Environment` wrap another error yet expect a single message with no cause line.
TEST(AccountErrorText, EveryVariant) {
  using Store = CredentialStoreError;
  using Auth = auth::AuthCommandError;
  // Texts of lower layers are taken from the errors themselves, so rewording them does not break
  // the rows here, which pin only the account wording around them. The record expires at second 10
  // and the `StoreFull` row passes second 20, which is why that row expects it in the list of
  // expired logins. The glob has an unclosed `[` and must fail to compile before its error can be
  // read.
  const std::string unreadable = Store(Store::Unreadable{}).message();
  CredentialRecord expired;
  expired.key = "https://old/";
  expired.expires_at = time::Timestamp{10, 0};
  auto glob = auth::Glob::compile("https://[x/");
  ASSERT_FALSE(glob);
  const std::string glob_text = glob.error().message();
  const ErrorTextCase cases[] = {
      {"keyring denied", error(A::KeyringDenied{Store::Unreadable{}}),
       "unlock your OS keyring and retry, or provide credentials via\n`KESTRO_CRED_*` environment variables\n"
       "  caused by: " +
           unreadable + "\n"},
      {"store not opened", error(A::StoreNotOpened{Store::Unreadable{}}),
       "could not open the credential store\n  caused by: " + unreadable + "\n"},
      {"store full", error(A::StoreFull{{expired}, time::Timestamp{20, 0}}),
       "the credential store is full (Windows ~2.5 KB limit); remove a login with\n`kestro auth logout <index>` (run "
       "`kestro auth status` to list them) or use\na smaller token\nthese stored credentials have expired and are "
       "safe to remove:\n  kestro auth logout https://old/"},
      {"no keyring to log out", error(A::NoKeyringToLogOut{"no bus"}),
       "no OS keyring backend is available (no bus), so this host has no\nstored credentials; credentials here "
       "come from `KESTRO_CRED_*`\nenvironment variables"},
      {"no keyring to store", error(A::NoKeyringToStore{"https://i/", {"https://i/**"}, "no bus"}),
       "credential not stored: no OS keyring backend on this host"},
      {"empty token", error(A::EmptyToken{}), "empty token; nothing was stored"},
      {"many default indexes", error(A::ManyDefaultIndexes{{"https://a/", "https://b/"}}),
       "more than one default index is configured (https://a/, https://b/); pass an explicit index URL"},
      {"patterns", error(A::Patterns{glob.error()}),
       "could not compile `KESTRO_CRED_*` URL patterns\n  caused by: " + glob_text + "\n"},
      {"account", error(A::Account{Auth::NotHttpIndex{"ftp://x/"}}),
       "`ftp://x/`: not an HTTP(S) index; nothing to authenticate to\n(use an https:// index URL)"},
      {"environment", error(A::Environment{auth::EnvCredentialError::NoUrlPattern{"X"}}),
       "please specify URL pattern KESTRO_CRED_X for credential"},
      {"no whoami credential", error(A::NoWhoamiCredential{Auth::NoWhoamiCredential{"https://i/api/v1/whoami", "https://i/"},
                                                           "https://i/"}),
       "no credential matches `https://i/api/v1/whoami`\nrun `kestro auth login https://i/` to store a credential;\n"
       "in CI, set `KESTRO_CRED_*` environment variables instead"},
      {"rejected, stored", error(A::WhoamiRejected{"https://i/api/v1/whoami", true, "https://i/"}),
       "the index API (`https://i/api/v1/whoami`) rejected the credential (HTTP 401); re-run `kestro auth login "
       "https://i/`"},
      {"rejected, environment", error(A::WhoamiRejected{"https://i/api/v1/whoami", false, "IDX"}),
       "the index API (`https://i/api/v1/whoami`) rejected the credential (HTTP 401); rotate or unset "
       "`KESTRO_CRED_IDX_BEARER_TOKEN`"},
      {"no identity", error(A::NoIdentity{"https://i/api/v1/whoami", "rate limited (HTTP 429)"}),
       "could not get an identity from the index API (`https://i/api/v1/whoami`): rate limited (HTTP 429)"},
  };
  // The set collapses repeated alternatives: the two `WhoamiRejected` rows share one index, so
  // fourteen rows give thirteen. A new alternative in `Sum` raises the variant size and fails the
  // comparison until it gets a row. The cast is to a reference, so an error of another type throws
  // instead of being skipped.
  expect_rendered(cases);
  std::set<std::size_t> covered;
  for (const ErrorTextCase& c : cases) covered.insert(dynamic_cast<const A&>(*c.error).index());
  EXPECT_EQ(covered.size(), std::variant_size_v<A::Sum>) << "a variant without a row";
}

}  // namespace
}  // namespace kestro::commands::commands_account_error_test
