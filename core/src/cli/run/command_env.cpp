#include "kestro/cli/command_env.hpp"

#include "kestro/env/maintenance.hpp"

namespace kestro::cli {

std::expected<env::LocalDirectoryEnv, env::EnvCreateError> get_or_create_env_for_clone(
    std::optional<env::LocalDirectoryEnv> found, const std::optional<env::LoadedWorkspace>& workspace,
    const std::optional<LocalSrcProject>& project, OwnedTempDir fallback) {
  OwnedTempDir released = std::move(fallback);
  return get_or_create_env(std::move(found), workspace, project, released.path());
}

std::expected<solve::OverrideMap, LockRunError> collect_config_overrides(const model::Config& config, const fs::path& root,
                                                                  const http::Client& client,
                                                                  const auth::AuthPolicy& policy) {
  return override_projects(config, root, client, policy);
}

}  // namespace kestro::cli
