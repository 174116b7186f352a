#include "kestro/commands/lock/sync.hpp"

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <unordered_map>
#include <unordered_set>

#include <sys/stat.h>

#include <fmt/ranges.h>

#include "kestro/commands/lock/lock.hpp"
#include "kestro/commands/lock/lock_setup.hpp"
#include "kestro/commands/lock/sync_environment.hpp"
#include "kestro/commands/command_locks.hpp"
#include "kestro/commands/place.hpp"
#include "kestro/env/env_batch.hpp"
#include "kestro/env/install_location.hpp"
#include "kestro/env/maintenance.hpp"
#include "kestro/env/member_path.hpp"
#include "kestro/lock/lock_convert.hpp"
#include "kestro/lock/lock_read.hpp"
#include "kestro/project/checksum.hpp"
#include "kestro/project/local_kpar.hpp"
#include "kestro/project/local_src.hpp"
#include "kestro/remote/kpar_download.hpp"
#include "kestro/remote/kpar_prefetch.hpp"
#include "kestro/remote/remote_src.hpp"
#include "kestro/utils/error.hpp"
#include "kestro/utils/fs.hpp"
#include "kestro/utils/placed_read.hpp"
#include "kestro/utils/log.hpp"
#include "kestro/utils/log_targets.hpp"
#include "kestro/utils/styles.hpp"
#include "kestro/utils/url.hpp"

