// Credentials from `KESTRO_CRED_*` environment variables.
#include "kestro/auth/env_credentials.hpp"

#include <algorithm>
#include <array>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "kestro/auth/bearer_choice.hpp"
#include "kestro/auth/stored_credentials.hpp"
#include "kestro/credentials/credential_store.hpp"
#include "kestro/utils/log.hpp"
#include "kestro/utils/log_targets.hpp"
#include "kestro/utils/url.hpp"

extern char** environ;

namespace kestro::auth {

namespace {

constexpr std::string_view kPrefix = "KESTRO_CRED_";

struct Suffix {
  std::string_view text;
  CredentialVariableKind kind;
};
constexpr std::array<Suffix, 3> kSuffixes = {{
    {"_BASIC_USER", CredentialVariableKind::BasicUser},
    {"_BASIC_PASS", CredentialVariableKind::BasicPassword},
    {"_BEARER_TOKEN", CredentialVariableKind::BearerToken},
}};

std::map<std::string, std::string>& map_of(CredentialVariables& vars, CredentialVariableKind kind) {
  switch (kind) {
    case CredentialVariableKind::UrlGlob: return vars.url_globs;
    case CredentialVariableKind::BasicUser: return vars.basic_users;
    case CredentialVariableKind::BasicPassword: return vars.basic_passwords;
    case CredentialVariableKind::BearerToken: break;
  }
  return vars.bearer_tokens;
}

// The first failure of one label, if any.
std::optional<EnvCredentialError> check_label(const CredentialVariables& vars, const std::string& label) {
  if (!vars.url_globs.contains(label)) return EnvCredentialError::NoUrlPattern{label};
  const bool user = vars.basic_users.contains(label);
  const bool pass = vars.basic_passwords.contains(label);
  const bool token = vars.bearer_tokens.contains(label);
  if (user != pass) return EnvCredentialError::HalfBasic{label};
  if (user && token) {
    log::warn(log::targets::kCliCredEnv, "KESTRO_CRED_{} has multiple authentication schemes!", label);
    return std::nullopt;
  }
  if (user || token) return std::nullopt;
  return EnvCredentialError::NoScheme{label};
}

}  // namespace

std::string EnvCredentialError::text_of(const Unlabelled& v) {
  return fmt::format(
      "{} has no label; env credentials need one, as in KESTRO_CRED_MYINDEX\nwith KESTRO_CRED_MYINDEX_BASIC_USER/"
      "KESTRO_CRED_MYINDEX_BASIC_PASS or\nKESTRO_CRED_MYINDEX_BEARER_TOKEN",
      v.name);
}

std::string EnvCredentialError::text_of(const NoUrlPattern& v) {
  return fmt::format("please specify URL pattern KESTRO_CRED_{} for credential", v.label);
}

std::string EnvCredentialError::text_of(const HalfBasic& v) {
  return fmt::format("please specify both (or neither) of KESTRO_CRED_{0}_BASIC_USER and KESTRO_CRED_{0}_BASIC_PASS",
                     v.label);
}

std::string EnvCredentialError::text_of(const NoScheme& v) {
  return fmt::format(
      "KESTRO_CRED_{0} has no matching authentication scheme, please specify\nKESTRO_CRED_{0}_BASIC_USER/"
      "KESTRO_CRED_{0}_BASIC_PASS or\nKESTRO_CRED_{0}_BEARER_TOKEN",
      v.label);
}

CredentialVariableClass classify_credential_variable(std::string_view name) {
  if (name == "KESTRO_CRED" || name == kPrefix) return {CredentialVariableClass::Unlabelled{}};
  if (!name.starts_with(kPrefix)) return {CredentialVariableClass::NotCredential{}};
  const std::string_view rest = name.substr(kPrefix.size());
  for (const Suffix& suffix : kSuffixes) {
    // A bare suffix name ("BASIC_USER") or an empty label has no label.
    if (rest == suffix.text.substr(1)) return {CredentialVariableClass::Unlabelled{}};
    if (!rest.ends_with(suffix.text)) continue;
    const std::string_view label = rest.substr(0, rest.size() - suffix.text.size());
    if (label.empty()) return {CredentialVariableClass::Unlabelled{}};
    return {CredentialVariableClass::Labelled{std::string(label), suffix.kind}};
  }
  return {CredentialVariableClass::Labelled{std::string(rest), CredentialVariableKind::UrlGlob}};
}

CredentialVariables collect_credential_variables() {
  CredentialVariables vars;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const std::size_t eq = text.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view name = text.substr(0, eq);
    auto cls = classify_credential_variable(name);
    if (std::holds_alternative<CredentialVariableClass::Unlabelled>(cls.value)) {
      vars.unlabelled.emplace_back(name);
    } else if (auto* labelled = std::get_if<CredentialVariableClass::Labelled>(&cls.value)) {
      map_of(vars, labelled->kind).insert_or_assign(std::move(labelled->label), std::string(text.substr(eq + 1)));
    }
  }
  std::sort(vars.unlabelled.begin(), vars.unlabelled.end());
  return vars;
}

