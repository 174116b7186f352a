// The texts the command line raises itself: every variant beside the exact
// text a user sees, with no cause line under any of them.
#include "kestro/cli/cli_error.hpp"
#include "kestro/cli/auth_account.hpp"

#include <cerrno>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "error_text_cases.hpp"

namespace kestro::cli {
namespace {

using E = CliError;

ErrorPtr error(CliError::Sum payload) {
  return std::visit([](auto&& p) { return make_error<CliError>(std::move(p)); }, std::move(payload));
}

TEST(CliErrorText, EveryVariant) {
  const ErrorTextCase cases[] = {
      {"new", error(E::NewCommand{}), "use `init` instead of `new`"},
      {"print-root outside", error(E::NotInsideProject{}), "not inside a project"},
      {"lock outside", error(E::LockOutsideProject{}),
       "not inside a project - neither current nor any of the parent directories contain a SysML v2 or KerML "
       "project"},
      {"info outside", error(E::InfoOutsideProject{}),
       "run outside of an active project, did you mean to use `--path` or `--iri`?"},
      {"edit of remote", error(E::EditOfRemote{"clear"}), "`clear` cannot be used with remote projects"},
      {"no environment", error(E::NoLocalEnvironment{}), "unable to identify local environment"},
      {"stdout", error(E::StdoutWrite{IoError::from_errno(ENOSPC)}),
       "failed printing to stdout: " + os_error_text(ENOSPC)},
      {"path usage", error(E::PathUsageInBuild{commands::KParBuildError::PathUsage{"file:///x"}}),
       "project includes a path usage `file:///x`,\nwhich is unlikely to be available on other computers at the same "
       "path\nto build anyway, pass `--allow-path-usage`"},
  };
  expect_rendered(cases);
  std::set<std::size_t> covered;
  for (const ErrorTextCase& c : cases) covered.insert(dynamic_cast<const CliError&>(*c.error).payload().index());
  EXPECT_EQ(covered.size(), std::variant_size_v<CliError::Sum>) << "a variant without a row";
}

// The account commands' own texts; a store or read failure follows as the
// cause.
TEST(CliErrorText, AccountCommands) {
  using A = AuthCliError;
  using Store = credentials::CredentialStoreError;
  auto account = [](A error) -> ErrorPtr { return make_error<A>(std::move(error)); };
  const std::string unreadable = Store(Store::Unreadable{}).message();
  const ErrorTextCase cases[] = {
      {"keyring denied", account(A::KeyringDenied{Store::Unreadable{}}),
       "unlock your OS keyring and retry, or provide credentials via\n`KESTRO_CRED_*` environment variables\n"
       "  caused by: " +
           unreadable + "\n"},
      {"store not opened", account(A::StoreNotOpened{Store::Unreadable{}}),
       "could not open the credential store\n  caused by: " + unreadable + "\n"},
      {"store full", account(A::StoreFull{"the store is full"}), "the store is full"},
      {"no keyring to log out", account(A::NoKeyringToLogOut{"no bus"}),
       "no OS keyring backend is available (no bus), so this host has no\nstored credentials; credentials here "
       "come from `KESTRO_CRED_*`\nenvironment variables"},
      {"no keyring to store", account(A::NoKeyringToStore{}),
       "credential not stored: no OS keyring backend on this host"},
      {"token from stdin", account(A::TokenFromStdin{IoError::from_errno(EIO)}),
       "could not read the token from stdin\n  caused by: " + os_error_text(EIO) + "\n"},
      {"token from terminal", account(A::TokenFromTerminal{IoError::from_errno(EIO)}),
       "could not read the token from the terminal\n  caused by: " + os_error_text(EIO) + "\n"},
      {"no terminal", account(A::NoTerminal{}), "no terminal for prompt; pass the token with `--token-stdin`"},
      {"empty token", account(A::EmptyToken{}), "empty token; nothing was stored"},
      {"many default indexes", account(A::ManyDefaultIndexes{{"https://a/", "https://b/"}}),
       "more than one default index is configured (https://a/, https://b/); pass an explicit index URL"},
  };
  expect_rendered(cases);
}

}  // namespace
}  // namespace kestro::cli