namespace kestro::commands {

using project::ArchiveRootDetect;
using project::EditableSource;
using project::EnvProjectChecksum;
using project::ExpectedArchive;
using project::InMemoryProject;
using project::IndexKparSource;
using project::KparEntrySource;
using project::LocalKparProject;
using project::LocalKparSource;
using project::LocalSrcProject;
using project::LocalSrcSource;
using project::RecordWrite;
using project::RemoteKparSource;
using project::RemoteSrcSource;
using project::Source;

std::string checksum_text(const EnvProjectChecksum& checksum) {
  return fmt::format("{}:{}", checksum.kind == EnvProjectChecksum::Kind::Src ? "src" : "kpar", checksum.hex);
}

std::string SyncInstallError::text_of(const BadChecksum& v) {
  return fmt::format("incorrect checksum for project with `{}` in lockfile:\nexpected `{}`, but the actual is\n`{}`",
                     v.id, checksum_text(v.expected), checksum_text(v.actual));
}
HintedText SyncInstallError::text_of(const MissingSource& v) {
  return with_hint(fmt::format("project with identifiers {} has no known sources in lockfile", debug_list(v.identifiers)),
                   "run `kestro lock` to record where to get it (with `--include-std` for a standard library), then "
                   "`kestro sync`");
}
namespace {
std::string missing_iri(std::string_view kind, std::string_view location) {
  return fmt::format("no IRI given for project with {} = `{}` in lockfile", kind, location);
}
std::string missing_storage(std::string_view iri, std::string_view storage, std::string_view kind) {
  return fmt::format("cannot handle project with IRI `{}` residing in {} (type `{}`) storage", iri, storage, kind);
}
}  // namespace
std::string SyncInstallError::text_of(const MissingIriSrcPath& v) { return missing_iri("src_path", v.location); }
std::string SyncInstallError::text_of(const MissingIriRemoteSrc& v) {
  return missing_iri("remote_src", url::redact_url_userinfo(v.location));
}
std::string SyncInstallError::text_of(const MissingIriLocalKparPath& v) { return missing_iri("kpar_path", v.location); }
std::string SyncInstallError::text_of(const MissingIriRemoteKparPath& v) {
  return missing_iri("remote_kpar", url::redact_url_userinfo(v.location));
}
std::string SyncInstallError::text_of(const MissingIriIndexKparUrl& v) {
  return missing_iri("index_kpar", url::redact_url_userinfo(v.location));
}
std::string SyncInstallError::text_of(const MissingIriRemoteGitUrl& v) {
  return missing_iri("remote_git", url::redact_url_userinfo(v.location));
}
std::string SyncInstallError::text_of(const MissingRemoteSrcStorage& v) {
  return missing_storage(v.iri, "remote", "remote_src");
}
std::string SyncInstallError::text_of(const MissingRemoteKparStorage& v) {
  return missing_storage(v.iri, "remote kpar", "remote_kpar");
}
std::string SyncInstallError::text_of(const MissingIndexKparStorage& v) {
  return missing_storage(v.iri, "index kpar", "index_kpar");
}
std::string SyncInstallError::text_of(const GitDownload& v) {
  return fmt::format("failed to download git project from {}: {}", url::redact_url_userinfo(v.url), v.err.message());
}
std::string SyncInstallError::text_of(const InvalidRemoteSource& v) {
  return fmt::format("invalid remote source URL `{}`:\n{}", url::redact_url_userinfo(v.url), v.parser_message);
}
ChainInText SyncInstallError::text_of(const InstallFail& v) {
  return {fmt::format("failed to install project `{}`:\n", v.id)};
}
std::string SyncInstallError::text_of(const InvalidProvidedVersion& v) {
  return fmt::format(
      "tried to install a non-provided version {} of `{}`, which is\nan IRI marked as being provided by your "
      "tooling; provided versions are:\n{}",
      v.version, v.iri, debug_list(v.provided_versions));
}
HintedText SyncInstallError::text_of(const MissingLocalSource& v) {
  HintedText text = fmt::format("project `{}` is locked with `{} = \"{}\"`, but `{}` is not a project directory",
                                v.iri, v.kind, v.path, v.resolved.string());
  text = with_hint(std::move(text), fmt::format("if the project was moved or removed, put it back at `{}`, or point "
                                                "its source (in `kestro.toml`) to where it is now and run `kestro lock`",
                                                v.resolved.string()));
  return with_hint(std::move(text),
                   fmt::format("the lockfile's paths are read from `{}`; one made elsewhere (before the workspace, or "
                               "before a directory moved) names them from there: run `kestro lock` to lock again, "
                               "then `kestro sync`",
                               v.base.string()));
}

HintedText SyncInstallError::text_of(const OtherLocalProject& v) {
  if (v.changed)
    return with_hint(
        fmt::format("project `{}` is locked with `{} = \"{}\"`, but the project at `{}` has changed since it was "
                    "locked:\n  locked: {}\n  there:  {}",
                    v.iri, v.kind, v.path, v.resolved.string(), v.locked, v.found),
        "run `kestro lock` to lock it as it is now, then `kestro sync`");
  return with_hint(fmt::format("project `{}` is locked with `{} = \"{}\"`, but `{}` holds another project:\n  "
                               "locked: {}\n  there:  {}",
                               v.iri, v.kind, v.path, v.resolved.string(), v.locked, v.found),
                   "put the locked project back there, or run `kestro lock` to lock the one that is there; then "
                   "`kestro sync`");
}

SyncInstallError SyncInstallError::about(std::string subject, ErrorPtr cause) && {
  SyncInstallError out = std::move(*this);
  out.subject_.emplace(std::move(subject), std::move(cause));
  return out;
}

std::vector<std::string> SyncInstallError::hints() const {
  std::vector<std::string> hints = ErrorSum::hints();
  if (const Error* wrapped = subject_ ? ErrorSum::cause() : nullptr)
    for (std::string& hint : chain_hints(*wrapped)) hints.push_back(std::move(hint));
  return hints;
}

namespace {

using lock::Project;

// Whether the project is provided: none when no identifier of it is
// provided, true when the version agrees, else InvalidProvidedVersion.
// The provided projects under the first of the project's identifiers that
// has any: null when the project is not provided.
const solve::InMemoryMap::value_type* provided_under(const Project& project, const solve::InMemoryMap& provided) {
  if (provided.empty()) return nullptr;
  for (const std::string& id : project.identifiers)
    if (auto it = provided.find(id); it != provided.end()) return &*it;
  return nullptr;
}

// A provided project's version as text, empty when it has none.
std::string provided_version_text(const InMemoryProject& p) {
  auto version = p.version();
  return version && *version ? **version : std::string();
}

std::expected<bool, SyncInstallError> check_provided(const Project& project, const solve::InMemoryMap& provided) {
  const auto* under = provided_under(project, provided);
  if (under == nullptr) return false;
  const auto& [id, projects] = *under;
  std::vector<std::string> versions;
  for (const InMemoryProject& p : projects) {
    std::string text = provided_version_text(p);
    if (text == project.version) {
      log::debug(log::targets::kSyncCommand, "`{}` is marked as provided, skipping installation", id);
      return true;
    }
    versions.push_back(std::move(text));
  }
  return std::unexpected(SyncInstallError::InvalidProvidedVersion{id, project.version, std::move(versions)});
}

// The index of the installed entry that stands for the project with a
// recorded checksum: same version, one of its identifiers, the same
// checksum. The identifier it matched on is put into `matched_id`.
std::optional<std::size_t> installed_entry(const Project& project, const env::LocalDirectoryEnv& env,
                                           std::string& matched_id) {
  const auto& entries = env.metadata.projects;
  const env::EnvLookup lookup(env);
  for (const std::string& id : project.identifiers)
    for (const Source& source : project.sources) {
      const auto recorded = lock::env_checksum_of_source(source);
      if (!recorded) continue;
      for (std::size_t i : lookup->listing(id))
        if (entries[i].version == project.version && entries[i].checksum == recorded) {
          matched_id = id;
          return i;
        }
    }
  return std::nullopt;
}

std::filesystem::path under_base(const std::filesystem::path& base, const std::string& path) {
  return base / path;  // an absolute path replaces the base
}

// The member of the workspace whose path names `path` (a lock path, read
// from the workspace root): none outside a workspace or for any other path.
const env::WorkspaceProjectInfo* workspace_member_at(const env::LoadedWorkspace* workspace, std::string_view path) {
  if (workspace == nullptr) return nullptr;
  for (const env::WorkspaceProjectInfo& member : workspace->info.projects)
    if (env::same_member_path(member.path, path)) return &member;
  return nullptr;
}

// Whether `dir` is a directory; with `project`, one holding the regular
// file `.project.json`. Only asked of the file system, nothing read.
bool is_directory(const std::filesystem::path& dir, bool project) {
  struct ::stat st {};
  if (project) return ::stat((dir / ".project.json").c_str(), &st) == 0 && S_ISREG(st.st_mode);
  return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The path a lock path leads to from `base`, as the file system resolves
// it as far as it exists (the rest as written), for a message.
std::filesystem::path resolved_for_message(const std::filesystem::path& base, const std::string& path) {
  std::error_code ec;
  auto resolved = std::filesystem::weakly_canonical(under_base(base, path), ec);
  return ec ? under_base(base, path) : resolved;
}

// A project's name and publisher as the identity check shows them.
std::string identity_text(std::string_view name, const std::optional<std::string>& publisher) {
  if (!publisher) return fmt::format("name `{}`, no publisher", name);
  return fmt::format("name `{}`, publisher `{}`", name, *publisher);
}

// What stands at a local source of `project` (`kind` and `path` as the lock
// writes them, read from the base directory) when it is not the locked
// project: another name or publisher, or for a copied source (`copied`, the
// checksum the lock records) other content, or one whose checksum cannot be
// computed (ProjectRead). None when it is the locked one; an editable
// project whose record cannot be read is left for its readers to report.
std::optional<SyncInstallError> other_project_at(const Project& project, std::string_view kind,
                                                 const std::string& path, const SyncSettings& settings,
                                                 const std::string* copied) {
  const LocalSrcProject there(under_base(settings.base_dir, path));
  auto info = there.get_info();
  const auto other = [&](std::string locked, std::string found, bool changed) {
    return SyncInstallError(SyncInstallError::OtherLocalProject{project.identifiers.front(), std::string(kind), path,
                                                                resolved_for_message(settings.base_dir, path),
                                                                std::move(locked), std::move(found), changed});
  };
  if (info && *info && ((*info)->name != project.name || (*info)->publisher != project.publisher))
    return other(identity_text(project.name, project.publisher), identity_text((*info)->name, (*info)->publisher),
                 false);
  if (copied == nullptr) return std::nullopt;
  auto checksum = there.checksum_hex();
  if (!checksum) return SyncInstallError(SyncInstallError::ProjectRead{shared_error(std::move(checksum.error()))});
  if (checksum->hex == *copied) return std::nullopt;
  return other(fmt::format("checksum `{}`", *copied), fmt::format("checksum `{}`", checksum->hex), true);
}

// Every local directory the sync would use is there, read from the base
// directory: each `src_path` source up to the project's first `editable`
// one is a directory (what is in it is checked when it is installed, or
// when its copy is kept: copied_source_changed), and an `editable` first
// source, but the own project's, is a project directory holding the locked
// project, since `env.toml` records it without its being read: its name
// and publisher are the locked ones (it may move on in version and files).
// A lockfile made from another directory (a member's, before its workspace
// was made) names its paths from there, and a sync that took such a path
// on trust would record what is not there. A project without identifiers
// fails later, with its own text.
std::expected<void, SyncInstallError> check_local_sources(const std::vector<Project>& projects,
                                                          const SyncSettings& settings) {
  for (const Project& project : projects) {
    if (project.identifiers.empty()) continue;
    for (const Source& source : project.sources) {
      const auto* editable = std::get_if<EditableSource>(&source);
      const auto* local = std::get_if<LocalSrcSource>(&source);
      // An `editable` source after others only ends the project's sources.
      if (editable && (editable->editable == "." || &source != &project.sources.front())) break;
      const std::string* path = editable ? &editable->editable : local ? &local->src_path : nullptr;
      const std::string_view kind = editable ? "editable" : "src_path";
      if (path != nullptr && !is_directory(under_base(settings.base_dir, *path), editable != nullptr))
        return std::unexpected(SyncInstallError::MissingLocalSource{project.identifiers.front(), std::string(kind),
                                                                    *path, resolved_for_message(settings.base_dir, *path),
                                                                    settings.base_dir});
      if (editable) {
        if (auto other = other_project_at(project, kind, *path, settings, nullptr))
          return std::unexpected(std::move(*other));
        break;
      }
    }
  }
  return {};
}

// Whether a copied directory of a project whose copy the environment keeps
// still holds the locked project: its name, publisher and the checksum the
// lock records. Else the copy would stand for what is no longer there. A
// workspace member's directory is used where it lies, not copied.
std::optional<SyncInstallError> copied_source_changed(const Project& project, const SyncSettings& settings) {
  for (const Source& source : project.sources) {
    if (std::holds_alternative<EditableSource>(source)) break;
    const auto* local = std::get_if<LocalSrcSource>(&source);
    if (local == nullptr || workspace_member_at(settings.workspace, local->src_path) != nullptr) continue;
    if (auto other = other_project_at(project, "src_path", local->src_path, settings, &local->checksum)) return other;
  }
  return std::nullopt;
}

// Where a source's project is read from, as it is shown: a local path under
// the base, or the URL as the lock has it with its userinfo redacted.
std::string source_location(const Source& source, const std::filesystem::path& base) {
  return std::visit(
      [&](const auto& s) -> std::string {
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<S, EditableSource>) return under_base(base, s.editable).string();
        else if constexpr (std::is_same_v<S, LocalSrcSource>) return under_base(base, s.src_path).string();
        else if constexpr (std::is_same_v<S, LocalKparSource>) return under_base(base, s.kpar_path).string();
        else if constexpr (std::is_same_v<S, RemoteKparSource>) return url::redact_url_userinfo(s.remote_kpar);
        else if constexpr (std::is_same_v<S, IndexKparSource>) return url::redact_url_userinfo(s.index_kpar);
        else if constexpr (std::is_same_v<S, RemoteSrcSource>) return url::redact_url_userinfo(s.remote_src);
        else return url::redact_url_userinfo(s.remote_git);
      },
      source);
}

// The trees the environment holds for `iri` (in one version, or in all),
// each in backticks, joined by ", ".
std::string installed_trees(const env::LocalDirectoryEnv& env, std::string_view iri,
                            std::optional<std::string_view> version) {
  std::vector<std::string> trees;
  for (const env::EnvProject& e : env.metadata.projects)
    if ((!version || e.version == *version) && std::ranges::find(e.identifiers, iri) != e.identifiers.end())
      trees.push_back(fmt::format("`{}`", (env.environment_path / e.path).string()));
  return fmt::format("{}", fmt::join(trees, ", "));
}

// The cause line of a failure met while installing a locked project: its
// IRI and version, where it was read from and, when the environment holds
// a tree of that version already, where that tree is.
std::string installing_subject(std::string_view iri, std::string_view version, const Source& source,
                               const env::LocalDirectoryEnv& env, const SyncSettings& settings) {
  std::string text =
      fmt::format("while installing `{}` {} from `{}`", iri, version, source_location(source, settings.base_dir));
  if (std::string trees = installed_trees(env, iri, version); !trees.empty()) text += " into " + trees;
  return text;
}

// The cause line of a failure met while pruning an installed project.
std::string pruning_subject(const env::LocalDirectoryEnv& env, std::string_view iri,
                            std::span<const std::string> versions, std::optional<std::string_view> version) {
  return fmt::format("while removing `{}` {} at {}", iri, version ? *version : fmt::format("{}", fmt::join(versions, ", ")),
                     installed_trees(env, iri, version));
}

// A removal that failed while pruning, about `subject`. A removal the
// environment refused (a workspace project, a tree reached through a
// symbolic link) says why below the subject: the one thing the user can act
// on.
SyncInstallError pruning_failed(env::LocalDirectoryEnvWriteError removal, std::string subject) {
  ErrorPtr why;
  if (removal.holds<env::LocalDirectoryEnvWriteError::ThroughLink>() ||
      removal.holds<env::LocalDirectoryEnvWriteError::Protected>())
    why = std::make_shared<const env::LocalDirectoryEnvWriteError>(removal);
  return SyncInstallError(SyncInstallError::EnvWrite{std::move(removal)}).about(std::move(subject), std::move(why));
}

std::expected<url::Url, SyncInstallError> parse_remote(const std::string& text) {
  auto url = url::Url::parse(text);
  if (!url) return std::unexpected(SyncInstallError::InvalidRemoteSource{text, url.error().message()});
  return std::move(*url);
}

using StagedKpar = env::StagedTree<remote::RemoteKparError>;

// The archives a sync downloads ahead of installing them, by the project
// and source they belong to, and per download the copy of its project made
// ahead into a tree inside the download's temporary directory (none when
// that tree could not be made: the project is then copied in its turn).
// The pool goes first when this ends: its helpers fill `staged`, and the
// downloads it still holds take their trees with them.
struct DownloadsAhead {
  std::vector<std::optional<StagedKpar>> staged;
  std::unique_ptr<remote::KparPrefetch> pool;
  std::map<std::pair<std::size_t, std::size_t>, std::size_t> fetch_of;
  // The download last handed to a project, held past the project so that
  // its temporary directory is removed by a helper, not by the installer.
  remote::DownloadedKpar in_use;
  // Whether the project that took `in_use` was handed the tree copied
  // ahead inside its directory.
  bool in_use_staged = false;

