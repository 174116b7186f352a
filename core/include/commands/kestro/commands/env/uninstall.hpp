// The env uninstall command: one version of an installed project, or every
// version of it, removed from an environment.
#pragma once

#include "kestro/commands/namespace.hpp"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "kestro/commands/command_error.hpp"
#include "kestro/commands/command_locks.hpp"
#include "kestro/env/env_error.hpp"
#include "kestro/env/local_directory.hpp"
#include "kestro/utils/error_sum.hpp"

namespace kestro::commands {

// `environment` is the environment as found before the hold (its path is
// kept), none when none was found.
struct EnvUninstallRequest {
  std::filesystem::path env_dir;
  std::optional<env::LocalDirectoryEnv> environment;
  std::string iri;
  std::optional<std::string> version;
};

// The hold of the environment, or the removal; each shown as it is.
struct EnvUninstallVariants {
  struct Hold { EnvironmentHoldError err; };
  struct Remove { env::LocalDirectoryEnvWriteError err; };
  using Sum = std::variant<Hold, Remove>;
};
class EnvUninstallError : public ErrorSum<EnvUninstallError, EnvUninstallVariants>, WrappedTexts {
 public:
  using ErrorSum::ErrorSum;
  using WrappedTexts::text_of;
};

// Held for the removal and read again once held; the hold makes no
// environment directory where there is none. Where there is no environment
// (no directory, or no `env.toml` in it) nothing is removed and the warning
// "no environment to uninstall from" is logged. Otherwise the status line
// "Uninstalling `{iri}`", then the removal of the version, or of every
// version when none is given.
std::expected<void, EnvUninstallError> command_env_uninstall(EnvUninstallRequest request);

}  // namespace kestro::commands

// Compiled once, in uninstall.cpp.
extern template class kestro::ErrorSum<kestro::commands::EnvUninstallError, kestro::commands::EnvUninstallVariants>;
