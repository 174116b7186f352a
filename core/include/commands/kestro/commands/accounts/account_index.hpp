// The index an account command acts on: the one named, else the default
// index.
#pragma once

#include "kestro/commands/namespace.hpp"

#include <expected>
#include <optional>
#include <string>

#include "kestro/auth/index_argument.hpp"
#include "kestro/commands/accounts/account_error.hpp"
#include "kestro/model/config.hpp"

namespace kestro::commands {

// The default index of an account command that names none: the non-empty
// pieces of `KESTRO_DEFAULT_INDEX` split at ",", else the URLs of the
// configuration's entries marked default, in order; repeats dropped; none
// gives the built-in index, several an error naming them.
std::expected<std::string, AccountError> default_index_url(const model::Config& config);

// The index named by `argument`, else the default index: its text, and the
// index when the text parses.
struct AccountIndex {
  std::string text;
  std::expected<auth::AuthIndexArgument, auth::AuthCommandError> parsed;

  // The canonical URL when the text parsed, else the text.
  const std::string& shown() const { return parsed ? parsed->canonical : text; }
};
std::expected<AccountIndex, AccountError> account_index(const std::optional<std::string>& argument,
                                                        const model::Config& config);

// The same, where an index that does not parse is the failure.
std::expected<auth::AuthIndexArgument, AccountError> parsed_account_index(const std::optional<std::string>& argument,
                                                                          const model::Config& config);

}  // namespace kestro::commands