  // Once the project that took `in_use` is gone: hands it to the helpers.
  // When the project was `installed` from its tree copied ahead, that tree
  // was moved into the environment: nothing made in the download's
  // directory is left there, which then need not be looked into.
  void release_in_use(bool installed) {
    const bool tree_moved_out = installed && in_use_staged;
    if (in_use)
      pool->dispose(std::move(in_use),
                    tree_moved_out ? remote::HandedBackDir::NothingMadeLeft : remote::HandedBackDir::Unknown);
    in_use.reset();
    in_use_staged = false;
  }
};

// A downloaded archive's project as a whole copy reads it.
struct DownloadedSource {
  using error_type = remote::RemoteKparError;
  remote::DownloadedKpar kpar;
  std::expected<KparEntrySource, error_type> entry_source() const { return remote::downloaded_entry_source(kpar); }
};

// Copies the project of a downloaded archive into a new tree in the
// download's directory, on its helper: nothing here reads the environment.
// What the copy logs is kept for its turn.
void stage_ahead(const remote::DownloadedKpar& kpar, std::optional<StagedKpar>& slot) {
  log::ScopedCapture capture;
  auto tree = env::make_staging_tree(kpar->temp_dir);
  if (!tree) return;
  // The tree is held open for the whole copy: each file is made from its
  // descriptor, with no lookup of the tree by path.
  std::filesystem::path path = tree->path();
  LocalSrcProject target(path);
  target.held_root = std::make_shared<const OwnedTree>(std::move(*tree));
  auto copied = env::clone_project_into(DownloadedSource{kpar}, target, RecordWrite::IntoPrivateTree);
  slot.emplace(StagedKpar{std::move(path), std::move(copied), capture.take()});
}

// The place a sync's downloads are made in: the environment's staging
// directory (made at the first download), so that a sync killed midway
// leaves them to the next sync's sweep of the environment, never in the
// system's temporary area. None when it cannot be made: the downloads then
// go there after all, and the install reports the failure in its turn.
std::shared_ptr<const OwnedTree> download_place(const env::LocalDirectoryEnv& env) {
  if (!env.batch) return nullptr;
  auto place = env::batch_staging_place(env);
  return place ? *place : nullptr;
}

// Helper threads that download ahead, and how far ahead they may go.
constexpr std::size_t kDownloadThreads = 4;
constexpr std::size_t kDownloadsAhead = 16;

// Whether a provided IRI of the project stands in the lock's version: none
// when the project is not provided. No log line, unlike check_provided.
std::optional<bool> provided_version(const Project& project, const solve::InMemoryMap& provided) {
  const auto* under = provided_under(project, provided);
  if (under == nullptr) return std::nullopt;
  return std::ranges::any_of(under->second,
                             [&](const InMemoryProject& p) { return provided_version_text(p) == project.version; });
}

// What the environment holds for each of the lock's projects before the
// sync installs anything: the entry it is found installed as
// (installed_entry, with the identifier matched), and whether that entry's
// tree is intact, all trees looked at together.
struct FoundInstalled {
  std::vector<std::optional<std::size_t>> entry;
  std::vector<std::string> matched;
  std::vector<bool> intact;
};

FoundInstalled find_installed(const std::vector<Project>& projects, const env::LocalDirectoryEnv& env) {
  FoundInstalled found{std::vector<std::optional<std::size_t>>(projects.size()),
                       std::vector<std::string>(projects.size()), std::vector<bool>(projects.size())};
  std::vector<std::size_t> entries;
  for (std::size_t pi = 0; pi < projects.size(); ++pi)
    if ((found.entry[pi] = installed_entry(projects[pi], env, found.matched[pi]))) entries.push_back(*found.entry[pi]);
  const std::vector<bool> intact = env::env_trees_intact(env, entries);
  for (std::size_t pi = 0, k = 0; pi < projects.size(); ++pi)
    if (found.entry[pi]) found.intact[pi] = intact[k++];
  return found;
}

// The downloads the sync loop is going to make, in its order, found by the
// same checks with no side effect: provided and kept projects are passed
// over, and the list ends at the first project the loop would fail on or
// whose IRI and version an earlier listed project shares (installing that
// one may keep this one). Downloads go ahead only when there are two or
// more.
DownloadsAhead plan_downloads(const std::vector<Project>& projects, const env::LocalDirectoryEnv& env,
                              const FoundInstalled& found, const SyncSettings& settings,
                              const solve::InMemoryMap& provided) {
  DownloadsAhead ahead;
  if (!settings.client) return ahead;
  std::vector<remote::KparFetch> fetches;
  std::set<std::pair<std::string_view, std::string_view>> listed;
  const auto plan = [&] {
    for (std::size_t pi = 0; pi < projects.size(); ++pi) {
      const Project& project = projects[pi];
      if (project.identifiers.empty() || project.sources.empty()) return;
      if (auto in_tooling = provided_version(project, provided)) {
        if (!*in_tooling) return;
        continue;
      }
      if (found.entry[pi]) continue;
      for (const std::string& id : project.identifiers)
        if (!listed.emplace(id, project.version).second) return;
      for (std::size_t si = 0; si < project.sources.size(); ++si) {
        const Source& source = project.sources[si];
        if (std::holds_alternative<EditableSource>(source)) break;
        std::optional<std::pair<std::string, ExpectedArchive>> archive;
        if (const auto* s = std::get_if<IndexKparSource>(&source))
          archive.emplace(s->index_kpar, ExpectedArchive{s->kpar_digest, s->kpar_size});
        else if (const auto* r = std::get_if<RemoteKparSource>(&source))
          archive.emplace(r->remote_kpar, ExpectedArchive{r->kpar_digest, r->kpar_size});
        if (!archive) continue;
        auto url = url::Url::parse(archive->first);
        if (!url) return;
        ahead.fetch_of[{pi, si}] = fetches.size();
        fetches.push_back({std::move(*url), std::move(archive->second)});
      }
    }
  };
  plan();
  if (fetches.size() < 2) {
    ahead.fetch_of.clear();
    return ahead;
  }
  ahead.staged.resize(fetches.size());
  // The slots' storage stays where it is when `ahead` is moved.
  std::optional<StagedKpar>* slots = ahead.staged.data();
  ahead.pool = std::make_unique<remote::KparPrefetch>(
      *settings.client, settings.policy, std::move(fetches), kDownloadThreads, kDownloadsAhead,
      [slots](std::size_t i, const remote::DownloadedKpar& kpar) { stage_ahead(kpar, slots[i]); },
      download_place(env));
  return ahead;
}

// Hands `project` the download made ahead for source `si` of project `pi`,
// if one was, and points `staged` at the copy made ahead from it, if one
// was. False when the wait for it was interrupted.
template <typename P>
bool adopt_ahead(DownloadsAhead& ahead, std::size_t pi, std::size_t si, P& project, StagedKpar*& staged) {
  staged = nullptr;
  auto it = ahead.fetch_of.find({pi, si});
  if (it == ahead.fetch_of.end()) return true;
  auto fetched = ahead.pool->take(it->second);
  if (fetched.interrupted) return false;
  if (!fetched.kpar) return true;
  if (fetched.kpar->outcome) ahead.in_use = *fetched.kpar->outcome;
  project.adopt(std::move(*fetched.kpar));
  if (auto& slot = ahead.staged[it->second]) staged = &*slot;
  ahead.in_use_staged = ahead.in_use && staged != nullptr;
  return true;
}

// A project read error, as a sync reports one.
SyncInstallError project_read(const project::LocalSrcError& err) {
  return SyncInstallError::ProjectRead{shared_error(err)};
}

// Whether the canonical checksum of a project with these records reads the
// file at `path`: its checksum entry is not recorded as "SHA256".
bool checksum_reads(const project::ProjectRecords& records, std::string_view path) {
  if (!records.second || !records.second->checksum) return false;
  const auto* entry = records.second->checksum->find(path);
  return entry != nullptr && entry->algorithm != project::kCanonicalAlgorithm;
}

// Why the copy staged from a local source may not stand for the locked
// project (`recorded`), if it may not: the checksum of what the copy read,
// its records and the files as they were hashed on their way into the
// tree, is another (BadChecksum); or, before that checksum could be
// known, the copy failed to read a record or a file the checksum reads,
// which is the project's failed read, as when the checksum is computed
// alone (ProjectRead). Any other failure of the copy is left to the
// install, which reports it.
std::optional<SyncInstallError> refuse_staged(const std::string& iri, const EnvProjectChecksum& recorded,
                                              const env::DigestingSource<LocalSrcProject>& read,
                                              const env::StagedTree<project::LocalSrcError>& staged) {
  using Copy = env::InstallationError<project::LocalSrcError>;
  const auto& records = read.records();
  if (records && records->first && records->second) {
    auto actual = project::canonical_checksum_of_digests(*records->first, *records->second,
                                                         [&](std::string_view path) { return read.digest(path); });
    if (actual) {
      auto found = EnvProjectChecksum::src(std::move(*actual));
      if (found != recorded) return SyncInstallError::BadChecksum{iri, recorded, std::move(found)};
      return std::nullopt;
    }
  }
  // A whole copy read every file its checksum reads.
  if (staged.copied) internal_error("a whole copy of a local source left its checksum unknown");
  const Copy& failed = staged.copied.error();
  if (failed.holds<Copy::IncompleteSource>()) return project_read(project::LocalSrcError::MissingInfoMeta{});
  const auto* unread = failed.get_if<Copy::ProjectRead>();
  if (!records) return unread ? std::optional(project_read(unread->err)) : std::nullopt;
  const auto& file = read.failed();
  if (!file || !checksum_reads(*records, file->path)) return std::nullopt;
  if (file->read)
    return project_read(project::LocalSrcError::Io{FsIoError::ReadFile{file->path, *file->read}});
  return unread ? std::optional(project_read(unread->err)) : std::nullopt;
}

// Installs a project from a local directory, which may change while it is
// read: a link to it flipped to another directory, a file in it renamed
// over. So the directory is opened once and held, and every record and
// file is read once, below it: each file's bytes are hashed on their way
// into a staging tree of the environment, and the tree is placed only when
// the checksum of what it holds is the lock's. Nothing read is read again,
// and texts name the directory as the lock does.
std::expected<void, SyncInstallError> install_held_directory(const std::string& iri, std::string_view version,
                                                             const std::optional<EnvProjectChecksum>& recorded,
                                                             const LocalSrcProject& source,
                                                             env::LocalDirectoryEnv& env) {
  auto root = locate_directory(source.project_path);
  if (!root)
    return std::unexpected(
        project_read(project::LocalSrcError::Io{FsIoError::OpenFile{source.project_path, std::move(root.error())}}));
  LocalSrcProject held = source;
  held.held_source = std::make_shared<const UniqueFd>(std::move(*root));
  if (!recorded) return install_checked_project(iri, version, recorded, held, env);
  const env::DigestingSource read(held);
  std::optional<env::EnvStaging> own;
  auto staged = env::stage_project(env, read, own);
  if (!staged) {
    using Failed = env::EnvInstallError<project::LocalSrcError>;
    const Failed failed(Failed::Installation{env::EnvPutError<project::LocalSrcError>(
        env::EnvPutError<project::LocalSrcError>::Write{env::LocalDirectoryEnvWriteError::Io{std::move(staged.error())}})});
    return std::unexpected(SyncInstallError::InstallFail{iri, shared_error(failed)});
  }
  if (auto refused = refuse_staged(iri, *recorded, read, *staged)) return std::unexpected(std::move(*refused));
  return install_checked_project(iri, version, recorded, held, env, &*staged);
}

// Installs one non-editable source of a project (source `si` of project
// `pi` in the lock); `iri` is its first identifier, or none.
std::expected<void, SyncInstallError> install_source(const Project& project, const std::optional<std::string>& iri,
                                              const Source& source, env::LocalDirectoryEnv& env,
                                              const SyncSettings& settings, DownloadsAhead& ahead, std::size_t pi,
                                              std::size_t si) {
  const auto recorded = lock::env_checksum_of_source(source);
  const auto expected_publisher = std::optional<std::optional<std::string>>(project.publisher);
  return std::visit(
      [&](const auto& s) -> std::expected<void, SyncInstallError> {
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<S, EditableSource>) {
          internal_error("editable sources are not installed");
        } else if constexpr (std::is_same_v<S, LocalSrcSource>) {
          if (!iri) return std::unexpected(SyncInstallError::MissingIriSrcPath{s.src_path});
          LocalSrcProject p(under_base(settings.base_dir, s.src_path), s.src_path, s.checksum, project.name,
                            expected_publisher);
          log::debug(log::targets::kSyncCommand, "trying to install `{}` from src_path `{}`", *iri, s.src_path);
          return install_held_directory(*iri, project.version, recorded, p, env);
        } else if constexpr (std::is_same_v<S, LocalKparSource>) {
          if (!iri) return std::unexpected(SyncInstallError::MissingIriLocalKparPath{s.kpar_path});
          // The archive may hold its project below one top folder.
          LocalKparProject p(under_base(settings.base_dir, s.kpar_path), s.kpar_path, ArchiveRootDetect{});
          p.expected_archive = ExpectedArchive{s.kpar_digest, s.kpar_size};
          p.expected_name = project.name;
          p.expected_publisher = project.publisher;
          log::debug(log::targets::kSyncCommand, "trying to install `{}` from kpar_path: {}", *iri, s.kpar_path);
          return install_locked_project(*iri, project.version, recorded, p, env);
        } else if constexpr (std::is_same_v<S, RemoteKparSource>) {
          if (!iri) return std::unexpected(SyncInstallError::MissingIriRemoteKparPath{s.remote_kpar});
          if (!settings.client) return std::unexpected(SyncInstallError::MissingRemoteKparStorage{*iri});
          auto url = parse_remote(s.remote_kpar);
          if (!url) return std::unexpected(std::move(url.error()));
          auto p = remote::RemoteKparProject::create(s.remote_kpar, *settings.client, settings.policy,
                                                     ExpectedArchive{s.kpar_digest, s.kpar_size});
          if (!p) return std::unexpected(SyncInstallError::InvalidRemoteSource{s.remote_kpar, p.error().message()});
          p->stage_in(download_place(env));
          StagedKpar* staged = nullptr;
          if (!adopt_ahead(ahead, pi, si, *p, staged)) return std::unexpected(SyncInstallError::Interrupted{});
          log::debug(log::targets::kSyncCommand, "trying to install `{}` from remote_kpar: {}", *iri,
                     url::redact_url_userinfo(s.remote_kpar));
          return install_locked_project(*iri, project.version, recorded, *p, env, staged);
        } else if constexpr (std::is_same_v<S, IndexKparSource>) {
          if (!iri) return std::unexpected(SyncInstallError::MissingIriIndexKparUrl{s.index_kpar});
          if (!settings.client) return std::unexpected(SyncInstallError::MissingIndexKparStorage{*iri});
          auto url = parse_remote(s.index_kpar);
          if (!url) return std::unexpected(std::move(url.error()));
          auto p = remote::IndexKparProject::create(s.index_kpar, *settings.client, settings.policy, s.kpar_size,
                                                    s.kpar_digest);
          if (!p) return std::unexpected(SyncInstallError::InvalidRemoteSource{s.index_kpar, p.error().message()});
          p->stage_in(download_place(env));
          StagedKpar* staged = nullptr;
          if (!adopt_ahead(ahead, pi, si, *p, staged)) return std::unexpected(SyncInstallError::Interrupted{});
          log::debug(log::targets::kSyncCommand, "trying to install `{}` from index_kpar: {}", *iri,
                     url::redact_url_userinfo(s.index_kpar));
          return install_locked_project(*iri, project.version, recorded, *p, env, staged);
        } else if constexpr (std::is_same_v<S, RemoteSrcSource>) {
          if (!iri) return std::unexpected(SyncInstallError::MissingIriRemoteSrc{s.remote_src});
          if (!settings.client) return std::unexpected(SyncInstallError::MissingRemoteSrcStorage{*iri});
          auto url = parse_remote(s.remote_src);
          if (!url) return std::unexpected(std::move(url.error()));
          remote::RemoteSrcProject p(std::move(*url), s.checksum, *settings.client, settings.policy);
          log::debug(log::targets::kSyncCommand, "trying to install `{}` from remote_src: {}", *iri,
                     url::redact_url_userinfo(s.remote_src));
          return install_locked_project(*iri, project.version, recorded, p, env);
        } else {
          if (!iri) return std::unexpected(SyncInstallError::MissingIriRemoteGitUrl{s.remote_git});
          auto p = remote::RemoteGitProject::create(
              s.remote_git, settings.client ? std::optional<http::Client>(*settings.client) : std::nullopt);
          if (!p) return std::unexpected(SyncInstallError::GitDownload{s.remote_git, std::move(p.error())});
          log::debug(log::targets::kSyncCommand, "trying to install `{}` from remote_git: {}", *iri,
                     url::redact_url_userinfo(s.remote_git));
          // The clone's temporary directory goes with `p` when this returns.
          auto installed = env::install_project(*iri, project.version, *p, std::nullopt, env, true, true);
          if (!installed) return std::unexpected(SyncInstallError::InstallFail{*iri,shared_error(std::move(installed.error()))});
          return {};
        }
      },
      source);
}

// Removes what the lock does not hold. An installed version stays when a
// lock project lists it under any of its identifiers, the same match that
// counts a project as kept, so a kept project is never pruned. Workspace
// entries belong to the user and are left alone.
std::expected<void, SyncInstallError> prune(const std::vector<Project>& projects, env::LocalDirectoryEnv& env,
                                     SyncOutcome& outcome, bool& changed) {
  log::debug(log::targets::kSyncCommand, "pruning unneeded projects from env");
  std::unordered_map<std::string_view, std::vector<std::string_view>> lock_versions;
  for (const Project& p : projects)
    for (const std::string& id : p.identifiers) lock_versions[id].push_back(p.version);
  std::unordered_set<std::string> in_workspace;
  for (const env::EnvProject& e : env.metadata.projects)
    if (e.workspace) in_workspace.insert(e.identifiers.begin(), e.identifiers.end());
  for (const std::string& iri : env.uris()) {
    // Between projects: each removal leaves `env.toml` and the trees in an
    // old or a new state, and what is left is swept by the next sync.
    if (interrupted()) return std::unexpected(SyncInstallError::Interrupted{});
    // Removals leave workspace entries in place: the set stays true.
    if (in_workspace.contains(iri)) {
      log::debug(log::targets::kSyncCommand, "keeping workspace project `{}` in env", iri);
      continue;
    }
    const std::vector<std::string> installed = env.versions(iri);
    auto it = lock_versions.find(iri);
    if (it == lock_versions.end()) {
      log::debug(log::targets::kSyncCommand, "deleting project `{}` from env: not present in lock", iri);
      // A removal that fails has changed nothing: the subject is what the
      // environment holds still.
      if (auto removed = env.remove_project(iri); !removed)
        return std::unexpected(
            pruning_failed(std::move(removed.error()), pruning_subject(env, iri, installed, std::nullopt)));
      for (const std::string& version : installed) outcome.pruned.push_back({iri, version});
      changed = true;
      continue;
    }
    for (const std::string& version : installed) {
      if (std::ranges::find(it->second, version) != it->second.end()) continue;
      log::debug(log::targets::kSyncCommand, "deleting project `{}` version {} from env: not present in lock", iri,
                 version);
      if (auto removed = env.remove_project_version(iri, version); !removed)
        return std::unexpected(
            pruning_failed(std::move(removed.error()), pruning_subject(env, iri, installed, version)));
      outcome.pruned.push_back({iri, version});
      changed = true;
    }
  }
  return {};
}

// Installs and prunes; sync_projects writes what is left of env.toml.
std::expected<void, SyncInstallError> install_and_prune(const std::vector<lock::Project>& projects,
                                                 env::LocalDirectoryEnv& env, const SyncSettings& settings,
                                                 SyncOutcome& outcome, bool& changed) {
  static const solve::InMemoryMap kNoneProvided;
  const solve::InMemoryMap& provided = settings.provided ? *settings.provided : kNoneProvided;
  if (auto checked = check_local_sources(projects, settings); !checked) return checked;
  // What is installed already answers the loop until it changes anything.
  const FoundInstalled found = find_installed(projects, env);
  // Ended (its downloads stopped and dropped) whenever the loop returns.
  DownloadsAhead ahead = plan_downloads(projects, env, found, settings, provided);
  for (std::size_t pi = 0; pi < projects.size(); ++pi) {
    const Project& project = projects[pi];
    // Between projects: each one is installed whole or not at all.
    if (interrupted()) return std::unexpected(SyncInstallError::Interrupted{});
    const std::optional<std::string> iri =
        project.identifiers.empty() ? std::nullopt : std::optional<std::string>(project.identifiers.front());
    auto is_provided = check_provided(project, provided);
    if (!is_provided) return std::unexpected(std::move(is_provided.error()));
    if (*is_provided) continue;
    if (project.sources.empty()) return std::unexpected(SyncInstallError::MissingSource{project.identifiers});
    // A directory that is a member of the workspace is that member, used
    // where it lies as the member's own sync uses it: never a copy, which
    // the member's entry would refuse to be replaced by.
    if (const auto* local = std::get_if<LocalSrcSource>(&project.sources.front());
        local && workspace_member_at(settings.workspace, local->src_path)) {
      log::debug(log::targets::kSyncCommand, "using workspace project from `{}` where it lies", local->src_path);
      if (iri) outcome.kept.push_back({*iri, project.version});
      continue;
    }
    std::string matched;
    std::optional<std::size_t> at;
    if (changed)
      at = installed_entry(project, env, matched);
    else if ((at = found.entry[pi]))
      matched = found.matched[pi];
    if (at) {
      // env.toml alone proves nothing: the tree must be there as installed,
      // else it is installed again.
      if (changed ? env::env_tree_intact(env, env.metadata.projects[*at]) : found.intact[pi]) {
        if (auto other = copied_source_changed(project, settings)) return std::unexpected(std::move(*other));
        log::debug(log::targets::kSyncCommand, "`{}` found in .kestro", matched);
        outcome.kept.push_back({*iri, project.version});
        continue;
      }
      log::debug(log::targets::kSyncCommand, "`{}` {} is missing from .kestro or changed there, installing it again",
                 matched, project.version);
    }
    bool editable = false;
    for (std::size_t si = 0; si < project.sources.size(); ++si) {
      const Source& source = project.sources[si];
      if (const auto* e = std::get_if<EditableSource>(&source)) {
        log::debug(log::targets::kSyncCommand, "skipping installation of editable project from `{}`", e->editable);
        if (iri) outcome.kept.push_back({*iri, project.version});
        editable = true;
        break;
      }
      auto installed = install_source(project, iri, source, env, settings, ahead, pi, si);
      ahead.release_in_use(installed.has_value());
      if (!installed) {
        if (!iri || installed.error().holds<SyncInstallError::Interrupted>()) return installed;
        std::string subject = installing_subject(*iri, project.version, source, env, settings);
        return std::unexpected(std::move(installed.error()).about(std::move(subject)));
      }
    }
    if (editable) continue;
    if (iri) outcome.installed.push_back({*iri, project.version});
    changed = true;
  }
  if (!settings.no_prune)
    if (auto pruned = prune(projects, env, outcome, changed); !pruned) return pruned;
  return {};
}

// Installs and prunes; install_projects settles what is left.
std::expected<void, SyncInstallError> sync_projects(const std::vector<lock::Project>& projects, env::LocalDirectoryEnv& env,
                                             const SyncSettings& settings, SyncOutcome& outcome) {
  // Entries are found through an index for the whole sync, and env.toml is
  // written through one spare file swapped in each time, new entries a few
  // times a second rather than after each installed project, and whatever
  // waits when the work ends, well or not: a tree installed but not yet
  // listed is recorded as placed, and a sync killed before the entry is
  // written leaves it for the next sweep to remove.
  const env::EnvBatch batch(env);
  bool changed = false;
  auto synced = install_and_prune(projects, env, settings, outcome, changed);
  auto written = env::flush_env_metadata(env);
  if (!synced) return synced;
  if (!written)
    return std::unexpected(
        SyncInstallError(SyncInstallError::EnvWrite{env::LocalDirectoryEnvWriteError::Io{std::move(written.error())}}));
  // env.toml on disk holds every entry by now: a tree recorded as placed
  // that none stands for is a part a removal left.
  env::settle_placed_trees(env);
  if (!changed) log::info(log::targets::kSyncCommand, "{:>12} nothing to do: env is already up to date", " ");
  return {};
}

// The environment's `env.toml` as it stands on disk: below the tree held
// open when there is one (no link followed), else by path.
std::expected<std::string, FsIoError> read_env_metadata(const env::LocalDirectoryEnv& env) {
  if (env.tree)
    return utf8_content(env.tree->read_file(env::kEnvMetadataFile, kMaxRecordFileSize), env.metadata_path());
  return read_utf8_file(env.metadata_path(), kMaxRecordFileSize);
}

}  // namespace

