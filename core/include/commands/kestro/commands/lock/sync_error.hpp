// Why a sync stopped and what it had done by then: the install of the
// locked projects, the environment's write, and the sync command around
// them. Apart from the sync machinery, as the commands that sync after
// their own work (add, remove, install) hold these errors in theirs.
#pragma once

#include "kestro/commands/namespace.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "kestro/commands/lock/lock_run_error.hpp"
#include "kestro/env/env_error.hpp"
#include "kestro/env/install_error.hpp"
#include "kestro/lock/lock_error.hpp"
#include "kestro/project/env_checksum.hpp"
#include "kestro/remote/remote_git_error.hpp"
#include "kestro/utils/error.hpp"
#include "kestro/utils/error_sum.hpp"
#include "kestro/utils/fs_error.hpp"
#include "kestro/utils/interrupt.hpp"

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
  // `cause` the install's failure with its causes, `hints` theirs.
  // The install failure and the read failure below are the project kind's
  // own errors, of as many types as there are kinds of source: shared.
  struct InstallFail { std::string id; ErrorPtr err; };
  struct InvalidProvidedVersion { std::string iri; std::string version; std::vector<std::string> provided_versions; };
  struct ProjectRead { ErrorPtr err; };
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
  // A local directory the lock names holds another project than the one
  // locked (`locked` and `found` describe each: name and publisher), or for
  // a copied source (`changed`) the locked project with other content (each
  // described by its checksum).
  struct OtherLocalProject {
    std::string iri;
    std::string kind;
    std::string path;
    std::filesystem::path resolved;
    std::string locked;
    std::string found;
    bool changed = false;
  };
  struct EnvRead { env::LocalDirectoryEnvReadError err; };
  struct EnvWrite { env::LocalDirectoryEnvWriteError err; };
  // The host asked the work to stop; every project is installed or not.
  struct Interrupted {};
  using Sum = std::variant<BadChecksum, MissingSource, MissingIriSrcPath, MissingIriRemoteSrc, MissingIriLocalKparPath,
                           MissingIriRemoteKparPath, MissingIriIndexKparUrl, MissingIriRemoteGitUrl,
                           MissingRemoteSrcStorage, MissingRemoteKparStorage, MissingIndexKparStorage, GitDownload,
                           InvalidRemoteSource, InstallFail, InvalidProvidedVersion, ProjectRead, MissingLocalSource,
                           OtherLocalProject, EnvRead, EnvWrite, Interrupted>;
};
class SyncInstallError : public ErrorSum<SyncInstallError, SyncInstallVariants> {
 public:
  using ErrorSum::ErrorSum;
  static std::string text_of(const BadChecksum& v);
  static HintedText text_of(const MissingSource& v);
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
  static ChainInText text_of(const InstallFail& v);
  static std::string text_of(const InvalidProvidedVersion& v);
  static ChainInText text_of(const ProjectRead&) { return {"project read error: "}; }
  static HintedText text_of(const MissingLocalSource& v);
  static HintedText text_of(const OtherLocalProject& v);
  static std::string text_of(const EnvRead&) { return "environment read error"; }
  static const Error* text_cause_of(const EnvRead& v) { return &v.err; }
  static std::string text_of(const EnvWrite&) { return "environment write error"; }
  static const Error* text_cause_of(const EnvWrite& v) { return &v.err; }
  static std::string text_of(const Interrupted&) { return std::string(kInterruptedText); }
  static const Error* text_cause_of(const GitDownload& v) { return &v.err; }
  static const Error* text_cause_of(const InstallFail& v) { return v.err.get(); }
  static const Error* text_cause_of(const ProjectRead& v) { return v.err.get(); }

  // The same error with `subject` (which project, which path) as its
  // cause, and `cause`, when given, as the subject's own.
  SyncInstallError about(std::string subject, ErrorPtr cause = nullptr) &&;
  // With a subject, the subject is the one cause listed, in place of the
  // error a variant wraps: that error is then off the chain, so its hints
  // and its chain's are this error's.
  const Error* cause() const override { return subject_ ? &*subject_ : ErrorSum::cause(); }
  CauseShown cause_shown() const override { return subject_ ? CauseShown::Listed : ErrorSum::cause_shown(); }
  std::vector<std::string> hints() const override;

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
  static ShownAs text_of(const V& v) { return {v.err}; }
};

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
  using Sum = std::variant<ReadLockFile, NoLockFile, ParseLockFile, Lock, Environment, Sync, Hold, Reopen>;
};
class SyncCommandError : public ErrorSum<SyncCommandError, SyncCommandVariants> {
 public:
  using ErrorSum::ErrorSum;
  // "failed to read lockfile `{path}`: {the read failure}"
  static std::string text_of(const ReadLockFile& v);
  // "no lockfile at `{path}`; run `lock` first ({the read failure and causes})"
  static ChainInText text_of(const NoLockFile& v);
  // "invalid lockfile `{path}`:\n{the parse failure and causes}", or
  // "invalid lockfile: {…}" for a text handed in.
  static ChainInText text_of(const ParseLockFile& v);
  static const Error* text_cause_of(const ReadLockFile& v) { return &v.err; }
  static const Error* text_cause_of(const NoLockFile& v) { return &v.err; }
  static const Error* text_cause_of(const ParseLockFile& v) { return &v.err; }
  static ShownAs text_of(const Lock& v) { return {v.err}; }
  static ShownAs text_of(const Environment& v) { return {v.err}; }
  static ShownAs text_of(const Sync& v) { return {v.err}; }
  static ShownAs text_of(const Hold& v) { return {v.err}; }
  static ShownAs text_of(const Reopen& v) { return {v.err}; }
};

}  // namespace kestro::commands

// Compiled once, in sync.cpp.
extern template class kestro::ErrorSum<kestro::commands::SyncCommandError, kestro::commands::SyncCommandVariants>;
extern template class kestro::ErrorSum<kestro::commands::SyncEnvironmentError, kestro::commands::SyncEnvironmentVariants>;
extern template class kestro::ErrorSum<kestro::commands::SyncInstallError, kestro::commands::SyncInstallVariants>;
