#include "kestro/commands/env/uninstall.hpp"

#include <sys/stat.h>

#include "kestro/env/maintenance.hpp"
#include "kestro/utils/log.hpp"
#include "kestro/utils/log_targets.hpp"

namespace kestro::commands {

namespace {

// Under the root target, as the command line has always said it.
void warn_no_environment() { log::warn(log::targets::kCli, "no environment to uninstall from"); }

}  // namespace

std::expected<void, EnvUninstallError> command_env_uninstall(EnvUninstallRequest request) {
  struct ::stat st {};
  if (::lstat(request.env_dir.c_str(), &st) != 0) {
    warn_no_environment();
    return {};
  }
  auto held = hold_environment_at(request.env_dir, request.environment);
  if (!held) return std::unexpected(EnvUninstallError::Hold{std::move(held.error())});
  if (!request.environment) {
    warn_no_environment();
    return {};
  }
  auto removed = env::do_env_uninstall(request.iri, request.version, *request.environment);
  if (!removed) return std::unexpected(EnvUninstallError::Remove{std::move(removed.error())});
  return {};
}

}  // namespace kestro::commands

// The error sums of uninstall.hpp, compiled here once.
template class kestro::ErrorSum<kestro::commands::EnvUninstallError, kestro::commands::EnvUninstallVariants>;
