// The texts the command line raises itself: every variant beside the exact
// text a user sees; only a failed token read has a cause line.
#include "kestro/cli/commands/cli_error.hpp"

#include <cerrno>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "error_text_cases.hpp"
#include "kestro/commands/kpar/kpar_build_error.hpp"

namespace kestro::cli::cli_error_test {
namespace {

using E = CliError;

// std::visit hands the held alternative to a generic lambda, which moves it into make_error. A row
// can therefore name just the alternative, such as E::NewCommand{}, and still get the ErrorPtr the
// table stores.
ErrorPtr error(CliError::Sum payload) {
  return std::visit([](auto&& p) { return make_error<CliError>(std::move(p)); }, std::move(payload));
}

TEST(CliErrorText, EveryVariant) {
  // The two token rows end in a newline after their cause line, while the stdout row carries the
  // system text on the message line itself. The errno texts come from os_error_text, so the rows
  // hold whatever wording the platform uses.
  const ErrorTextCase cases[] = {
      {"new", error(E::NewCommand{}), "use `init` instead of `new`"},
      {"print-root outside", error(E::NotInsideProject{}), "not inside a project"},
      {"lock outside", error(E::LockOutsideProject{}),
       "not inside a project - neither current nor any of the parent directories contain a SysML v2 or KerML "
       "project"},
      {"no environment", error(E::NoLocalEnvironment{}), "unable to identify local environment"},
      {"stdout", error(E::StdoutWrite{IoError::from_errno(ENOSPC)}),
       "failed printing to stdout: " + os_error_text(ENOSPC)},
      {"path usage", error(E::PathUsageInBuild{commands::KParBuildError::PathUsage{"file:///x"}}),
       "project includes a path usage `file:///x`,\nwhich is unlikely to be available on other computers at the same "
       "path\nto build anyway, pass `--allow-path-usage`"},
      {"token from stdin", error(E::TokenFromStdin{IoError::from_errno(EIO)}),
       "could not read the token from stdin\n  caused by: " + os_error_text(EIO) + "\n"},
      {"token from terminal", error(E::TokenFromTerminal{IoError::from_errno(EIO)}),
       "could not read the token from the terminal\n  caused by: " + os_error_text(EIO) + "\n"},
      {"no terminal", error(E::NoTerminal{}), "no terminal for prompt; pass the token with `--token-stdin`"},
  };
  expect_rendered(cases);
  std::set<std::size_t> covered;
  // The cast to a reference throws std::bad_cast if a row holds another error type. Two rows for
  // one alternative add a single index.
  for (const ErrorTextCase& c : cases) covered.insert(dynamic_cast<const CliError&>(*c.error).index());
  // A new alternative in Sum raises variant_size_v, so this fails until the table gets a row for
  // it.
  EXPECT_EQ(covered.size(), std::variant_size_v<CliError::Sum>) << "a variant without a row";
}

}  // namespace
}  // namespace kestro::cli::cli_error_test
