/*
 * Lists an environment in the form its caller wants: the Python style gets the project entries,
 * any other style gets finished text. The unused half of the listing stays empty.
 */
#include "kestro/commands/env/list.hpp"

#include "kestro/env/maintenance.hpp"

namespace kestro::commands {

std::expected<EnvListing, EnvListError> command_env_list(const EnvListRequest& request) {
  if (!request.env) return std::unexpected(EnvListError::NoEnvironment{});
  if (request.style == EnvListStyle::Python) return EnvListing{{}, request.env->metadata.projects};
  return EnvListing{env::env_list_text(*request.env), {}};
}

}  // namespace kestro::commands

// The error sums of list.hpp, compiled here once.
template class kestro::ErrorSum<kestro::commands::EnvListError, kestro::commands::EnvListVariants>;
