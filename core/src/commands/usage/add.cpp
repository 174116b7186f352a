#include "kestro/commands/usage/add.hpp"

#include "usage_edit_steps.hpp"

#include <sys/stat.h>

#include "kestro/commands/usage/add_to_project.hpp"
#include "kestro/commands/info/info_candidates.hpp"
#include "kestro/commands/lock/lock.hpp"
#include "kestro/commands/lock/lock_setup.hpp"
#include "kestro/commands/lock/sync.hpp"
#include "kestro/commands/usage/std_library_note.hpp"
#include "kestro/env/member_path.hpp"
#include "kestro/lock/lock_convert.hpp"
#include "kestro/model/config_edit.hpp"
#include "kestro/project/local_kpar.hpp"
#include "kestro/project/record_files.hpp"
#include "kestro/resolve/combined_resolver.hpp"
#include "kestro/utils/fs.hpp"
#include "kestro/utils/log.hpp"
#include "kestro/utils/log_targets.hpp"
#include "kestro/utils/owned_tree.hpp"
#include "kestro/utils/root_names.hpp"

namespace kestro::commands {

using model::DirectoryUsageRaw;
using model::InterchangeProjectInfoRaw;
using model::InterchangeProjectUsageRaw;
using model::KparPathUsageRaw;
using model::OverrideSource;
using model::ResourceUsageRaw;
using project::LocalKparProject;
using project::LocalSrcProject;
using project::ProjectContext;
using project::project_info_path;
using project::relativize_path;

namespace {

using SourceResult = std::expected<OverrideSource, UsageEditError>;

// A typed path as the project-relative text a source records.
std::expected<std::string, UsageEditError> relative_path(const std::string& typed, const UsageEditRun& run) {
  auto relative = make_path_usage_relative(typed, run.where.place.project->project_path, run.where.place.dir);
  if (!relative) return std::unexpected(UsageEditError::PathUsage{std::move(relative.error())});
  return std::move(*relative);
}

SourceResult source_from_path(const std::string& typed, const UsageEditRun& run) {
  struct ::stat st {};
  if (::stat(typed.c_str(), &st) != 0)
    return std::unexpected(UsageEditError::Io{FsIoError::Metadata{typed, IoError::last()}});
  OverrideSource::Kind kind;
  if (S_ISDIR(st.st_mode)) kind = OverrideSource::Kind::LocalSrc;
  else if (S_ISREG(st.st_mode)) kind = OverrideSource::Kind::LocalKpar;
  else return std::unexpected(UsageEditError::NeitherDirNorFile{typed});
  auto relative = relative_path(typed, run);
  if (!relative) return std::unexpected(std::move(relative.error()));
  return OverrideSource{kind, std::move(*relative)};
}

SourceResult source_from_url(const iri::Iri& url, const UsageEditRun& run) {
  const Run& where = run.where;
  auto locations = resolution_index_locations(where.resolution, where.config);
  if (!locations) return std::unexpected(UsageEditError::IndexLocation{std::move(locations.error())});
  resolve::CombinedResolver resolver =
      resolve::build_combined_resolver(std::nullopt, where.client, std::move(*locations), where.policy);
  const resolve::UsageInContext usage = detail::info_usage(url);
  auto outcome = resolver.resolve(usage);
  if (!outcome) return std::unexpected(UsageEditError::Resolve{std::move(outcome.error())});
  auto* resolved = std::get_if<resolve::CombinedResolver::Outcome::Resolved>(&outcome->value);
  if (!resolved) {
    const std::string& reason = *outcome->reason();
    switch (outcome->value.index()) {
      case 1: return std::unexpected(UsageEditError::UnsupportedProjectLocator{usage.label(), reason});
      case 2: return std::unexpected(UsageEditError::ProjectNotFoundAt{usage.label(), reason, outcome->cause()});
      default: return std::unexpected(UsageEditError::LocatorNotResolvable{usage.label(), reason});
    }
  }
  // Local sources of a candidate are written from the project's directory,
  // as every path of its configuration is; the lock names them from the
  // workspace root.
  ProjectContext roots;
  roots.project_root = where.place.project->project_path;
  while (auto item = resolved->candidates->next()) {
    if (!*item) {
      detail::log_skipped_candidate(log::targets::kCliAdd, item->error());
      continue;
    }
    auto sources = (*item)->sources(roots);
    if (!sources) return std::unexpected(UsageEditError::Candidate{std::move(sources.error())});
    // A candidate that names no place to fetch it from again cannot be
    // recorded; a later one may.
    if (sources->empty()) {
      log::debug(log::targets::kCliAdd, "skipping candidate project without lock sources");
      continue;
    }
    return lock::lock_source_to_override(sources->front());
  }
  return std::unexpected(UsageEditError::NoProjectFound{usage.label()});
}

using InfoResult = std::expected<std::optional<InterchangeProjectInfoRaw>, UsageEditError>;

InfoResult used_project_info(bool directory, const fs::path& canonical) {
  if (directory) {
    auto records = read_local_src_project(LocalSrcProject(canonical));
    if (!records) return std::unexpected(UsageEditError::ReadProject{std::move(records.error())});
    return std::move(records->first);
  }
  auto info = LocalKparProject(canonical).get_info();
  if (!info) return std::unexpected(UsageEditError::ReadArchive{std::move(info.error())});
  return std::move(*info);
}

// The project a local source typed on the command line names is there to
// read (a directory's records, an archive's information), before anything
// is written, when the add locks: a source the lock cannot read would fail
// it with no path named. The error names the path as typed, taken from the
// directory the command runs in. An add that does not lock records the
// source as given.
std::expected<void, UsageEditError> local_source_readable(const OverrideSource& source, const UsageEditRun& run) {
  if (run.flags.no_lock || run.style == UsageEditStyle::Python) return {};
  const fs::path at = run.where.place.dir / source.text;
  auto info = used_project_info(source.kind != OverrideSource::Kind::LocalKpar, at);
  if (!info) return std::unexpected(std::move(info.error()));
  if (!*info) return std::unexpected(UsageEditError::Locate{ProjectLocatorError::MissingProject{at.string()}});
  return {};
}

// A file's bytes before an edit, none when it was not there: what a failed
// edit puts back.
struct FileBefore {
  fs::path path;
  std::optional<std::string> bytes;
};

std::expected<FileBefore, UsageEditError> file_before(fs::path path) {
  auto st = stat_file(path);
  if (!st) {
    if (st.error().is_not_found()) return FileBefore{std::move(path), std::nullopt};
    return std::unexpected(UsageEditError::Io{FsIoError::Metadata{path, std::move(st.error())}});
  }
  auto bytes = read_file(path, kMaxRecordFileSize);
  if (!bytes) return std::unexpected(UsageEditError::Io{std::move(bytes.error())});
  return FileBefore{std::move(path), std::move(*bytes)};
}

// Puts the file back as it was, below its directory held open (a link at
// the file followed while it stays there, as the edit wrote through it).
// The edit left `written` there, none when it wrote nothing: a file it left
// as it was is untouched, told from those bytes without reading it again.
// What cannot be put back is warned about: the failure of the edit is what
// the command reports.
void put_back(const FileBefore& before, const std::optional<std::string>& written) {
  if (!written || written == before.bytes) return;
  auto done = [&]() -> std::expected<void, FsIoError> {
    auto dir = OwnedTree::open_user_parent(before.path);
    if (!dir) return std::unexpected(std::move(dir.error()));
    auto relative = dir->follow_inside(before.path.filename());
    if (!relative) return std::unexpected(std::move(relative.error()));
    if (!before.bytes) return dir->remove_file(*relative);
    return dir->write_atomic(*relative, *before.bytes);
  }();
  if (!done)
    log::warn(log::targets::kCliAdd, "could not put `{}` back as it was before the failed edit: {}",
              display_path(before.path), done.error().message());
}

SourceResult chosen_source(const AddSource& source, const UsageEditRun& run) {
  struct Choose {
    const UsageEditRun& run;
    SourceResult operator()(const SourceFromPath& s) const { return source_from_path(s.typed, run); }
    SourceResult operator()(const SourceFromUrl& s) const { return source_from_url(s.url, run); }
    SourceResult operator()(const OverrideSource& s) const {
      using Kind = OverrideSource::Kind;
      if (s.kind != Kind::Editable && s.kind != Kind::LocalSrc && s.kind != Kind::LocalKpar) return s;
      if (auto readable = local_source_readable(s, run); !readable) return std::unexpected(std::move(readable.error()));
      auto relative = relative_path(s.text, run);
      if (!relative) return std::unexpected(std::move(relative.error()));
      return OverrideSource{s.kind, std::move(*relative)};
    }
  };
  return std::visit(Choose{run}, source);
}

// Locks the edited project, writes the lock (its text kept in
// `lock_written`) and, unless `no_sync`, syncs it. After a failure the
// caller puts the files it edited back.
std::expected<void, UsageEditError> lock_and_sync_after_edit(const UsageEditRun& run,
                                                             std::optional<std::string>& lock_written) {
  SyncRequest request = follow_up_request(run);
  auto locked = command_lock(request.lock);
  if (!locked) return std::unexpected(UsageEditError::Lock{std::move(locked.error())});
  lock_written = std::move(locked->text);
  if (run.flags.no_sync) return {};
  return sync_after_edit(locked->lock, std::move(request));
}

}  // namespace

std::expected<bool, UsageEditError> add_usage_and_follow_up(const InterchangeProjectUsageRaw& usage,
                                                             const UsageEditRun& run, bool source_recorded) {
  const LocalSrcProject& project = *run.where.place.project;
  if (run.flags.no_lock || run.style == UsageEditStyle::Python) {
    auto added = add_usage_to_project(project, usage);
    if (!added) return std::unexpected(UsageEditError::Add{std::move(added.error())});
    return *added;
  }

  const fs::path info_path = project_info_path(project.project_path);
  auto saved = read_utf8_file(info_path, kMaxDocumentFileSize);
  if (!saved) return std::unexpected(UsageEditError::Io{std::move(saved.error())});
  auto lock_before = file_before(project.project_path / kLockFileName);
  if (!lock_before) return std::unexpected(std::move(lock_before.error()));
  auto changed = add_usage_to_project(project, usage);
  if (!changed) return std::unexpected(UsageEditError::Add{std::move(changed.error())});
  if (!*changed) {
    if (!source_recorded) return false;
    // The usage is as it was, so nothing is locked or synced now; the source
    // just recorded for it is tried by a lock that writes nothing, so that
    // one the next lock could not take is refused here, every file as it was.
    SyncRequest trial = follow_up_request(run);
    trial.lock.write = false;
    if (auto locked = command_lock(std::move(trial.lock)); !locked)
      return std::unexpected(UsageEditError::Lock{std::move(locked.error())});
    return false;
  }

  // Only a resource usage can name a standard library (by its IRI); the
  // table is empty with `--include-std`.
  if (const auto* resource = std::get_if<ResourceUsageRaw>(&usage);
      resource && in_memory_projects(run.where.resolution.include_std, {}).contains(resource->resource))
    note_std_library_usage_not_installed();

  std::optional<std::string> lock_written;
  auto followed = lock_and_sync_after_edit(run, lock_written);
  if (followed) return true;
  // The usage goes with the lock that could not be made or installed, and
  // so does the lock file written before a sync that failed.
  put_back(*lock_before, lock_written);
  if (auto restored = write_record_bytes(project, ".project.json", *saved); !restored)
    return std::unexpected(UsageEditError::Io{std::move(restored.error())});
  return std::unexpected(std::move(followed.error()));
}

std::expected<bool, UsageEditError> command_add(AddRequest request) {
  // Held until the last write: the configuration, the records, the lock
  // file and the environment.
  auto project = edited_project(request.run);
  if (!project) return std::unexpected(std::move(project.error()));
  const auto* resource = std::get_if<ResourceUsageRaw>(&request.usage);
  std::optional<FileBefore> config_before;
  std::optional<std::string> config_written;
  if (request.source && resource) {
    const std::string& iri = resource->resource;
    auto chosen = chosen_source(*request.source, request.run);
    if (!chosen) return std::unexpected(std::move(chosen.error()));
    if (request.config_target) {
      auto before = file_before(*request.config_target);
      if (!before) return std::unexpected(std::move(before.error()));
      config_before = std::move(*before);
      auto recorded = model::add_project_source_to_config(*request.config_target, iri, *chosen);
      if (!recorded) return std::unexpected(UsageEditError::ConfigWrite{std::move(recorded.error())});
      config_written = std::move(*recorded);
    } else {
      log::warn(log::targets::kCliAdd, "project source for `{}` not added to any config file", iri);
    }
    // The lock of this run takes the source from here: a later entry for
    // the same identifier replaces an earlier one.
    request.run.where.config.project.push_back(model::ConfigProject{{iri}, {std::move(*chosen)}});
  }
  auto added = add_usage_and_follow_up(request.usage, request.run, config_before.has_value());
  // The source goes with the usage that could not be added.
  if (!added && config_before) put_back(*config_before, config_written);
  return added;
}

std::expected<void, UsageEditError> command_experimental_add(ExperimentalAddRequest request) {
  auto project = edited_project(request.run);
  if (!project) return std::unexpected(std::move(project.error()));
  // Canonical first, so that a path typed from a subdirectory is recorded
  // relative to the project root.
  auto canonical = canonicalize_utf8_path(request.typed);
  if (!canonical) return std::unexpected(UsageEditError::Io{std::move(canonical.error())});
  auto relative = relativize_path(*canonical, project->project.project_path);
  if (!relative) return std::unexpected(UsageEditError::Relativize{std::move(relative.error())});
  // The lock reads the usages of a workspace member from the workspace root.
  if (const auto& workspace = request.run.where.place.workspace)
    *relative = env::member_path_from_root(*relative, project->project.project_path, workspace->root);

  auto info = used_project_info(request.directory, *canonical);
  if (!info) return std::unexpected(std::move(info.error()));
  using Locator = ProjectLocatorError;
  if (!*info) return std::unexpected(UsageEditError::Locate{Locator::MissingProject{canonical->string()}});
  if (!(*info)->publisher)
    return std::unexpected(UsageEditError::Locate{Locator::MissingPublisherForUsage{canonical->string()}});

  std::string publisher = *(*info)->publisher;
  std::string name = std::move((*info)->name);
  const InterchangeProjectUsageRaw usage =
      request.directory
          ? InterchangeProjectUsageRaw(DirectoryUsageRaw{std::move(*relative), std::move(publisher), std::move(name)})
          : InterchangeProjectUsageRaw(KparPathUsageRaw{std::move(*relative), std::move(publisher), std::move(name)});
  auto added = add_usage_and_follow_up(usage, request.run);
  if (!added) return std::unexpected(std::move(added.error()));
  return {};
}

}  // namespace kestro::commands
