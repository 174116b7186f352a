#include "kestro/commands/env/clone.hpp"

#include <cerrno>
#include <memory>
#include <string_view>

#include <fmt/format.h>

#include "kestro/commands/command_locks.hpp"
#include "kestro/commands/run.hpp"
#include "kestro/commands/info/info_candidates.hpp"
#include "kestro/commands/kpar/kpar_archive.hpp"
#include "kestro/commands/place.hpp"
#include "kestro/commands/lock/lock.hpp"
#include "kestro/commands/lock/lock_input.hpp"
#include "kestro/commands/lock/lock_setup.hpp"
#include "kestro/commands/lock/sync.hpp"
#include "kestro/commands/usage/std_library_note.hpp"
#include "kestro/commands/usage/version_choice.hpp"
#include "kestro/env/clone.hpp"
#include "kestro/env/replace_dirs.hpp"
#include "kestro/lock/lock_order.hpp"
#include "kestro/project/local_kpar.hpp"
#include "kestro/resolve/combined_resolver.hpp"
#include "kestro/utils/fs.hpp"
#include "kestro/utils/log.hpp"
#include "kestro/utils/log_targets.hpp"
#include "kestro/utils/owned_tree.hpp"
#include "kestro/utils/styles.hpp"

namespace kestro::commands {

using project::ArchiveRootDetect;
using project::LocalKparError;
using project::LocalKparProject;
using project::LocalSrcError;
using project::LocalSrcProject;

std::string CloneError::text_of(const TargetNotDirectory& v) {
  return fmt::format("target path `{}` is not a directory", v.path);
}
std::string CloneError::text_of(const TargetMetadata& v) {
  return fmt::format("failed to get metadata for `{}`: {}", v.path, v.reason);
}
std::string CloneError::text_of(const TargetNotEmpty& v) {
  return fmt::format("target directory not empty: `{}`", v.path);
}
std::string CloneError::text_of(const MissingProjectInfo&) { return "missing project info"; }
std::string CloneError::text_of(const VersionMismatch& v) {
  return fmt::format("given version {} does not match project version {}", v.given, v.project);
}

namespace {

using CloneResult = std::expected<void, CloneError>;

// The target joined to the current directory, `.` components dropped and
// everything else (`..`, links) kept as written; nothing is looked up.
std::expected<fs::path, FsIoError> absolute_target(const fs::path& cwd, const std::string& target) {
  if (target.empty())
    return std::unexpected(FsIoError::Absolute{target, IoError::custom("cannot make an empty path absolute")});
  fs::path absolute;
  for (const fs::path& part : cwd / target)
    if (part != "." && !part.empty()) absolute /= part;
  return absolute;
}

// The short name of a failure's kind, as the metadata message shows it.
std::string io_kind_text(int code) {
  switch (code) {
    case EACCES:
    case EPERM: return "permission denied";
    case ELOOP: return "filesystem loop or indirection limit (e.g. symlink loop)";
    case ENAMETOOLONG: return "filename too long";
    case EIO: return "input/output error";
    default: return "uncategorized error";
  }
}

// Phase 1: the target is an empty directory, or is created with its parents
// (`made`: the directories made here, the outermost first). The target is
// the user's to name: a link at it is followed to the directory it leads
// to; a dangling link is refused, naming it and its target. The directory
// is opened once, here: the copy is written through it and, when it fails,
// emptied through it, whatever the target's path leads to meanwhile.
std::expected<std::shared_ptr<const OwnedTree>, CloneError> prepare_target(const std::string& target,
                                                                          const fs::path& absolute,
                                                                          std::vector<fs::path>& made) {
  auto opened = OwnedTree::open_user_root(target);
  if (!opened) {
    const IoError& io = opened.error().io();
    const int code = io.code();
    if (code == ENOENT) {
      auto created = OwnedTree::open_user_root_or_create_all(target, &made);
      if (!created) return std::unexpected(CloneError::Io{FsIoError::MkDir{absolute, created.error().io()}});
      return std::make_shared<const OwnedTree>(std::move(*created));
    }
    if (code == ENOTDIR) return std::unexpected(CloneError::TargetNotDirectory{absolute.string()});
    if (code == 0) return std::unexpected(CloneError::Io{std::move(opened.error())});
    return std::unexpected(CloneError::TargetMetadata{absolute.string(), io_kind_text(code)});
  }
  // A listing that fails counts as an entry.
  auto names = opened->list(".");
  if (!names || !names->empty()) return std::unexpected(CloneError::TargetNotEmpty{absolute.string()});
  return std::make_shared<const OwnedTree>(std::move(*opened));
}

// Twelve blanks: the second line of a status line starts under its message.
constexpr std::string_view kStatusIndent = "            ";

CloneError read_error(LocalSrcError err) { return CloneError::ReadProject{std::move(err)}; }
CloneError read_error(LocalKparError err) { return CloneError::ReadArchive{std::move(err)}; }
CloneError copy_error(env::InstallationError<LocalSrcError> err) { return CloneError::CopyProject{std::move(err)}; }
CloneError copy_error(env::InstallationError<LocalKparError> err) { return CloneError::CopyArchive{std::move(err)}; }
CloneError copy_error(env::InstallationError<resolve::CombinedProjectError> err) {
  return CloneError::CopyResolved{std::move(err)};
}

// Copies `source` into the target and reports it.
template <typename P>
CloneResult copy_into(const P& source, const LocalSrcProject& target) {
  auto copied = env::clone_project_into(source, target);
  if (!copied) return std::unexpected(copy_error(std::move(copied.error())));
  log_status(log::targets::kCliClone, "Cloned", fmt::format("`{}` {}", copied->first->name, copied->first->version));
  return {};
}

// Phase 2 for a local path: a KPAR archive or a source directory, checked
// against the requested version text as written, then copied.
template <typename P>
CloneResult copy_local(const P& source, const std::string& path, const std::optional<std::string>& version,
                       const LocalSrcProject& target) {
  if (version) {
    auto info = source.get_info();
    if (!info) return std::unexpected(read_error(std::move(info.error())));
    if (!*info) return std::unexpected(CloneError::MissingProjectInfo{});
    if ((*info)->version != *version) return std::unexpected(CloneError::VersionMismatch{*version, (*info)->version});
  }
  if (log::enabled(log::Level::Info, log::targets::kCliClone)) {
    auto canonical = canonicalize_utf8_path(path);
    if (!canonical) return std::unexpected(CloneError::Io{std::move(canonical.error())});
    log_status(log::targets::kCliClone, "Cloning",
               fmt::format("project from `{}` to\n{} `{}`", canonical->string(), kStatusIndent,
                           target.project_path.string()));
  }
  return copy_into(source, target);
}

CloneResult copy_from_path(const std::string& path, const std::optional<std::string>& version,
                           const LocalSrcProject& target) {
  auto is_file = stat_is_regular_file(path);
  if (!is_file) return std::unexpected(CloneError::Io{std::move(is_file.error())});
  if (!*is_file) return copy_local(LocalSrcProject(path), path, version, target);
  if (auto opened = open_kpar_archive(path); !opened) return std::unexpected(read_error(std::move(opened.error())));
  return copy_local(LocalKparProject(path, std::nullopt, ArchiveRootDetect{}), path, version, target);
}

CloneResult copy_from_iri(const iri::Iri& iri, resolve::CombinedResolver& resolver,
                          const std::optional<std::string>& version, const LocalSrcProject& target) {
  log_status(log::targets::kCliClone, "Cloning", fmt::format("project with IRI `{}` to\n{} `{}`", iri.as_str(),
                                                             kStatusIndent, target.project_path.string()));
  auto chosen = choose_project_version(resolver, detail::info_usage(iri), version);
  if (!chosen) return std::unexpected(CloneError::Choose{std::move(chosen.error())});
  return copy_into(chosen->project, target);
}

// Phase 3: the copy locked with `resolver` (the copy's, without the
// configuration's project sources), the lock written beside it, and a new
// environment there synced.
CloneResult lock_and_sync_copy(CloneRequest& request, const fs::path& absolute, resolve::CombinedResolver resolver) {
  const solve::InMemoryMap memory = in_memory_projects(request.run.resolution.include_std, {});
  Place place{std::nullopt, LocalSrcProject(absolute), std::nullopt, request.run.place.dir};
  std::optional<std::vector<std::string>> identifiers;
  if (const auto* iri = std::get_if<iri::Iri>(&request.locator)) identifiers = std::vector<std::string>{iri->as_str()};
  resolve::SourceProject editable(resolve::SourceProject::Editable{LocalSrcProject(absolute), ".", false});
  solve::LockResolver lock_resolver = solve::lock_resolver(solve::OverrideMap{}, memory, std::move(resolver));
  auto locked = lock_input_projects(LockInput{std::move(identifiers), std::move(editable)}, std::move(lock_resolver),
                                    memory, place.roots());
  if (!locked) return std::unexpected(CloneError::Lock{std::move(locked.error())});
  // The standard libraries the lock names come from memory and are not
  // installed.
  if (!memory.empty() && locks_provided_project(*locked, memory))
    note_std_libraries_not_installed(log::targets::kCliClone, "SysMLv2/KerML", "run `kestro sync --include-std`");
  const lock::Lock lock = lock::canonicalize_lock(std::move(*locked));
  if (auto written = write_lock_file(absolute, lock); !written)
    return std::unexpected(CloneError::WriteLock{std::move(written.error())});

  Run copy_run = std::move(request.run);
  copy_run.place = std::move(place);
  // The copy's new environment is held as every sync's is: made, started
  // and written through the one tree its hold opened. Nothing is read there
  // first: an `env.toml` the copy brought is refused, not synced into.
  const Place& at = copy_run.place;
  auto held = hold_environment_tree(environment_dir(EnvHome::WorkspaceFirst, at.workspace, at.project, at.dir));
  if (!held) {
    auto error = std::make_shared<const SyncCommandError>(SyncCommandError::Hold{std::move(held.error())});
    return std::unexpected(CloneError::Sync{std::move(error)});
  }
  auto synced = sync_locked_project(lock, project_sync_request(std::move(copy_run), absolute, false), *held);
  if (!synced) return std::unexpected(CloneError::Sync{std::make_shared<const SyncCommandError>(std::move(synced.error()))});
  return {};
}

// Empties the target after a failed copy, best effort, through the tree
// the copy was written through (a link inside goes as a link, its target
// untouched): each failure is a warning, none is reported.
void clear_target(const OwnedTree& tree) {
  log::debug(log::targets::kLocalDirectoryUtils, "clearing contents of dir `{}`", tree.path().string());
  tree.clear_contents(".", env::warn_remove_failure);
}

// Removes the directories this clone made (the target, once emptied, and
// the parents made for it), innermost first, so that a failed clone leaves
// no folder of its own behind; a directory that was there before is never
// removed, and one that is no longer empty stays. A failure is a warning.
void remove_made_directories(const std::vector<fs::path>& made) {
  for (auto dir = made.rbegin(); dir != made.rend(); ++dir) {
    if (auto removed = OwnedTree::remove_root(*dir); !removed) {
      env::warn_remove_failure({OwnedTree::RemoveFailure::Step::RemoveDir, *dir, removed.error().io()});
      return;
    }
  }
}

}  // namespace

std::expected<void, CloneError> command_clone(CloneRequest request) {
  const std::string target = request.target.value_or(".");
  auto absolute = absolute_target(request.run.place.dir, target);
  if (!absolute) return std::unexpected(CloneError::Io{std::move(absolute.error())});
  std::vector<fs::path> made;
  auto tree = prepare_target(target, *absolute, made);
  if (!tree) return std::unexpected(std::move(tree.error()));
  if (auto warned = warn_enclosing_project(target, request.around_cwd); !warned) {
    remove_made_directories(made);
    return std::unexpected(CloneError::Enclosing{std::move(warned.error())});
  }

  LocalSrcProject copy_target(*absolute);
  copy_target.held_root = *tree;
  std::optional<resolve::CombinedResolver> resolver;
  auto copy = [&]() -> CloneResult {
    auto locations = resolution_index_locations(request.run.resolution, request.run.config);
    if (!locations) return std::unexpected(CloneError::IndexLocation{std::move(locations.error())});
    resolver = resolve::build_combined_resolver(std::nullopt, request.run.client, std::move(*locations), request.run.policy);
    if (const auto* path = std::get_if<std::string>(&request.locator))
      return copy_from_path(*path, request.version, copy_target);
    return copy_from_iri(std::get<iri::Iri>(request.locator), *resolver, request.version, copy_target);
  };
  if (auto copied = copy(); !copied) {
    clear_target(**tree);
    remove_made_directories(made);
    return copied;
  }
  if (request.no_deps) return {};
  return lock_and_sync_copy(request, *absolute, std::move(*resolver));
}

}  // namespace kestro::commands

// The error sums of clone.hpp, compiled here once.
template class kestro::ErrorSum<kestro::commands::CloneError, kestro::commands::CloneVariants>;

// The errors of copying a cloned project, compiled here once.
template class kestro::ErrorSum<kestro::env::InstallationError<kestro::project::LocalSrcError>, kestro::env::InstallationVariants<kestro::project::LocalSrcError>>;
template class kestro::ErrorSum<kestro::env::InstallationError<kestro::project::LocalKparError>, kestro::env::InstallationVariants<kestro::project::LocalKparError>>;
template class kestro::ErrorSum<kestro::env::InstallationError<kestro::resolve::CombinedProjectError>, kestro::env::InstallationVariants<kestro::resolve::CombinedProjectError>>;
