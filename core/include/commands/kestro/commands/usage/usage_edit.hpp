// What the commands that edit a project's usages (`add`, `remove` and the
// experimental pair) share: their follow-up flags, the configuration file
// that records or drops a project's source, the run the lock and sync after
// an edit are made from, and the one error family of the four.
#pragma once

#include "kestro/commands/namespace.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "kestro/commands/command_error.hpp"
#include "kestro/commands/lock/lock_run_error.hpp"
#include "kestro/commands/project/project_paths.hpp"
#include "kestro/commands/run.hpp"
#include "kestro/lock/lock_error.hpp"
#include "kestro/commands/usage/usage_error.hpp"
#include "kestro/index/index_location.hpp"
#include "kestro/model/config_file_error.hpp"
#include "kestro/project/paths.hpp"
#include "kestro/project/project_error.hpp"
#include "kestro/resolve/composite_error.hpp"
#include "kestro/resolve/resolution_error.hpp"
#include "kestro/utils/error_sum.hpp"
#include "kestro/utils/fs_error.hpp"

namespace kestro::commands {

// Held shared (WrappedTexts): the sync's error, whose header is not needed here.
class SyncCommandError;

// `no_lock` stops after the edit of `.project.json`, `no_sync` after the
// lock file, `no_prune` keeps environment entries the lock no longer holds.
struct UsageEditFlags {
  bool no_lock = false;
  bool no_sync = false;
  bool no_prune = false;
};

// The file a project source is written to or removed from: the file named
// with `--config-file` (also under `--no-config`), else, unless
// `--no-config`, `kestro.toml` in the project root; else none.
std::optional<std::filesystem::path> config_edit_target(const std::optional<std::string>& config_file, bool no_config,
                                                        const std::filesystem::path& project_root);

// Which front end asks, and so who holds the project and what follows the
// edit of `.project.json`.
enum class UsageEditStyle {
  // The command line: the command holds the project (edited_project), then
  // the configuration, lock and sync follow as the request and flags say,
  // with a status line per removed usage.
  CommandLine,
  // Python: the caller holds the project already, having waited for it with
  // the interpreter free to run other threads; the edit of `.project.json`
  // is all, no configuration file is touched, no lock or sync follows and
  // the removed usages are returned rather than reported.
  Python,
};

// Where an edit runs and what its lock and sync are made from. The project
// edited is the place's project; a command refuses to run without one.
struct UsageEditRun {
  UsageEditFlags flags;
  Run where;
  UsageEditStyle style = UsageEditStyle::CommandLine;
};

// Why an edit command failed. The variants holding another family's error
// show it as it is, with its causes; the others are this family's texts
// (locating a `--from-url` project, the path of `--from-path`, the lock
// file read after a removal).
struct UsageEditVariants {
  struct Locate { ProjectLocatorError err; };
  struct Io { FsIoError err; };
  struct PathUsage { PathUsageError err; };
  struct Relativize { project::RelativizeError err; };
  struct IndexLocation { index::IndexLocationError err; };
  struct Resolve { resolve::CombinedResolverError err; };
  struct Candidate { resolve::CombinedProjectError err; };
  struct ConfigWrite { model::ConfigWriteError err; };
  struct ReadProject { project::LocalSrcError err; };
  struct ReadArchive { project::LocalKparError err; };
  struct Add { AddError<project::LocalSrcError> err; };
  struct Remove { RemoveError<project::LocalSrcError> err; };
  struct SetConstraint { SetUsageConstraintError err; };
  struct Lock { LockRunError err; };
  struct Sync { std::shared_ptr<const SyncCommandError> err; };
  struct UnsupportedProjectLocator { std::string locator; std::string reason; };
  // `cause`: what the candidates tried said, none when there were none.
  struct ProjectNotFoundAt { std::string locator; std::string reason; ErrorPtr cause = nullptr; };
  struct LocatorNotResolvable { std::string locator; std::string reason; };
  struct NoProjectFound { std::string locator; };
  struct NeitherDirNorFile { std::string path; };
  // The lock file after a removal; `reason` is the failure's whole chain,
  // shown on the one line.
  struct LockfileUnreadable { std::string path; FsIoError err; };
  struct LockfileInvalid { std::string path; lock::LockfileError err; };
  using Sum = std::variant<Locate, Io, PathUsage, Relativize, IndexLocation, Resolve, Candidate, ConfigWrite,
                           ReadProject, ReadArchive, Add, Remove, SetConstraint, Lock, Sync, UnsupportedProjectLocator,
                           ProjectNotFoundAt, LocatorNotResolvable, NoProjectFound, NeitherDirNorFile,
                           LockfileUnreadable, LockfileInvalid>;
};
class UsageEditError : public ErrorSum<UsageEditError, UsageEditVariants>, WrappedTexts {
 public:
  using ErrorSum::ErrorSum;
  using WrappedTexts::text_of;
  static std::string text_of(const UnsupportedProjectLocator& v);
  static std::string text_of(const ProjectNotFoundAt& v);
  static const Error* cause_of(const ProjectNotFoundAt& v) { return v.cause.get(); }
  static std::string text_of(const LocatorNotResolvable& v);
  static std::string text_of(const NoProjectFound& v);
  static std::string text_of(const NeitherDirNorFile& v);
  static ChainInText text_of(const LockfileUnreadable& v);
  static ChainInText text_of(const LockfileInvalid& v);
  static const Error* text_cause_of(const LockfileUnreadable& v) { return &v.err; }
  static const Error* text_cause_of(const LockfileInvalid& v) { return &v.err; }
};

}  // namespace kestro::commands

// Compiled once, in usage_edit.cpp.
extern template class kestro::ErrorSum<kestro::commands::UsageEditError, kestro::commands::UsageEditVariants>;