std::expected<void, SyncInstallError> install_projects(const std::vector<lock::Project>& projects, env::LocalDirectoryEnv& env,
                                       const SyncSettings& settings, SyncOutcome& outcome) {
  log_status(log::targets::kSyncCommand, "Syncing", "env");
  env::remove_env_leftovers(env);
  auto synced = sync_projects(projects, env, settings, outcome);
  // A sync that failed midway settles as one that ended there would, so a
  // lock synced whole leaves what it leaves synced project by project. What
  // env.toml on disk lists decides, not what a failed write left in memory;
  // an interrupted sync leaves this to the next one.
  if (!synced && !synced.error().holds<SyncInstallError::Interrupted>())
    if (auto text = read_env_metadata(env))
      if (auto metadata = env::parse_env_toml(env.metadata_path(), *text))
        env::settle_placed_trees(env::LocalDirectoryEnv{env.environment_path, std::move(*metadata), {}, {}, env.tree});
  return synced;
}

namespace {

// The path an editable entry gives the project at `project_dir`: as the
// directory holding the environment sees it ("." when that is the project,
// the member's path in a member below the workspace root).
std::string own_editable_path(const env::LocalDirectoryEnv& env, const std::filesystem::path& project_dir) {
  return env::member_dir_from_root(project_dir, env.environment_path.parent_path()).value_or(".");
}

}  // namespace