std::expected<CredentialVariables, EnvCredentialError> parse_env_credentials() {
  CredentialVariables vars = collect_credential_variables();
  if (!vars.unlabelled.empty())
    return std::unexpected(EnvCredentialError::Unlabelled{vars.unlabelled.front()});
  std::set<std::string> labels;
  for (const auto* map : {&vars.url_globs, &vars.basic_users, &vars.basic_passwords, &vars.bearer_tokens})
    for (const auto& [label, value] : *map) labels.insert(label);
  for (const std::string& label : labels)
    if (auto failure = check_label(vars, label)) return std::unexpected(std::move(*failure));
  return vars;
}

std::expected<UrlGlobMap<ConfiguredCredential>, EnvCredentialError> credentials_from_env() {
  auto vars = parse_env_credentials();
  if (!vars) return std::unexpected(std::move(vars.error()));
  UrlGlobMapBuilder<ConfiguredCredential> builder;
  for (const auto& [label, pattern] : vars->url_globs) {
    auto user = vars->basic_users.find(label);
    auto pass = vars->basic_passwords.find(label);
    if (user != vars->basic_users.end() && pass != vars->basic_passwords.end()) {
      log::debug(log::targets::kCli, "auth: env vars specify HTTP basic for URL glob `{}`", pattern);
      push_credential(builder, pattern, {ConfiguredCredential::Basic{user->second, pass->second}});
    }
    if (auto token = vars->bearer_tokens.find(label); token != vars->bearer_tokens.end()) {
      log::debug(log::targets::kCli, "auth: env vars specify bearer token for URL glob `{}`", pattern);
      push_credential(builder, pattern, {ConfiguredCredential::Bearer{token->second, label}});
    }
  }
  auto map = build_url_glob_map(std::move(builder));
  if (!map) return std::unexpected(EnvCredentialError::Glob{std::move(map.error())});
  return std::move(*map);
}

std::expected<AuthPolicy, EnvCredentialError> build_auth_policy(bool use_credential_store) {
  auto configured = credentials_from_env();
  if (!configured) return std::unexpected(std::move(configured.error()));
  if (!use_credential_store) return AuthPolicy(std::move(*configured));
  auto store = credentials::open_credential_store();
  if (!store) {
    log::warn(log::targets::kCli, "credential store unavailable: {};\ncontinuing with `KESTRO_CRED_*` credentials only",
              store.error().message());
    return AuthPolicy(std::move(*configured));
  }
  return AuthPolicy(std::move(*configured),
                    [store = std::move(*store)] { return load_stored_credentials(store); });
}

std::string env_credential_label(std::string_view index_url) {
  std::string label;
  auto url = url::Url::parse(index_url);
  if (url && !url->host().empty()) {
    for (char c : url->host()) {
      if (c >= 'a' && c <= 'z')
        label += static_cast<char>(c - 'a' + 'A');
      else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        label += c;
      else
        label += '_';
    }
  } else {
    label = "INDEX";
  }
  if (url && url->port()) label += fmt::format("_{}", *url->port());
  const auto cls = classify_credential_variable(credential_variable(label));
  const auto* labelled = std::get_if<CredentialVariableClass::Labelled>(&cls.value);
  if (labelled == nullptr || labelled->label != label || labelled->kind != CredentialVariableKind::UrlGlob)
    label += "_0";
  return label;
}

}  // namespace kestro::auth

// The error sums of env_credentials.hpp, compiled here once.
template class kestro::ErrorSum<kestro::auth::EnvCredentialError, kestro::auth::EnvCredentialVariants>;
