// `auth status`: every credential index requests can use, stored logins
// first, then the `KESTRO_CRED_*` variables; never a secret.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "auth_shared.hpp"
#include "kestro/cli/commands/auth.hpp"
#include "kestro/commands/accounts/account_index.hpp"
#include "kestro/commands/accounts/status.hpp"
#include "kestro/commands/run.hpp"
#include "kestro/utils/calendar.hpp"
#include "kestro/utils/styles.hpp"
#include "kestro/utils/text.hpp"

namespace kestro::cli {

using commands::Run;

namespace {

using account::composed_status_line;
using account::print_line;
using account::status_line;
using account::styled;

std::string default_mark(bool is_default) { return is_default ? "  " + styled(11, "(default index)") : std::string(); }

// Thirteen blanks, the dimmed label, a blank, the value (composed already:
// what came from outside escaped).
std::string detail_line(std::string_view label, std::string_view value) {
  return fmt::format("             {} {}", styled(11, label), value);
}

void print_stored_row(int out, const auth::StoredLoginStatus& row) {
  const credentials::CredentialRecord& record = row.record;
  std::string validation;
  if (record.validated.empty()) {
    validation = styled(6, "not validated");
  } else {
    std::vector<std::string_view> names;
    for (const auto& surface : record.validated) names.push_back(surface.text());
    validation = styled(11, fmt::format("validated ({})", fmt::join(names, ", ")));
  }
  print_line(out, composed_status_line("Stored", styled(3, record.key) + "  " + validation +
                                                      default_mark(row.covers_default_index)));
  print_line(out, detail_line("covers:", escape_controls(fmt::format("{}", fmt::join(record.globs, ", ")))));
  if (record.subject)
    print_line(out, detail_line("subject:", escape_controls(fmt::format("{} {}", record.subject->type.text(),
                                                                        record.subject->name))));
  if (record.token_prefix) print_line(out, detail_line("token prefix:", escape_controls(*record.token_prefix)));
  if (record.expires_at)
    print_line(out, detail_line("expires:", format_utc_timestamp(record.expires_at->seconds, record.expires_at->nanos) +
                                                format_expiry(row.expired, row.days_left)));
  if (!row.shadowed_by.empty()) {
    std::vector<std::string> names;
    for (const std::string& label : row.shadowed_by) names.push_back(commands::credential_variable(label));
    print_line(out, fmt::format("             {} {}", styled(6, "shadowed by:"), fmt::join(names, ", ")));
  }
}

}  // namespace

CommandResult handle_auth_status(const Run& run, const AuthCommand::Status&, AuthStreams streams) {
  const model::Config& config = run.config;
  std::optional<std::string> default_index;
  if (auto index = commands::account_index(std::nullopt, config); !index) {
    print_line(streams.out, styled(7, "note:") +
                                " more than one default index is configured; no entry\nis marked as the default index");
  } else if (index->parsed) {
    default_index = std::move(index->parsed->canonical);
  }

  auto outcome = commands::command_auth_status({std::move(default_index)});
  if (!outcome) return command_error(std::move(outcome.error()));
  const auth::AuthStatusReport& report = outcome->report;
  const std::optional<std::string>& unavailable = outcome->keyring_unavailable;
  if (unavailable)
    print_line(streams.out, styled(7, "note:") + fmt::format(" no OS keyring backend is available ({}); showing\n"
                                                             "`KESTRO_CRED_*` environment credentials only",
                                                             *unavailable));
  for (std::size_t i = 0; i < report.stored.size(); ++i) {
    if (i > 0) print_line(streams.out, "");
    print_stored_row(streams.out, report.stored[i]);
  }
  for (const auth::EnvCredentialStatus& row : report.environment)
    print_line(streams.out, composed_status_line("Env", styled(3, commands::credential_variable(row.label)) + "  " +
                                                            escape_controls(row.url_glob) +
                                                            default_mark(row.covers_default_index)));
  if (report.stored.empty() && report.environment.empty())
    print_line(streams.out, "No credentials configured (no stored credentials, no `KESTRO_CRED_*` variables).");
  return {};
}

}  // namespace kestro::cli