void retain_env_projects(env::LocalDirectoryEnv& env, const lock::Lock& lock,
                         const std::optional<env::LoadedWorkspace>& workspace, const std::string& own_path) {
  std::erase_if(env.metadata.projects, [](const env::EnvProject& e) { return !env::is_under_env_lib(e); });
  const env::LoadedWorkspace* in_workspace = workspace ? &*workspace : nullptr;
  for (const lock::Project& project : lock.project) {
    if (project.sources.empty()) continue;
    const auto* editable = std::get_if<EditableSource>(&project.sources.front());
    const auto* local = std::get_if<LocalSrcSource>(&project.sources.front());
    // A workspace member reached as a directory is used where it lies.
    if (!editable && !(local && workspace_member_at(in_workspace, local->src_path))) continue;
    env::EnvProject entry;
    entry.publisher = project.publisher;
    entry.name = project.name;
    entry.version = project.version;
    // The lock's own project is "." wherever the lock sits; every other
    // editable path is already written from the directory holding the
    // environment.
    if (!editable) entry.path = env::normal_member_path(local->src_path);
    else entry.path = editable->editable == "." ? own_path : editable->editable;
    entry.identifiers = project.identifiers;
    entry.usages = project.usages;
    entry.editable = true;
    entry.workspace = workspace_member_at(in_workspace, entry.path) != nullptr;
    env.metadata.projects.push_back(std::move(entry));
  }
  env.entries_changed();
}

