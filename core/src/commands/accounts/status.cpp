#include "kestro/commands/accounts/status.hpp"

#include <utility>
#include <vector>

#include "kestro/auth/env_credentials.hpp"
#include "kestro/credentials/credential_store.hpp"

namespace kestro::commands {

using credentials::CredentialStoreError;
using credentials::open_credential_store;

std::expected<AuthStatusOutcome, AccountError> command_auth_status(const AuthStatusRequest& request) {
  using StoreError = CredentialStoreError;
  auto vars = auth::parse_env_credentials();
  if (!vars) return std::unexpected(AccountError::Environment{std::move(vars.error())});
  // The map is ordered by label, so the rows come sorted by variable name.
  std::vector<auth::EnvCredentialGlob> environment;
  for (auto& [label, pattern] : vars->url_globs) environment.emplace_back(label, std::move(pattern));

  AuthStatusOutcome outcome;
  const time::Timestamp now = time::Timestamp::now();
  if (auto store = open_credential_store(); !store) {
    outcome.report = auth::build_auth_status({}, environment, now, request.default_index);
    outcome.keyring_unavailable = store.error().message();
  } else if (auto records = read_credential_store(*store)) {
    outcome.report = auth::build_auth_status(*records, environment, now, request.default_index);
  } else if (const auto* absent = records.error().get_if<StoreError::BackendAbsent>()) {
    // Listed as they are: with no store to compare against, nothing is
    // marked as the default index's.
    outcome.keyring_unavailable = absent->source.message();
    for (auto& [label, pattern] : environment) outcome.report.environment.push_back({label, pattern, false});
  } else {
    return std::unexpected(AccountError::from_store(std::move(records.error())));
  }
  return outcome;
}

}  // namespace kestro::commands
