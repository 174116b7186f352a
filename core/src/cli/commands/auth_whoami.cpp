// `auth whoami` of the command line: the index chosen, the question asked
// by the commands' entry and its outcome printed.
#include <fmt/format.h>

#include "auth_shared.hpp"
#include "kestro/cli/commands/auth.hpp"
#include "kestro/commands/accounts/account_index.hpp"
#include "kestro/commands/accounts/whoami.hpp"
#include "kestro/commands/run.hpp"
#include "kestro/utils/calendar.hpp"
#include "kestro/utils/styles.hpp"

namespace kestro::cli {

using commands::Run;

namespace {

using account::composed_status_line;
using account::print_line;
using account::status_line;

void print_identity(int out, const auth::WhoamiBody& body) {
  print_line(out, status_line("Subject", fmt::format("{} {}", body.subject.type.text(), body.subject.name)));
  if (body.token.name) print_line(out, status_line("Token name", *body.token.name));
  if (body.token.prefix) print_line(out, status_line("Token prefix", *body.token.prefix));
  if (const auto& expires = body.token.expires_at) {
    const time::Timestamp now = time::Timestamp::now();
    print_line(out, composed_status_line("Expires", format_utc_timestamp(expires->seconds, expires->nanos) +
                                                        format_expiry(*expires < now,
                                                                      time::whole_days_until(now, *expires))));
  }
}

}  // namespace

CommandResult handle_auth_whoami(const Run& run, const AuthCommand::Whoami& options, AuthStreams streams) {
  auto index = commands::parsed_account_index(options.index_url, run.config);
  if (!index) return command_error(std::move(index.error()));
  print_line(streams.out, status_line("Checking", fmt::format("identity on index `{}`", index->canonical)));

  auto asked = commands::command_whoami({run.client, *index});
  if (!asked) return command_error(std::move(asked.error()));
  const auth::WhoamiCredential& chosen = asked->credential;
  print_line(streams.out, status_line("Using", chosen.source == auth::WhoamiCredential::Source::Stored
                                                   ? fmt::format("stored credential for `{}`", chosen.name)
                                                   : fmt::format("credential from `KESTRO_CRED_{}`", chosen.name)));
  if (!asked->identity) return command_error(std::move(asked->identity.error()));
  if (*asked->identity)
    print_identity(streams.out, **asked->identity);
  else
    print_line(streams.out, "The credential was accepted, but the identity response\ncould not be parsed.");
  return {};
}

}  // namespace kestro::cli
