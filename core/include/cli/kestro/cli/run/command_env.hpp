// What commands get from the start-up context beyond it: the project
// overrides of the configuration as ready-made projects.
#pragma once

#include "kestro/cli/namespace.hpp"

#include <expected>
#include <filesystem>

#include "kestro/auth/policy.hpp"
#include "kestro/commands/lock/lock_setup.hpp"
#include "kestro/http/client.hpp"
#include "kestro/model/config.hpp"
#include "kestro/solve/chains.hpp"

namespace kestro::cli {

// The configured project overrides: for each entry and each of its
// identifiers, one new project per source (paths joined to `root`), then
// the identifier checked as an IRI; a later entry naming the same
// identifier replaces the earlier one. Nothing is read or fetched.
std::expected<solve::OverrideMap, commands::LockRunError> collect_config_overrides(const model::Config& config,
                                                                  const std::filesystem::path& root,
                                                                  const http::Client& client,
                                                                  const auth::AuthPolicy& policy);

}  // namespace kestro::cli
