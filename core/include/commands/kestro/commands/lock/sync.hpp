// Bringing an environment directory in line with a lock: every locked
// project is either provided by the tooling, already installed with the
// recorded checksum, or installed from the sources the lock lists; then
// whatever the lock no longer holds is pruned. Installs and removals write
// `env.toml` themselves, so after a failure the file shows the work done.
#pragma once

#include "kestro/commands/namespace.hpp"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "kestro/auth/policy.hpp"
#include "kestro/commands/command_locks.hpp"
#include "kestro/commands/lock/lock.hpp"
#include "kestro/env/install_error.hpp"
#include "kestro/env/install.hpp"
#include "kestro/env/local_directory.hpp"
#include "kestro/env/workspace.hpp"
#include "kestro/http/client.hpp"
#include "kestro/lock/lock.hpp"
#include "kestro/lock/lock_read.hpp"
#include "kestro/remote/remote_git.hpp"
#include "kestro/solve/chains.hpp"
#include "kestro/utils/file_lock.hpp"
#include "kestro/utils/error.hpp"
#include "kestro/utils/error_sum.hpp"
#include "kestro/utils/fs_error.hpp"
#include "kestro/utils/interrupt.hpp"
#include "kestro/utils/text.hpp"

namespace kestro::commands {

struct SyncRecord {
  std::string iri;
  std::string version;
  bool operator==(const SyncRecord&) const = default;
};

// What one sync did, in the order it did it; kept after a failure.
struct SyncOutcome {
  std::vector<SyncRecord> installed;  // first identifier, lock version
  std::vector<SyncRecord> pruned;     // the environment's IRI, removed version
  std::vector<SyncRecord> kept;       // already installed, or editable
  bool operator==(const SyncOutcome&) const = default;
};

// "src:{hex}" or "kpar:{hex}".
std::string checksum_text(const project::EnvProjectChecksum& checksum);

// Why a sync stopped. No variant reports a cause: the environment's own
// read and write errors are held but not shown. A failure met on one
// project, locked or installed, names that project and where its files
// are as its one cause line (`about`).
struct SyncInstallVariants {
  struct BadChecksum { std::string id; project::EnvProjectChecksum expected; project::EnvProjectChecksum actual; };
  struct MissingSource { std::vector<std::string> identifiers; };
  struct MissingIriSrcPath { std::string location; };
  struct MissingIriRemoteSrc { std::string location; };
  struct MissingIriLocalKparPath { std::string location; };
  struct MissingIriRemoteKparPath { std::string location; };
  struct MissingIriIndexKparUrl { std::string location; };
  struct MissingIriRemoteGitUrl { std::string location; };
  struct MissingRemoteSrcStorage { std::string iri; };
  struct MissingRemoteKparStorage { std::string iri; };
  struct MissingIndexKparStorage { std::string iri; };
  struct GitDownload { std::string url; remote::RemoteGitError err; };
  struct InvalidRemoteSource { std::string url; std::string parser_message; };
  struct InstallFail { std::string id; std::string cause; };
  struct InvalidProvidedVersion { std::string iri; std::string version; std::vector<std::string> provided_versions; };
  struct ProjectRead { std::string text; };
  // A local directory the lock names (`kind` = "editable" or "src_path",
  // `path` as the lock writes it) is not there at `resolved`, the path read
  // from `base`: no directory, or for `editable` no project directory.
  struct MissingLocalSource {
    std::string iri;
    std::string kind;
    std::string path;
    std::filesystem::path resolved;
    std::filesystem::path base;
  };
  struct EnvRead { env::LocalDirectoryEnvReadError err; };
  struct EnvWrite { env::LocalDirectoryEnvWriteError err; };
  // The host asked the work to stop; every project is installed or not.
  struct Interrupted {};
  using Sum = std::variant<BadChecksum, MissingSource, MissingIriSrcPath, MissingIriRemoteSrc, MissingIriLocalKparPath,
                           MissingIriRemoteKparPath, MissingIriIndexKparUrl, MissingIriRemoteGitUrl,
                           MissingRemoteSrcStorage, MissingRemoteKparStorage, MissingIndexKparStorage, GitDownload,
                           InvalidRemoteSource, InstallFail, InvalidProvidedVersion, ProjectRead, MissingLocalSource,
                           EnvRead, EnvWrite, Interrupted>;
};
class SyncInstallError : public ErrorSum<SyncInstallError, SyncInstallVariants> {
 public:
  using ErrorSum::ErrorSum;
  static std::string text_of(const BadChecksum& v);
  static std::string text_of(const MissingSource& v);
  static std::string text_of(const MissingIriSrcPath& v);
  static std::string text_of(const MissingIriRemoteSrc& v);
  static std::string text_of(const MissingIriLocalKparPath& v);
  static std::string text_of(const MissingIriRemoteKparPath& v);
  static std::string text_of(const MissingIriIndexKparUrl& v);
  static std::string text_of(const MissingIriRemoteGitUrl& v);
  static std::string text_of(const MissingRemoteSrcStorage& v);
  static std::string text_of(const MissingRemoteKparStorage& v);
  static std::string text_of(const MissingIndexKparStorage& v);
  static std::string text_of(const GitDownload& v);
  static std::string text_of(const InvalidRemoteSource& v);
  static std::string text_of(const InstallFail& v);
  static std::string text_of(const InvalidProvidedVersion& v);
  static std::string text_of(const ProjectRead& v);
  static std::string text_of(const MissingLocalSource& v);
  static std::string text_of(const EnvRead&) { return "environment read error"; }
  static std::string text_of(const EnvWrite&) { return "environment write error"; }
  static std::string text_of(const Interrupted&) { return std::string(kInterruptedText); }

