// Roads a failure takes to the command line and to Python: each builds the
// wrappers a real failure passes through, around a deepest cause that gives
// one hint, and says the text the whole chain renders as. The C++ tests
// render them as the command line does; the Python tests raise them through
// the bindings (the testing module's `raise_error_road`).
#pragma once

#include <string>
#include <vector>

#include "kestro/commands/lock/lock_run_error.hpp"
#include "kestro/commands/lock/sync_error.hpp"
#include "kestro/commands/usage/usage_edit.hpp"
#include "kestro/project/git_error.hpp"
#include "kestro/remote/remote_git_error.hpp"
#include "kestro/solve/lock_error.hpp"
#include "kestro/solve/solver_error.hpp"
#include "kestro/utils/error.hpp"
#include "kestro/utils/fs_error.hpp"

namespace kestro::test_support {

inline constexpr const char* kRoadHint = "mend the deepest cause, then run the command again";

struct ErrorRoad {
  const char* name;
  ErrorPtr error;
  // The chain as `render_error_chain` gives it.
  std::string rendered;
  // Whether the deepest cause can carry advice at all (a file system's or a
  // TOML reader's error has none of its own).
  bool hinted = true;
};

namespace error_roads_detail {

using commands::SyncCommandError;
using commands::SyncEnvironmentError;
using commands::SyncInstallError;

// The deepest cause: a project's read with its own cause and the hint.
inline ErrorPtr deepest_read() {
  return make_error<MessageError>(with_hint("failed to read `.project.json`", kRoadHint),
                                  make_error<MessageError>("permission denied (os error 13)"));
}
inline project::GitError git_failure(const char* what) {
  return project::GitError::Library{what, {kRoadHint}};
}
// A sync's install failure as the sync command reports it.
inline ErrorPtr through_sync(SyncInstallError failure) {
  return make_error<SyncCommandError>(
      SyncCommandError::Sync{SyncEnvironmentError::Sync{std::move(failure)}, commands::SyncOutcome{}});
}
inline ErrorPtr git_road(remote::RemoteGitError failure) {
  return through_sync(SyncInstallError::GitDownload{"https://u:secret@git.example/p.git", std::move(failure)});
}
// A lock whose one usage no resolver found, the last resolver's failure
// kept as the cause.
inline ErrorPtr resolution_road() {
  using solve::DependencyIdentifier;
  using Retrieval = solve::SolverRetrievalError;
  const model::ResourceUsageG<iri::Iri, semver::VersionReq> usage{*iri::Iri::parse("urn:kestro:a"), std::nullopt};
  const DependencyIdentifier::Target target{"urn:kestro:a", resolve::UsageInContext{usage, std::nullopt}};
  solve::SolverError solver = solve::SolverError::RetrievingDependencies{
      DependencyIdentifier{DependencyIdentifier::Root{{target}}}, 0,
      Retrieval::NotFound{target.usage, "no resolver was able to resolve the project", deepest_read()}};
  return make_error<commands::LockRunError>(commands::LockRunError::Project{
      commands::LockProjectsError::LockError{solve::LockError::Solver{std::move(solver)}}});
}

}  // namespace error_roads_detail

inline std::vector<ErrorRoad> error_roads() {
  using namespace error_roads_detail;
  using remote::RemoteGitError;
  const std::string read_chain = "failed to read `.project.json`\n  caused by: permission denied (os error 13)\n";
  const std::string url = "https://<redacted>@git.example/p.git";
  const FsIoError missing = FsIoError::ReadFile{"/p/kestro-lock.toml", IoError::from_errno(ENOENT)};
  return {
      {"sync's read of a project", through_sync(SyncInstallError::ProjectRead{deepest_read()}),
       "project read error: " + read_chain},
      {"sync's install", through_sync(SyncInstallError::InstallFail{"urn:kestro:a", deepest_read()}),
       "failed to install project `urn:kestro:a`:\n" + read_chain},
      {"clone", git_road(RemoteGitError::Clone{"https://u:secret@git.example/p.git", git_failure("remote hung up")}),
       "failed to download git project from " + url + ": git clone from `" + url + "` failed: remote hung up"},
      {"fetch", git_road(RemoteGitError::Fetch{"https://u:secret@git.example/p.git", git_failure("no such ref")}),
       "failed to download git project from " + url + ": git fetch from `" + url + "` failed: no such ref"},
      {"checkout", git_road(RemoteGitError::Checkout{"/tmp/clone", git_failure("index locked")}),
       "failed to download git project from " + url +
           ": git checkout in temporary directory `/tmp/clone` failed: index locked"},
      {"resolution", resolution_road(),
       "failed to retrieve project(s): project IRI `urn:kestro:a` not found: no resolver was able to resolve the "
       "project\n  caused by: " + read_chain.substr(0, read_chain.find('\n')) + "\n  caused by: permission denied (os error 13)\n"},
      {"lock read", make_error<SyncCommandError>(SyncCommandError::NoLockFile{"/p/kestro-lock.toml", missing}),
       "no lockfile at `/p/kestro-lock.toml`; run `lock` first (" + missing.message() + ")", false},
      {"lock read by an edit",
       make_error<commands::UsageEditError>(commands::UsageEditError::LockfileUnreadable{"/p/kestro-lock.toml", missing}),
       "failed to read lockfile `/p/kestro-lock.toml`: " + missing.message(), false},
  };
}

}  // namespace kestro::test_support
