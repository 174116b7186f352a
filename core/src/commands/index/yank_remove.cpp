// `index yank` and `index remove`: moving versions and projects of a local
// index forward in status. Entries stay in the order they were read.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "index_files.hpp"
#include "kestro/commands/index/add_error.hpp"
#include "kestro/commands/index/edit_error.hpp"
#include "kestro/commands/index/local_index.hpp"
#include "kestro/index/index_location.hpp"
#include "kestro/utils/fs.hpp"
#include "kestro/utils/log.hpp"
#include "kestro/utils/log_targets.hpp"
#include "kestro/utils/styles.hpp"

namespace kestro::commands {

using index::index_project_display;
using index::index_project_path_string;
using model::IndexFileError;
using model::IndexJson;
using model::IndexProject;
using model::IndexProjectStatus;
using model::VersionEntry;
using model::VersionStatus;
using model::VersionsJson;
using model::parse_index_json;
using model::parse_versions_json;
using model::split_index_iri;

namespace {

// Only a broken JSON file comes with advice.
template <typename Err>
IndexError edit_error(Err err) {
  std::optional<std::string> suggestion;
  if (err.template holds<typename Err::InvalidJsonFile>()) suggestion = kInvalidIndexJsonSuggestion;
  return index_error(std::move(err), std::move(suggestion));
}

// A list file's failure; `root` names the index for a missing `index.json`.
template <typename Err>
Err from_list_file(const IndexFileError& err, const fs::path& root) {
  if (const auto* json = err.get_if<IndexFileError::Json>())
    return typename Err::InvalidJsonFile{display_path(json->path), json->json};
  if (const auto* missing = err.get_if<IndexFileError::NotFound>())
    return typename Err::NotAnIndex{display_path(root), missing->fs};
  return typename Err::Io{err.get_if<IndexFileError::Io>()->fs};
}

// The project an edit works on, found in the project list.
struct IndexedProject {
  // The index root held open; every write of the edit is made below it.
  std::optional<OwnedTree> root;
  // Held for the whole edit.
  std::optional<IndexLock> lock;
  IndexJson index;
  std::size_t position = 0;  // in `index.projects`
  std::string identifier;
  std::string relative;  // the project's directory below the root
  fs::path dir;
};

template <typename Err>
std::expected<IndexedProject, Err> find_project(const fs::path& root, std::string_view iri) {
  using Fail = std::unexpected<Err>;
  auto is_root = is_index_root(root);
  if (!is_root) return Fail(typename Err::Io{std::move(is_root.error())});
  if (!*is_root) return Fail(typename Err::IndexRootNotFound{display_path(root)});
  IndexedProject found;
  auto opened = open_index_root(root);
  if (!opened) return Fail(typename Err::Io{std::move(opened.error())});
  found.root.emplace(std::move(*opened));
  auto held = lock_index(*found.root);
  if (!held) return Fail(typename Err::Io{std::move(held.error())});
  found.lock.emplace(std::move(*held));
  auto index = parse_index_json(*found.root, kIndexJson);
  if (!index) return Fail(from_list_file<Err>(index.error(), root));
  found.index = std::move(*index);
  auto key = split_index_iri(iri);
  if (!key) return Fail(typename Err::InvalidIri{std::move(key.error())});
  found.identifier = index_project_display(*key);
  auto& projects = found.index.projects;
  auto at = std::ranges::find(projects, found.identifier, &IndexProject::iri);
  if (at == projects.end()) return Fail(typename Err::ProjectNotFound{found.identifier});
  found.position = static_cast<std::size_t>(at - projects.begin());
  found.relative = index_project_path_string(*key);
  found.dir = root / found.relative;
  return found;
}

// The project's directory held open, with its version list made when
// missing; a link at the publisher's or the project's directory is refused.
template <typename Err>
std::expected<OwnedTree, Err> project_dir(const IndexedProject& project) {
  auto dir = open_project_dir(*project.root, project.relative);
  if (!dir) return std::unexpected(Err(typename Err::Io{std::move(dir.error())}));
  return std::move(*dir);
}

// Writes the project's version list in its directory held open.
std::expected<void, FsIoError> rewrite_versions(const IndexedProject& project, const VersionsJson& versions) {
  auto dir = open_project_dir(*project.root, project.relative);
  if (!dir) return std::unexpected(std::move(dir.error()));
  return rewrite_open_file(*dir, kVersionsJson, to_pretty_json(versions));
}

// The project's version list, read in its directory held open; created
// empty when missing.
template <typename Err>
std::expected<VersionsJson, Err> read_versions(const IndexedProject& project) {
  auto dir = open_project_dir(*project.root, project.relative);
  if (!dir && !dir.error().io().is_not_found()) return std::unexpected(Err(typename Err::Io{std::move(dir.error())}));
  // A missing directory is the list's failure to open.
  auto versions = dir ? parse_versions_json(*dir, kVersionsJson)
                      : std::expected<VersionsJson, IndexFileError>(std::unexpect, IndexFileError::NotFound{FsIoError::OpenFile{
                            project.dir / kVersionsJson, dir.error().io()}});
  if (!versions) {
    Err err = from_list_file<Err>(versions.error(), project.dir);
    if (const auto* missing = err.template get_if<typename Err::NotAnIndex>()) err = typename Err::Io{missing->source};
    return std::unexpected(std::move(err));
  }
  return std::move(*versions);
}

// A version text names a directory under the project's: it must be one
// normal path component, or removing it could reach outside the project.
bool is_single_component(std::string_view version) {
  return !version.empty() && version != "." && version != ".." && version.find('/') == std::string_view::npos &&
         version.find('\0') == std::string_view::npos;
}

std::expected<void, FsIoError> check_component(const OwnedTree& project_dir, std::string_view version) {
  if (is_single_component(version)) return {};
  return std::unexpected(FsIoError::RmDir{project_dir.path() / version,
                                          IoError::custom("invalid input: version is not a single path component")});
}

// A link standing in a version directory's place is no directory of the
// index: RmDir naming the link and its target.
std::expected<void, FsIoError> refuse_linked_version(const OwnedTree& project_dir, const std::string& version) {
  const auto st = project_dir.status(version);
  if (!st || !S_ISLNK(st->st_mode)) return {};
  const fs::path dir = project_dir.at(version);
  return std::unexpected(FsIoError::RmDir{dir, IoError::custom(link_refusal_text(dir))});
}

// Removes a version directory with its contents; an absent one is a
// failure too, and so is a link standing in its place (neither it nor
// what it leads to goes).
std::expected<void, FsIoError> remove_version_dir(const OwnedTree& project_dir, const std::string& version) {
  const fs::path dir = project_dir.at(version);
  const auto st = project_dir.status(version);
  if (!st) return std::unexpected(FsIoError::RmDir{dir, IoError::from_errno(ENOENT)});
  if (auto linked = refuse_linked_version(project_dir, version); !linked) return linked;
  if (auto removed = project_dir.remove_all(version); !removed)
    return std::unexpected(FsIoError::RmDir{dir, removed.error().io()});
  return {};
}

// Marks the entry removed, writes the list, then deletes the directory.
std::expected<void, FsIoError> remove_entry(const OwnedTree& project_dir, VersionsJson& versions,
                                            VersionEntry& entry) {
  // Refused before the entry is marked, so the list still tells the truth.
  if (auto linked = refuse_linked_version(project_dir, entry.version); !linked) return linked;
  entry.status = VersionStatus::Removed;
  if (auto w = rewrite_open_file(project_dir, kVersionsJson, to_pretty_json(versions)); !w) return w;
  return remove_version_dir(project_dir, entry.version);
}

}  // namespace

std::expected<void, FsIoError> remove_all_index_versions(const OwnedTree& project_dir, VersionsJson& versions) {
  for (const auto& entry : versions.versions)
    if (entry.status != VersionStatus::Removed)
      if (auto checked = check_component(project_dir, entry.version); !checked) return checked;
  for (auto& entry : versions.versions)
    if (entry.status != VersionStatus::Removed)
      if (auto removed = remove_entry(project_dir, versions, entry); !removed) return removed;
  return {};
}

std::expected<bool, FsIoError> remove_index_version(const OwnedTree& project_dir, VersionsJson& versions,
                                                    std::string_view version, std::string_view iri) {
  for (const auto& entry : versions.versions)
    if (entry.version == version && entry.status != VersionStatus::Removed)
      if (auto checked = check_component(project_dir, version); !checked) return std::unexpected(checked.error());
  bool matched = false;
  for (auto& entry : versions.versions) {
    if (entry.version != version) continue;
    matched = true;
    if (entry.status == VersionStatus::Removed) {
      log::warn(log::targets::kIndexRemoveCommand, "{} version {} is already removed", iri, version);
      continue;
    }
    if (auto removed = remove_entry(project_dir, versions, entry); !removed) return std::unexpected(removed.error());
  }
  return matched;
}

std::expected<void, IndexError> command_index_yank(std::string iri, std::string version, std::filesystem::path index_root) {
  using Err = IndexYankError;
  auto fail = [](Err err) { return std::unexpected(edit_error(std::move(err))); };
  auto project = find_project<Err>(index_root, iri);
  if (!project) return fail(std::move(project.error()));
  auto versions = read_versions<Err>(*project);
  if (!versions) return fail(std::move(versions.error()));
  const std::string& identifier = project->identifier;
  log_status(log::targets::kIndexYankCommand, "Yanking", fmt::format("{} version {}", identifier, version));
  std::size_t matches = 0;
  for (auto& entry : versions->versions) {
    if (entry.version != version) continue;
    ++matches;
    switch (entry.status) {
      case VersionStatus::Available:
        entry.status = VersionStatus::Yanked;
        if (auto w = rewrite_versions(*project, *versions); !w) return fail(Err::Io{std::move(w.error())});
        break;
      case VersionStatus::Yanked:
        log::warn(log::targets::kIndexYankCommand, "{} version {} is already yanked", identifier, version);
        break;
      case VersionStatus::Removed: return fail(Err::VersionRemoved{identifier, version});
    }
  }
  if (matches == 0) return fail(Err::VersionNotFound{identifier, version});
  if (matches > 1)
    log::warn(log::targets::kIndexYankCommand, "{} had duplicate versions {}, all are yanked", identifier, version);
  return {};
}

std::expected<void, IndexError> command_index_remove(std::string iri, std::optional<std::string> version,
                                                std::filesystem::path index_root) {
  using Err = IndexRemoveError;
  auto fail = [](Err err) { return std::unexpected(edit_error(std::move(err))); };
  auto project = find_project<Err>(index_root, iri);
  if (!project) return fail(std::move(project.error()));
  const std::string& identifier = project->identifier;
  IndexProject& listed = project->index.projects[project->position];
  if (listed.status == IndexProjectStatus::Removed)
    log::warn(log::targets::kIndexRemoveCommand, "{} is already removed", identifier);
  else
    listed.status = IndexProjectStatus::Removed;
  const std::string index_text = to_pretty_json(project->index);
  auto versions = read_versions<Err>(*project);
  if (!versions) return fail(std::move(versions.error()));

  auto dir = project_dir<Err>(*project);
  if (!dir) return fail(std::move(dir.error()));

  if (!version) {
    log_status(log::targets::kIndexRemoveCommand, "Removing", identifier);
    if (auto removed = remove_all_index_versions(*dir, *versions); !removed)
      return fail(Err::Io{std::move(removed.error())});
    // The project is marked only once all its versions are gone.
    if (auto w = rewrite_open_file(*project->root, kIndexJson, index_text); !w)
      return fail(Err::Io{std::move(w.error())});
    return {};
  }
  // One version: the project stays as it is listed.
  log_status(log::targets::kIndexRemoveCommand, "Removing", fmt::format("{} version {}", identifier, *version));
  auto matched = remove_index_version(*dir, *versions, *version, identifier);
  if (!matched) return fail(Err::Io{std::move(matched.error())});
  if (!*matched) return fail(Err::VersionNotFound{identifier, *version});
  return {};
}

std::string IndexEditVariants::text_of(const IndexRootNotFound& v) {
  return fmt::format("index root directory `{}` not found", v.index_root);
}
std::string IndexEditVariants::text_of(const NotAnIndex& v) {
  return fmt::format(
      "directory `{}` is not an index as it doesn't have {} file; make sure you run `kestro index init` in this "
      "directory before adding any packages",
      v.index_root, "index.json");
}
std::string IndexEditVariants::text_of(const ProjectNotFound& v) { return fmt::format("Project {} doesn't exist", v.iri); }
std::string IndexEditVariants::text_of(const InvalidJsonFile& v) {
  return fmt::format("patching json `{}` failed as the current contents are invalid", v.path);
}
std::string IndexEditVariants::text_of(const VersionRemoved& v) {
  return fmt::format("{} version {} is removed so it cannot be yanked; removed version can only stay removed", v.iri,
                     v.version);
}
std::string IndexEditVariants::text_of(const VersionNotFound& v) {
  return fmt::format("{} version {} does not exist", v.iri, v.version);
}

}  // namespace kestro::commands

// The error sums of edit_error.hpp, compiled here once.
template class kestro::ErrorSum<kestro::commands::IndexRemoveError, kestro::commands::IndexRemoveVariants>;
template class kestro::ErrorSum<kestro::commands::IndexYankError, kestro::commands::IndexYankVariants>;
