// `env install` as the user runs it: one project put into the local
// environment `.kestro` (created when there is none), named by an IRI
// (resolved like a usage) or found at a local path and installed under the
// IRI given; then, unless `no_deps`, its dependencies locked in memory and
// installed by the sync step, without pruning. A standard-library IRI is
// refused with a warning and success unless `include_std`.
#pragma once

#include "kestro/commands/namespace.hpp"

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "kestro/commands/command_error.hpp"
#include "kestro/commands/env/install_path_error.hpp"
#include "kestro/commands/lock/lock_error.hpp"
#include "kestro/commands/lock/lock_run_error.hpp"
#include "kestro/commands/run.hpp"
#include "kestro/commands/usage/version_choice_error.hpp"
#include "kestro/env/env_error.hpp"
#include "kestro/env/install_error.hpp"
#include "kestro/solve/lock_error.hpp"
#include "kestro/utils/error.hpp"
#include "kestro/utils/error_sum.hpp"
#include "kestro/utils/iri.hpp"
#include "kestro/utils/semver.hpp"

namespace kestro::commands {

// Held shared (WrappedTexts): the sync's error, whose header is not needed here.
class SyncCommandError;

struct EnvInstallRequest {
  iri::Iri iri;
  // By IRI: a version requirement, or with `no_deps` the one version to
  // choose. By path: compared with the project's `version` as text.
  std::optional<std::string> version;
  // The source directory or KPAR archive to install, as typed.
  std::optional<std::string> path;
  bool allow_overwrite = false;
  bool allow_multiple = false;
  bool no_deps = false;
  // Outside a project, relative overrides are taken against the directory
  // the run's place was found from.
  Run run;
};

// Why an install failed; each variant shows the held error as it is, with
// its causes.
struct EnvInstallCommandVariants {
  struct Environment { env::EnvCreateError err; };
  struct Path { EnvInstallPathError err; };
  struct Resolver { LockRunError err; };
  struct Requirement { semver::SemverError err; };
  struct Lock { LockProjectsError err; };
  // The version choice reports its resolver's error, its own or a
  // locator's as one shared error.
  struct Choose { VersionChoiceError err; };
  struct Checksum { solve::DependencyProjectError err; };
  struct Install { env::EnvInstallError<solve::DependencyProjectError> err; };
  struct Sync { std::shared_ptr<const SyncCommandError> err; };
  using Sum = std::variant<Environment, Path, Resolver, Requirement, Lock, Choose, Checksum, Install, Sync>;
};
class EnvInstallCommandError : public ErrorSum<EnvInstallCommandError, EnvInstallCommandVariants>,
                               WrappedTexts {
 public:
  using ErrorSum::ErrorSum;
  using WrappedTexts::text_of;
};

// By IRI without `no_deps`: the project and all it depends on solved into a
// lock held in memory and synced. With `no_deps`: one version chosen among
// the candidates (as `clone` chooses) and installed alone. By path:
// command_env_install_path, then, unless `no_deps`, the project's
// dependencies locked with it and synced (the project itself left out of
// that sync). Index locations are checked before a path project is read.
std::expected<void, EnvInstallCommandError> command_env_install(EnvInstallRequest request);

}  // namespace kestro::commands

// Compiled once, in install.cpp.
extern template class kestro::ErrorSum<kestro::commands::EnvInstallCommandError, kestro::commands::EnvInstallCommandVariants>;

// The errors of installing a chosen project, compiled once, in install.cpp.
extern template class kestro::ErrorSum<kestro::env::EnvInstallError<kestro::solve::DependencyProjectError>, kestro::env::EnvInstallVariants<kestro::solve::DependencyProjectError>>;
