#include "kestro/cli/auth_commands.hpp"

namespace kestro::cli {

namespace {
CommandResult not_built(const char* what) {
  return std::unexpected(make_error<MessageError>(std::string("`") + what + "` is not built yet"));
}
}  // namespace

CommandResult command_auth_status(const model::Config&) { return not_built("auth status"); }

CommandResult command_auth_login(const std::optional<std::string>&, bool, const model::Config&, http::Client&) {
  return not_built("auth login");
}

CommandResult command_auth_whoami(const std::optional<std::string>&, const model::Config&, http::Client&) {
  return not_built("auth whoami");
}

CommandResult command_auth_logout(const std::optional<std::string>&, const model::Config&) {
  return not_built("auth logout");
}

}  // namespace kestro::cli