std::expected<void, SyncEnvironmentError> sync_environment(const lock::Lock& lock, env::LocalDirectoryEnv& env,
                                                   const SyncSettings& settings,
                                                   const std::optional<env::LoadedWorkspace>& workspace,
                                                   const std::filesystem::path& project_dir, SyncOutcome& outcome) {
  if (auto synced = install_projects(lock.project, env, settings, outcome); !synced)
    return std::unexpected(SyncEnvironmentError::Sync{std::move(synced.error())});
  retain_env_projects(env, lock, workspace, own_editable_path(env, project_dir));
  // A sync that changed nothing leaves `env.toml` untouched, modification
  // time included.
  if (auto current = read_env_metadata(env); current && *current == env.metadata_text.render(env.metadata))
    return {};
  if (auto written = env::write_env_metadata(env); !written)
    return std::unexpected(SyncEnvironmentError::WriteMetadata{std::move(written.error())});
  return {};
}

std::expected<env::LocalDirectoryEnv, env::EnvCreateError> get_or_create_env(
    std::optional<env::LocalDirectoryEnv> found, const EnvironmentHold& hold) {
  if (found) {
    found->tree = hold.tree;
    return std::move(*found);
  }
  // The hold has made the directory, or found it without `env.toml`: the
  // environment starts in the directory held.
  return env::create_env_in(hold.tree);
}

