// `kestro publish`: find the archive, check it, choose the credential and
// upload it to the index's publish endpoint.
#pragma once

#include "kestro/cli/namespace.hpp"

#include <optional>
#include <string>

#include "kestro/auth/policy.hpp"
#include "kestro/cli/command_result.hpp"
#include "kestro/cli/context.hpp"
#include "kestro/cli/value_parsers.hpp"
#include "kestro/http/client.hpp"
#include "kestro/index/index_location.hpp"

namespace kestro::cli {

CommandResult command_publish(const std::optional<std::string>& path, const index::IndexLocation& index,
                              TrustedPublishingMode trusted_publishing, const CommandContext& context,
                              const auth::AuthPolicy& policy, http::Client& client);

}  // namespace kestro::cli
