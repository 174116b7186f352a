// `clone` as the user runs it: a working copy of a project, named by IRI or
// found at a local path, written into an empty (or new) target directory;
// then, unless `no_deps`, the copy's lock file and a new environment beside
// it.
#pragma once

#include "kestro/commands/namespace.hpp"

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "kestro/commands/command_error.hpp"
#include "kestro/commands/lock/lock_error.hpp"
#include "kestro/commands/lock/lock_run_error.hpp"
#include "kestro/commands/project/init.hpp"
#include "kestro/commands/run.hpp"
#include "kestro/commands/usage/version_choice_error.hpp"
#include "kestro/env/install_error.hpp"
#include "kestro/index/index_location_error.hpp"
#include "kestro/project/project_error.hpp"
#include "kestro/resolve/composite_error.hpp"
#include "kestro/utils/error.hpp"
#include "kestro/utils/error_sum.hpp"
#include "kestro/utils/fs_error.hpp"
#include "kestro/utils/iri.hpp"

namespace kestro::commands {

// Held shared (WrappedTexts): the sync's error, whose header is not needed here.
class SyncCommandError;

struct CloneRequest {
  // The run: its place's directory (the current directory) is what a
  // relative target is taken against; its resolution, configuration, client
  // and policy find and fetch the project. The copy is locked and synced in
  // a place of its own.
  Run run;
  // The project and workspace found around the current directory, for the
  // warning about a target inside them.
  EnclosingRoots around_cwd;
  // As typed; none: the current directory.
  std::optional<std::string> target;
  // What is cloned: a project by IRI (resolved through the indexes), or the
  // source directory or KPAR archive at a path.
  std::variant<iri::Iri, std::string> locator;
  // The version: exactly this one, compared as text for a path.
  std::optional<std::string> version;
  bool no_deps = false;
};

// Why a clone failed. The variants holding another family's error show it
// as it is, with its causes; the others are this family's texts.
struct CloneVariants {
  struct Io { FsIoError err; };
  struct Enclosing { InitCommandError err; };
  struct IndexLocation { index::IndexLocationError err; };
  struct ReadProject { project::LocalSrcError err; };
  struct ReadArchive { project::LocalKparError err; };
  struct CopyProject { env::InstallationError<project::LocalSrcError> err; };
  struct CopyArchive { env::InstallationError<project::LocalKparError> err; };
  struct CopyResolved { env::InstallationError<resolve::CombinedProjectError> err; };
  // The version choice reports its resolver's error, its own or a
  // locator's as one shared error.
  struct Choose { VersionChoiceError err; };
  struct Lock { LockProjectsError err; };
  struct WriteLock { LockRunError err; };
  struct Sync { std::shared_ptr<const SyncCommandError> err; };
  struct TargetNotDirectory { std::string path; };
  struct TargetMetadata { std::string path; std::string reason; };
  struct TargetNotEmpty { std::string path; };
  struct MissingProjectInfo {};
  struct VersionMismatch { std::string given; std::string project; };
  using Sum = std::variant<Io, Enclosing, IndexLocation, ReadProject, ReadArchive, CopyProject, CopyArchive,
                           CopyResolved, Choose, Lock, WriteLock, Sync, TargetNotDirectory, TargetMetadata,
                           TargetNotEmpty, MissingProjectInfo, VersionMismatch>;
};
class CloneError : public ErrorSum<CloneError, CloneVariants>, WrappedTexts {
 public:
  using ErrorSum::ErrorSum;
  using WrappedTexts::text_of;
  static std::string text_of(const TargetNotDirectory& v);
  static std::string text_of(const TargetMetadata& v);
  static std::string text_of(const TargetNotEmpty& v);
  static std::string text_of(const MissingProjectInfo& v);
  static std::string text_of(const VersionMismatch& v);
};

// Three phases. The target must be an empty directory or is created with
// its parents; nothing is removed when that check fails. The copy: a
// failure empties the target again (the directory stays). The
// dependencies: the copy is locked as an editable project under the IRI it
// was cloned by (none for a path), `kestro-lock.toml` written, `.kestro`
// created in the target and synced; a failure there removes nothing.
// Configured project sources are never consulted.
std::expected<void, CloneError> command_clone(CloneRequest request);

}  // namespace kestro::commands

// Compiled once, in clone.cpp.
extern template class kestro::ErrorSum<kestro::commands::CloneError, kestro::commands::CloneVariants>;

// The errors of copying a cloned project, compiled once, in clone.cpp.
extern template class kestro::ErrorSum<kestro::env::InstallationError<kestro::project::LocalSrcError>, kestro::env::InstallationVariants<kestro::project::LocalSrcError>>;
extern template class kestro::ErrorSum<kestro::env::InstallationError<kestro::project::LocalKparError>, kestro::env::InstallationVariants<kestro::project::LocalKparError>>;
extern template class kestro::ErrorSum<kestro::env::InstallationError<kestro::resolve::CombinedProjectError>, kestro::env::InstallationVariants<kestro::resolve::CombinedProjectError>>;
