/*
 * Passes the directory on to the environment library and returns its environment or error
 * unchanged.
 */
#include "kestro/commands/env/create.hpp"

#include "kestro/env/maintenance.hpp"

namespace kestro::commands {

std::expected<env::LocalDirectoryEnv, env::EnvCreateError> command_env_create(const std::filesystem::path& dir) {
  return env::do_env_local_dir(dir);
}

}  // namespace kestro::commands
