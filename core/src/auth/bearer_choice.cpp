#include "kestro/auth/bearer_choice.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "kestro/auth/scope.hpp"
#include "kestro/index/index_location.hpp"
#include "kestro/utils/styles.hpp"
#include "kestro/utils/text.hpp"

namespace kestro::auth {

using credentials::CredentialRecord;
using index::parse_index_location;

namespace {

const std::string& hint_token(const BearerHint& h) { return h.token; }
std::string hint_variable(const BearerHint& h) { return credential_variable(h.label); }
const std::string& stored_secret(const StoredCredential& c) { return c.secret; }

std::vector<std::string> in_backticks(std::vector<std::string> names) {
  for (std::string& n : names) n = "`" + n + "`";
  return names;
}

}  // namespace

std::expected<BearerHintMap, GlobError> bearer_hint_map(const UrlGlobMap<ConfiguredCredential>& configured) {
  UrlGlobMapBuilder<BearerHint> builder;
  for (std::size_t i = 0; i < configured.values.size(); ++i)
    if (const auto* bearer = std::get_if<ConfiguredCredential::Bearer>(&configured.values[i].kind))
      builder.push(configured.patterns[i], BearerHint{bearer->label, bearer->token});
  return build_url_glob_map(std::move(builder));
}

std::string credential_variable(std::string_view label) { return fmt::format("KESTRO_CRED_{}", label); }

std::expected<WhoamiCredential, AuthCommandError> select_whoami_credential(const BearerHintMap& environment,
                                                                           std::span<const CredentialRecord> stored,
                                                                           std::string_view whoami_url,
                                                                           std::string_view index) {
  using E = AuthCommandError;
  auto env = pick_bearer(environment, whoami_url, hint_token, hint_variable);
  if (env.chosen) return WhoamiCredential{WhoamiCredential::Source::Environment, env.chosen->label, env.chosen->token};
  if (!env.conflict.empty())
    return std::unexpected(E(E::AmbiguousWhoamiCredential{
        std::string(whoami_url), "`KESTRO_CRED_*` environment variables", std::move(env.conflict)}));
  const StoredCredentials compiled = compile_stored_credentials(stored_logins_of(stored));
  auto own = pick_bearer(compiled, whoami_url, stored_secret, [](const StoredCredential& c) { return c.key; });
  if (own.chosen) return WhoamiCredential{WhoamiCredential::Source::Stored, own.chosen->key, own.chosen->secret};
  if (!own.conflict.empty())
    return std::unexpected(E(E::AmbiguousWhoamiCredential{std::string(whoami_url), "stored credentials",
                                                          in_backticks(std::move(own.conflict))}));
  return std::unexpected(E(E::NoWhoamiCredential{std::string(whoami_url), std::string(index)}));
}


AuthStatusReport build_auth_status(std::span<const CredentialRecord> stored,
                                   std::span<const EnvCredentialGlob> environment, time::Timestamp now,
                                   const std::optional<std::string>& default_index) {
  std::optional<std::string> scope;
  if (default_index)
    if (auto location = parse_index_location(*default_index)) scope = credential_scope_url(*location);
  const auto covers = [&](const Glob& glob) { return scope && glob.matches(*scope); };

  AuthStatusReport report;
  std::vector<std::pair<Glob, std::string>> shadowing;
  for (const auto& [label, pattern] : environment) {
    EnvCredentialStatus status{label, pattern, false};
    if (auto glob = Glob::compile(pattern)) {
      status.covers_default_index = covers(*glob);
      shadowing.emplace_back(std::move(*glob), label);
    }
    report.environment.push_back(std::move(status));
  }
  for (const CredentialRecord& record : stored) {
    StoredLoginStatus row;
    row.record = record;
    for (const auto& [glob, label] : shadowing)
      if (glob.matches(record.key)) row.shadowed_by.push_back(label);
    if (record.expires_at) {
      row.has_expiry = true;
      row.expired = *record.expires_at < now;
      row.days_left = time::whole_days_until(now, *record.expires_at);
    }
    if (default_index && *default_index == record.key) {
      row.covers_default_index = true;
    } else {
      for (const std::string& pattern : record.globs) {
        auto glob = Glob::compile(pattern);
        if (glob && covers(*glob)) {
          row.covers_default_index = true;
          break;
        }
      }
    }
    report.stored.push_back(std::move(row));
  }
  return report;
}

}  // namespace kestro::auth
