/*
 * Answers each publish request with an error result; no argument is read and nothing is sent.
 */
#include "kestro/cli/publish_command.hpp"

namespace kestro::cli {

CommandResult command_publish(const std::optional<std::string>&, const index::IndexLocation&, TrustedPublishingMode,
                              const CommandContext&, const auth::AuthPolicy&, http::Client&) {
  return std::unexpected(make_error<MessageError>("`publish` is not built yet"));
}

}  // namespace kestro::cli