std::string SyncCommandError::text_of(const ReadLockFile& v) {
  const auto* read = v.err.get_if<FsIoError::ReadFile>();
  return fmt::format("failed to read lockfile `{}`: {}", v.path.string(), read ? read->io.message() : v.err.message());
}

ChainInText SyncCommandError::text_of(const NoLockFile& v) {
  return {fmt::format("no lockfile at `{}`; run `lock` first (", v.path.string()), ")"};
}

ChainInText SyncCommandError::text_of(const ParseLockFile& v) {
  if (!v.path) return {"invalid lockfile: "};
  return {fmt::format("invalid lockfile `{}`:\n", v.path->string())};
}

namespace {

// The lock of a sync request: its text, the lock file, or a new lock.
std::expected<lock::Lock, SyncCommandError> sync_lock(SyncRequest& request) {
  std::optional<std::filesystem::path> path;
  std::string text;
  // A lock file that a link leads out of the project and its workspace is
  // not quoted in an error: it may be any file of the machine.
  toml::Excerpt excerpt = toml::Excerpt::Quoted;
  if (request.lock_text) {
    text = *request.lock_text;
  } else {
    path = request.lock.project_dir / kLockFileName;
    std::vector<std::filesystem::path> own{request.lock.project_dir};
    if (const auto& workspace = request.lock.run.place.workspace) own.push_back(workspace->root);
    auto read = read_utf8_file_placed(*path, own, kMaxRecordFileSize);
    if (!read) {
      if (request.missing_lock == MissingLockFile::Fail)
        return std::unexpected(SyncCommandError::NoLockFile{*path, std::move(read.error())});
      // Only a lock file that is not there is made here; one that cannot be
      // read is reported, not replaced.
      const auto* failed = read.error().get_if<FsIoError::ReadFile>();
      if (!failed || !failed->io.is_not_found())
        return std::unexpected(SyncCommandError::ReadLockFile{*path, std::move(read.error())});
      // Outside every project the directory is locked as it stands: the
      // lock fails on its missing project record before anything is
      // written, and the environment is made only after a lock.
      LockRequest relock = request.lock;
      relock.write = true;
      auto locked = command_lock(std::move(relock));
      if (!locked) return std::unexpected(SyncCommandError::Lock{std::move(locked.error())});
      return std::move(locked->lock);
    }
    text = std::move(read->text);
    if (!read->inside) excerpt = toml::Excerpt::Withheld;
  }
  auto parsed = lock::parse_lock(text, excerpt);
  if (!parsed) return std::unexpected(SyncCommandError::ParseLockFile{std::move(path), std::move(parsed.error())});
  return std::move(*parsed);
}

}  // namespace

