// `auth logout`: the index named, else the default index; what was removed.
#include <fmt/format.h>

#include "auth_shared.hpp"
#include "kestro/cli/commands/auth.hpp"
#include "kestro/commands/accounts/logout.hpp"
#include "kestro/commands/run.hpp"
#include "kestro/utils/log.hpp"
#include "kestro/utils/styles.hpp"

namespace kestro::cli {

using commands::Run;

CommandResult handle_auth_logout(const Run& run, const AuthCommand::Logout& options, AuthStreams streams) {
  auto index = commands::account_index(options.index_url, run.config);
  if (!index) return command_error(std::move(index.error()));
  account::print_line(streams.out,
                      account::status_line("Logging out", fmt::format("from index `{}`", index->shown())));
  auto removed = commands::command_auth_logout({std::move(*index)});
  if (!removed) return command_error(std::move(removed.error()));
  if (removed->removed)
    log_status(kAuthTarget, "Removed", fmt::format("stored credential for `{}`", removed->key));
  else
    log::warn(kAuthTarget, "{}; run `kestro auth status` to list the stored logins and their exact keys",
              commands::AuthCommandError(commands::AuthCommandError::NoStoredCredential{removed->key}).message());
  return {};
}

}  // namespace kestro::cli
