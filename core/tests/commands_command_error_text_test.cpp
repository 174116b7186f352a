// The texts of the errors of `add`, `remove`, `clone`, `env install` and
// `info`:
// each family's own variants beside the exact text a user sees, and a
// wrapped error of another family rendered exactly as that error alone
// (its text, then its causes), as the command line showed it before the
// work moved below it.
#include "kestro/commands/env/clone.hpp"
#include "kestro/commands/env/install.hpp"
#include "kestro/commands/info/info_command.hpp"
#include "kestro/commands/lock/sync.hpp"
#include "kestro/commands/usage/usage_edit.hpp"
#include "kestro/commands/usage/version_choice.hpp"

#include <cerrno>
#include <memory>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "error_text_cases.hpp"

namespace kestro::commands::commands_command_error_text_test {

using project::LocalSrcError;
using project::RelativizeError;

namespace {

// E has to be named at the call because only P can be deduced. The payload first becomes the error
// family's own type and then an ErrorPtr, so a table row holds the whole wrapped error rather than
// the bare variant.
template <typename E, typename P>
ErrorPtr error(P payload) {
  return make_error<E>(E(std::move(payload)));
}

// A lock file that could not be written: a head line and an OS cause.
LockRunError unwritable_lock() {
  // The cause is built from a fixed errno, so no disk access or permission setup is needed. Each
  // call builds an equal value, which lets one call supply the wrapped error and another the
  // expected text.
  return LockRunError::WriteLockFile{FsIoError::WriteFile{"/p/kestro-lock.toml", IoError::from_errno(EACCES)}};
}

// A project record error with a cause line.
LocalSrcError outside_root() {
  return LocalSrcError::ImpossibleRelativePath{RelativizeError::NoCommonPrefix{"/a/x", "/b"}};
}

// Own variants are pinned to literal text, while wrapped ones are compared with the inner error
// rendered alone, so a wrapper that added its own head line would fail here.
TEST(UsageEditErrorText, OwnTextsAndWrappedChains) {
  using E = UsageEditError;
  // Serves two rows: the lock error sits one layer deep in E::Lock and two layers deep in E::Sync,
  // through SyncCommandError, and both must render the same.
  const std::string lock_chain = render_error_chain(unwritable_lock());
  const std::string read_chain = render_error_chain(outside_root());
  // The two lockfile rows join their detail differently: an unreadable file puts the inner message
  // after the colon on the same line, an invalid one starts it on a new line. The unreadable row
  // expects the inner error's message(), not its rendered chain.
  const ErrorTextCase cases[] = {
      {"unsupported locator", error<E>(E::UnsupportedProjectLocator{"https://h/p", "r"}),
       "unsupported project locator https://h/p: r"},
      {"not found at", error<E>(E::ProjectNotFoundAt{"https://h/p", "r"}), "project not found at https://h/p: r"},
      {"locator not resolvable", error<E>(E::LocatorNotResolvable{"https://h/p", "r"}),
       "https://h/p is not resolvable: r"},
      {"no project found", error<E>(E::NoProjectFound{"https://h/p"}), "unable to find project https://h/p"},
      {"neither dir nor file", error<E>(E::NeitherDirNorFile{"/dev/null"}),
       "path `/dev/null` is neither a directory nor a file"},
      {"lockfile unreadable",
       error<E>(E::LockfileUnreadable{"/p/kestro-lock.toml",
                                      FsIoError::ReadFile{"/p/kestro-lock.toml", IoError::from_errno(EACCES)}}),
       "failed to read lockfile `/p/kestro-lock.toml`: " +
           FsIoError(FsIoError::ReadFile{"/p/kestro-lock.toml", IoError::from_errno(EACCES)}).message()},
      {"lockfile invalid", error<E>(E::LockfileInvalid{"/p/kestro-lock.toml", lock::LockfileError::Version{"9"}}),
       "invalid lockfile `/p/kestro-lock.toml`:\nlockfile version `9` is not supported; regenerate it with a lock "
       "operation"},
      {"outside a project", error<E>(E::Locate{ProjectLocatorError::MissingProjectCurrentDir{}}),
       render_error_chain(ProjectLocatorError(ProjectLocatorError::MissingProjectCurrentDir{}))},
      {"lock", error<E>(E::Lock{unwritable_lock()}), lock_chain},
      {"sync", error<E>(E::Sync{std::make_shared<const SyncCommandError>(SyncCommandError::Lock{unwritable_lock()})}), lock_chain},
      {"read with its cause", error<E>(E::ReadProject{outside_root()}), read_chain},
  };
  expect_rendered(cases);
  // Without a cause line in read_chain, the ReadProject row would still pass if the wrapper
  // dropped the causes.
  EXPECT_NE(read_chain.find("caused by"), std::string::npos) << "the wrapped chain has a cause line to keep";
}

// The version mismatch row uses two different versions so that swapped fields would show: the
// first, 1.0.0, is the one given and the second, 2.0.0, is the project's.
TEST(CloneErrorText, OwnTextsAndWrappedChains) {
  using E = CloneError;
  // Kept in a const variable because the same value is used twice, once as the payload of Choose
  // and once to render the expected text.
  const VersionChoiceError chosen(VersionChoiceError::UsageNotFound{"`urn:x`", "gone"});
  const ErrorTextCase cases[] = {
      {"target not dir", error<E>(E::TargetNotDirectory{"/t"}), "target path `/t` is not a directory"},
      {"target metadata", error<E>(E::TargetMetadata{"/t", "permission denied"}),
       "failed to get metadata for `/t`: permission denied"},
      {"target not empty", error<E>(E::TargetNotEmpty{"/t"}), "target directory not empty: `/t`"},
      {"missing info", error<E>(E::MissingProjectInfo{}), "missing project info"},
      {"version mismatch", error<E>(E::VersionMismatch{"1.0.0", "2.0.0"}),
       "given version 1.0.0 does not match project version 2.0.0"},
      {"version choice", error<E>(E::Choose{chosen}), render_error_chain(chosen)},
      {"lock write", error<E>(E::WriteLock{unwritable_lock()}), render_error_chain(unwritable_lock())},
  };
  expect_rendered(cases);
}

// Both rows that carry the lock error expect identical text, so the message alone does not tell
// whether the resolver or the sync step failed.
TEST(EnvInstallCommandErrorText, WrappedChains) {
  using E = EnvInstallCommandError;
  // The expected text for this one is a literal, so the wording of the version choice error is
  // itself pinned here and not just its passage through the wrapper.
  const VersionChoiceError chosen(VersionChoiceError::RequestedVersionNotSemVer{"x", "bad"});
  const ErrorTextCase cases[] = {
      {"version choice", error<E>(E::Choose{chosen}), "failed to parse given version x as SemVer: bad"},
      {"resolver", error<E>(E::Resolver{unwritable_lock()}), render_error_chain(unwritable_lock())},
      {"sync", error<E>(E::Sync{std::make_shared<const SyncCommandError>(SyncCommandError::Lock{unwritable_lock()})}), render_error_chain(unwritable_lock())},
  };
  expect_rendered(cases);
}

TEST(InfoCommandErrorText, OwnTextsAndWrappedChains) {
  using E = InfoCommandError;
  // The Path row buries this under InfoPathError::Locate and then E::Path, and neither layer may
  // add text of its own.
  const ProjectLocatorError invalid(
      ProjectLocatorError::InvalidProject{"/p", InfoError<project::LocalPathProjectError>::MissingMeta{}});
  // A bad version is explained after the colon on the same line, a bad licence expression on the
  // line below. The operation name is passed bare as clear, and the message supplies the
  // backticks.
  const ErrorTextCase cases[] = {
      {"outside a project", error<E>(E::OutsideProject{}),
       "run outside of an active project, did you mean to use `--path` or `--iri`?"},
      {"edit of remote", error<E>(E::EditOfRemote{"clear"}), "`clear` cannot be used with remote projects"},
      {"version", error<E>(E::SemVer{"x", "bad"}), "failed to parse `x` as a Semantic Version: bad"},
      {"licence", error<E>(E::Spdx{"MIT AND", "bad"}),
       "failed to parse `MIT AND` as an SPDX license expression:\nbad"},
      {"path with its cause", error<E>(E::Path{InfoPathError::Locate{invalid}}), render_error_chain(invalid)},
      {"overrides", error<E>(E::Overrides{unwritable_lock()}), render_error_chain(unwritable_lock())},
      {"hold", error<E>(E::Hold{FsIoError::LockFile{"/p/.lock", IoError::from_errno(EACCES)}}),
       render_error_chain(FsIoError(FsIoError::LockFile{"/p/.lock", IoError::from_errno(EACCES)}))},
  };
  expect_rendered(cases);
}

}  // namespace
}  // namespace kestro::commands::commands_command_error_text_test
