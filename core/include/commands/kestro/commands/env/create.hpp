// The env command without a subcommand, and Python's making of an
// environment directory: an empty environment at a path.
#pragma once

#include "kestro/commands/namespace.hpp"

#include <expected>
#include <filesystem>

#include "kestro/env/install_error.hpp"
#include "kestro/env/local_directory.hpp"

namespace kestro::commands {

// Creates the environment directory `dir` (that one level) with an empty
// `env.toml`, after the status line "Creating env"; anything already there
// is AlreadyExists naming the path as passed.
std::expected<env::LocalDirectoryEnv, env::EnvCreateError> command_env_create(const std::filesystem::path& dir);

}  // namespace kestro::commands