  // The same error with `subject` (which project, which path) as its
  // cause, and `cause`, when given, as the subject's own.
  SyncInstallError about(std::string subject, ErrorPtr cause = nullptr) &&;
  const Error* cause() const override { return subject_ ? &*subject_ : nullptr; }

 private:
  std::optional<MessageError> subject_;
};

// The command-level sync: the sync itself, or the final `env.toml` write.
struct SyncEnvironmentVariants {
  struct Sync { SyncInstallError err; };
  struct WriteMetadata { FsIoError err; };
  using Sum = std::variant<Sync, WriteMetadata>;
};
class SyncEnvironmentError : public ErrorSum<SyncEnvironmentError, SyncEnvironmentVariants> {
 public:
  using ErrorSum::ErrorSum;
  template <typename V>
  static std::string text_of(const V& v) { return v.err.message(); }
  static const Error* cause_of(const Sync& v) { return v.err.cause(); }
};

// Installs one locked project: its checksum must equal the recorded one
// (BadChecksum; ProjectRead when it cannot be computed, which for a
// downloaded archive is also where a digest that differs from the lock's
// shows), then it is installed with overwriting and several versions
// allowed (InstallFail with the failure and its causes). `staged`: the
// copy made ahead, as put_project takes it.
template <typename P>
std::expected<void, SyncInstallError> install_locked_project(std::string_view iri, std::string_view version,
                                                      const std::optional<project::EnvProjectChecksum>& recorded,
                                                      const P& project, env::LocalDirectoryEnv& env,
                                                      env::StagedTree<typename P::error_type>* staged = nullptr) {
  if (recorded) {
    auto actual = project.checksum_hex();
    if (!actual) return std::unexpected(SyncInstallError::ProjectRead{render_error_chain(actual.error())});
    if (*actual != *recorded)
      return std::unexpected(SyncInstallError::BadChecksum{std::string(iri), *recorded, std::move(*actual)});
  }
  auto installed = env::install_project(iri, version, project, recorded, env, true, true, staged);
  if (!installed) return std::unexpected(SyncInstallError::InstallFail{std::string(iri), render_error_chain(installed.error())});
  return {};
}

// What a sync works with besides the lock and the environment.
struct SyncSettings {
  // Where `src_path` and `kpar_path` sources are taken from: the workspace
  // root in a workspace, else the project root.
  std::filesystem::path base_dir;
  // Needed by the sources read over HTTP only.
  const http::Client* client = nullptr;
  auth::AuthPolicy policy;
  // Projects the tooling provides, by IRI.
  const solve::InMemoryMap* provided = nullptr;
  bool no_prune = false;
  // The workspace the sync runs in, if any: a `src_path` naming one of its
  // members is that member, used where it lies like an editable project,
  // never copied.
  const env::LoadedWorkspace* workspace = nullptr;
};

// The sync proper. Fills `outcome` as it goes; nothing is rolled back.
// Before anything is installed, the local directories the sync would use
// must be there from `settings.base_dir` (a directory for each `src_path`
// source up to a project's first `editable` one, a project directory for
// an `editable` first source but the own project's "."), else
// MissingLocalSource for the first that is not, and nothing is changed.
std::expected<void, SyncInstallError> install_projects(const std::vector<lock::Project>& projects, env::LocalDirectoryEnv& env,
                                       const SyncSettings& settings, SyncOutcome& outcome);

// Drops every entry not installed under `lib` and appends one editable
// entry per lock project whose first source is `editable` or a `src_path`
// naming a member of `workspace`, in lock order; the lock's own project
// (editable ".") gets `own_path`. An entry is a workspace entry when its
// path names a member (same_member_path). Changes the metadata in memory
// only.
void retain_env_projects(env::LocalDirectoryEnv& env, const lock::Lock& lock,
                         const std::optional<env::LoadedWorkspace>& workspace, const std::string& own_path);

// install_projects, then on success the editable entries rebuilt from the lock of
// the project at `project_dir` and `env.toml` written.
std::expected<void, SyncEnvironmentError> sync_environment(const lock::Lock& lock, env::LocalDirectoryEnv& env,
                                                   const SyncSettings& settings,
                                                   const std::optional<env::LoadedWorkspace>& workspace,
                                                   const std::filesystem::path& project_dir, SyncOutcome& outcome);

// The environment a command installs into, in the directory `hold` holds:
// `found` when there is one (the environment read there once held);
// otherwise a new environment started in the hold's directory. Either writes
// through the hold's tree, never through the directory opened again by its
// path. An `env.toml` already there is refused ("refusing to overwrite
// `{}`").
std::expected<env::LocalDirectoryEnv, env::EnvCreateError> get_or_create_env(
    std::optional<env::LocalDirectoryEnv> found, const EnvironmentHold& hold);

// What the sync command does when the project has no lock file.
enum class MissingLockFile {
  Lock,  // lock the project first (the lock request, written)
  Fail,  // fail with NoLockFile
};

// What the sync command is asked. The lock request names the project, the
// run (its place: a new environment goes to the directory the place was
// found from outside a workspace and a project) and the projects provided;
// its `project_dir` is where `kestro-lock.toml` is read from.
struct SyncRequest {
  LockRequest lock;
  // The lock's text in place of the lock file.
  std::optional<std::string> lock_text;
  MissingLockFile missing_lock = MissingLockFile::Lock;
  bool no_prune = false;
};

// The sync request of `run` for the project in `project_dir`, which
// `src_path` and `kpar_path` sources are taken against outside a
// workspace: the lock request is current_lock_request of that project, a
// new environment goes to the workspace root, else the project, else the
// directory the run's place was found from.
SyncRequest project_sync_request(Run run, std::filesystem::path project_dir, bool no_prune);

// Why the sync command failed: reading the lock file (NoLockFile is every
// read failure when the request fails on a missing lock file), its text, the
// lock made in its place, creating the environment, or the sync with what it
// had done; also taking the project's or the environment's lock, and
// reading the environment again once held.
struct SyncCommandVariants {
  struct ReadLockFile { std::filesystem::path path; FsIoError err; };
  struct NoLockFile { std::filesystem::path path; FsIoError err; };
  struct ParseLockFile { std::optional<std::filesystem::path> path; lock::LockfileError err; };
  struct Lock { LockRunError err; };
  struct Environment { env::EnvCreateError err; };
  struct Sync { SyncEnvironmentError err; SyncOutcome partial; };
  struct Hold { FsIoError err; };
  struct Reopen { env::EnvMetadataLoadError err; };
  // No lock file and no project to make one from: the directory searched.
  struct NoProject { std::filesystem::path dir; };
  using Sum = std::variant<ReadLockFile, NoLockFile, ParseLockFile, Lock, Environment, Sync, Hold, Reopen, NoProject>;
};
class SyncCommandError : public ErrorSum<SyncCommandError, SyncCommandVariants> {
 public:
  using ErrorSum::ErrorSum;
  // "failed to read lockfile `{path}`: {the read failure}"
  static std::string text_of(const ReadLockFile& v);
  // "no lockfile at `{path}`; run `lock` first ({the read failure and causes})"
  static std::string text_of(const NoLockFile& v);
  // "invalid lockfile `{path}`:\n{the parse failure and causes}", or
  // "invalid lockfile: {…}" for a text handed in.
  static std::string text_of(const ParseLockFile& v);
  // The directory is not inside a project, and what to do about it.
  static std::string text_of(const NoProject& v);
  template <typename V>
  static std::string text_of(const V& v) { return v.err.message(); }
  static const Error* cause_of(const Lock& v) { return v.err.cause(); }
  static const Error* cause_of(const Environment& v) { return v.err.cause(); }
  static const Error* cause_of(const Sync& v) { return v.err.cause(); }
  static const Error* cause_of(const Reopen& v) { return v.err.cause(); }
};

// What a sync did and the environment's entries once written.
struct SyncCommandOutcome {
  SyncOutcome outcome;
  std::vector<env::EnvProject> entries;
};

// The sync command: the lock from the request's text, else read from
// `kestro-lock.toml` in the project directory (or, when there is none and
// the request says so, made and written by the lock command); then the
// context's environment, or a new one, brought in line with it by
// sync_environment over the request's provided projects, `src_path` and
// `kpar_path` sources taken against the workspace root in a workspace, else
// the project directory. The project (unless the lock's text is given) and
// then the environment are held for it, the environment read again once
// held.
std::expected<SyncCommandOutcome, SyncCommandError> command_sync(SyncRequest request);

// The second half of command_sync, for a command that holds the
// lock already (made, pruned or solved in memory) and the environment
// (`hold`, from hold_environment of the request's place): the request's
// context environment, or a new one in the held directory, brought in line
// with `lock` through the hold's tree. The request's lock text and
// missing-lock choice are not looked at.
std::expected<SyncCommandOutcome, SyncCommandError> sync_locked_project(const lock::Lock& lock, SyncRequest request,
                                                                        const EnvironmentHold& hold);

// The failure of hold_environment as the sync command reports it (Hold or
// Reopen).
SyncCommandError sync_hold_error(const EnvironmentHoldError& error);

}  // namespace kestro::commands

// Compiled once, in sync.cpp.
extern template class kestro::ErrorSum<kestro::commands::SyncCommandError, kestro::commands::SyncCommandVariants>;
extern template class kestro::ErrorSum<kestro::commands::SyncEnvironmentError, kestro::commands::SyncEnvironmentVariants>;
extern template class kestro::ErrorSum<kestro::commands::SyncInstallError, kestro::commands::SyncInstallVariants>;
