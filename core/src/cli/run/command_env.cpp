/*
 * Passes a configuration, its root, the HTTP client and the auth policy to override_projects, and
 * hands back its override map or its LockRunError unchanged.
 */
#include "kestro/cli/run/command_env.hpp"

#include "kestro/env/maintenance.hpp"

namespace kestro::cli {

using commands::LockRunError;
using commands::override_projects;

std::expected<solve::OverrideMap, LockRunError> collect_config_overrides(const model::Config& config, const fs::path& root,
                                                                  const http::Client& client,
                                                                  const auth::AuthPolicy& policy) {
  return override_projects(config, root, client, policy);
}

}  // namespace kestro::cli