std::expected<SyncCommandOutcome, SyncCommandError> sync_locked_project(const lock::Lock& lock, SyncRequest request,
                                                                        const EnvironmentHold& hold) {
  Run& run = request.lock.run;
  const solve::InMemoryMap provided = in_memory_projects(run.resolution.include_std, request.lock.provided);
  Place& place = run.place;
  auto environment = get_or_create_env(std::move(place.environment), hold);
  if (!environment) return std::unexpected(SyncCommandError::Environment{std::move(environment.error())});
  const auto& workspace = place.workspace;
  const SyncSettings settings{workspace ? workspace->root : request.lock.project_dir, &run.client, run.policy,
                              &provided, request.no_prune, workspace ? &*workspace : nullptr};
  SyncCommandOutcome done;
  if (auto synced = sync_environment(lock, *environment, settings, workspace, request.lock.project_dir, done.outcome); !synced)
    return std::unexpected(SyncCommandError::Sync{std::move(synced.error()), std::move(done.outcome)});
  done.entries = std::move(environment->metadata.projects);
  return done;
}

std::expected<SyncCommandOutcome, SyncCommandError> command_sync(SyncRequest request) {
  // The lock file is read (or made) with the project held, and stays held
  // through the sync: an edit in progress is waited for, and its lock is
  // the one installed.
  std::optional<FileLock> project;
  if (!request.lock_text) {
    auto held = hold_project(request.lock.project_dir);
    if (!held) return std::unexpected(SyncCommandError::Hold{std::move(held.error())});
    project.emplace(std::move(*held));
  }
  auto locked = sync_lock(request);
  if (!locked) return std::unexpected(std::move(locked.error()));
  auto environment = hold_environment(request.lock.run.place);
  if (!environment) return std::unexpected(sync_hold_error(std::move(environment.error())));
  return sync_locked_project(*locked, std::move(request), *environment);
}

SyncRequest project_sync_request(Run run, std::filesystem::path project_dir, bool no_prune) {
  return SyncRequest{current_lock_request(std::move(run), std::move(project_dir)), std::nullopt, MissingLockFile::Lock,
                     no_prune};
}

SyncCommandError sync_hold_error(const EnvironmentHoldError& error) {
  if (const auto* hold = error.get_if<EnvironmentHoldError::Hold>()) return SyncCommandError::Hold{hold->err};
  return SyncCommandError::Reopen{error.get_if<EnvironmentHoldError::Reopen>()->err};
}

}  // namespace kestro::commands

// The error sums of sync.hpp, compiled here once.
template class kestro::ErrorSum<kestro::commands::SyncCommandError, kestro::commands::SyncCommandVariants>;
template class kestro::ErrorSum<kestro::commands::SyncEnvironmentError, kestro::commands::SyncEnvironmentVariants>;
template class kestro::ErrorSum<kestro::commands::SyncInstallError, kestro::commands::SyncInstallVariants>;
