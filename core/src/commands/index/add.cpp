// `index add`: one version of one project from a KPAR archive.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "index_files.hpp"
#include "kestro/commands/index/add_error.hpp"
#include "kestro/commands/kpar/kpar_archive.hpp"
#include "kestro/commands/index/local_index.hpp"
#include "kestro/index/index_location.hpp"
#include "kestro/model/validation.hpp"
#include "kestro/project/kpar_records.hpp"
#include "kestro/project/local_kpar.hpp"
#include "kestro/utils/fs.hpp"
#include "kestro/utils/log.hpp"
#include "kestro/utils/log_targets.hpp"
#include "kestro/utils/styles.hpp"

namespace kestro::commands {

using index::index_project_display;
using index::index_project_path_string;
using model::IndexFieldError;
using model::IndexFileError;
using model::IndexProject;
using model::IndexProjectKey;
using model::IndexProjectStatus;
using model::InterchangeProjectInfoRaw;
using model::VersionEntry;
using model::VersionStatus;
using model::VersionsJson;
using model::format_sha256_digest;
using model::normalize_index_name;
using model::normalize_index_publisher;
using model::parse_index_json;
using model::parse_versions_json;
using model::split_index_iri;
using project::OpenedKpar;
using project::kpar_file_sha256;
using project::kpar_file_size;

namespace {

template <typename T>
using AddResult = std::expected<T, IndexAddError>;
using IndexAddFail = std::unexpected<IndexAddError>;

// Translates a failure to read `index.json` or `versions.json` into an add error. The JSON and
// not-found cases must be tested first, because the last line dereferences the `Io` pointer
// unchecked.
IndexAddError from_list_file(const IndexFileError& err) {
  if (const auto* json = err.get_if<IndexFileError::Json>())
    return IndexAddError::InvalidJsonFile{display_path(json->path), json->json};
  if (const auto* missing = err.get_if<IndexFileError::NotFound>()) return IndexAddError::NotAnIndex{missing->fs};
  return IndexAddError::Io{err.get_if<IndexFileError::Io>()->fs};
}

// Lets the publisher and name checks below return a normalization failure directly as an add
// error.
AddResult<std::string> normalized(std::expected<std::string, IndexFieldError> field) {
  if (!field) return IndexAddFail(IndexAddError::InvalidField{std::move(field.error())});
  return std::move(*field);
}

// The project's place in the index: from the IRI when given, else from the
// record's publisher and name as written.
AddResult<IndexProjectKey> derive_project_key(const std::optional<std::string>& iri,
                                              const InterchangeProjectInfoRaw& info, const std::string& kpar) {
  if (!iri) {
    // Without an IRI the publisher is half of the project's key, so a record that lacks one cannot
    // be placed.
    if (!info.publisher) return IndexAddFail(IndexAddError::IriUnclear{});
    auto publisher = normalized(normalize_index_publisher(*info.publisher, kpar));
    if (!publisher) return IndexAddFail(std::move(publisher.error()));
    auto name = normalized(normalize_index_name(info.name, kpar));
    if (!name) return IndexAddFail(std::move(name.error()));
    return IndexProjectKey{IndexProjectKey::Purl{std::move(*publisher), std::move(*name)}};
  }
  auto key = split_index_iri(*iri);
  if (!key) return IndexAddFail(IndexAddError::InvalidIri{std::move(key.error())});
  const auto* purl = std::get_if<IndexProjectKey::Purl>(&key->value);
  // Any other IRI names the project alone; the record is not consulted.
  if (purl == nullptr) return std::move(*key);
  // From here on the IRI only has to be confirmed: the record's publisher and name are normalized
  // and must equal the IRI's parts. The key returned is the one split from the IRI.
  if (!info.publisher) return IndexAddFail(IndexAddError::IriNeedsPublisher{*iri, purl->publisher});
  auto publisher = normalized(normalize_index_publisher(*info.publisher, kpar));
  if (!publisher) return IndexAddFail(std::move(publisher.error()));
  if (*publisher != purl->publisher)
    return IndexAddFail(IndexAddError::PublisherDiffers{*iri, purl->publisher, std::move(*publisher)});
  auto name = normalized(normalize_index_name(info.name, kpar));
  if (!name) return IndexAddFail(std::move(name.error()));
  if (*name != purl->name) return IndexAddFail(IndexAddError::NameDiffers{*iri, purl->name, std::move(*name)});
  return std::move(*key);
}

// One entry of `versions.json` with its parsed version.
struct ListedVersion {
  // Kept beside the entry so that sorting and searching compare parsed versions, while the entry
  // keeps its text for writing back.
  semver::Version version;
  VersionEntry entry;
};

// Newest first.
bool newer(const semver::Version& a, const semver::Version& b) { return semver::compare_version_order(a, b) > 0; }

// The entries parsed and sorted newest first (stable), duplicates refused.
AddResult<std::vector<ListedVersion>> sorted_versions(VersionsJson versions, const std::string& path) {
  std::vector<ListedVersion> listed;
  // The extra place is for the entry that `add_version` inserts later.
  listed.reserve(versions.versions.size() + 1);
  for (auto& entry : versions.versions) {
    auto version = semver::Version::parse(entry.version);
    // One unreadable version refuses the whole list, since it could not be given a place in the
    // order.
    if (!version) return IndexAddFail(IndexAddError::InvalidVersion{path, entry.version, std::move(version.error())});
    listed.push_back({std::move(*version), std::move(entry)});
  }
  // Sorting brings duplicates together, so one pass over neighbours finds them: 1.0.0, 2.0.0,
  // 1.0.0 becomes 2.0.0, 1.0.0, 1.0.0, and the last two are reported.
  std::ranges::stable_sort(listed, newer, &ListedVersion::version);
  // Equal in this order means equal texts.
  auto twin = std::ranges::adjacent_find(listed, std::ranges::equal_to{}, [](const ListedVersion& l) -> const std::string& {
    return l.entry.version;
  });
  if (twin != listed.end()) return IndexAddFail(IndexAddError::DuplicateVersion{path, twin->entry.version});
  return listed;
}

// Copies the archive into `out` in runs of 1 MiB.
std::expected<void, FsIoError> copy_archive(const fs::path& kpar, AtomicFileWriter& out, const fs::path& copy) {
  auto source = open_for_reading(kpar, kMaxArchiveFileSize);
  // Failures on either side, reading or writing, are reported as a failed copy that names both
  // paths.
  if (!source) return std::unexpected(FsIoError::CopyFile{kpar, copy, source.error().io()});
  std::string buffer(std::size_t{1} << 20, '\0');
  for (;;) {
    // A read may return fewer bytes than the buffer holds, so only the `got` bytes are written on.
    const ssize_t got = ::read(source->get(), buffer.data(), buffer.size());
    // A signal interrupted the read before any data arrived; the same read is tried again.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::unexpected(FsIoError::CopyFile{kpar, copy, IoError::last()});
    // Zero bytes mark the end of the file. An empty archive file would end here on the first pass,
    // with nothing written.
    if (got == 0) return {};
    if (auto written = out.write(std::string_view(buffer.data(), static_cast<std::size_t>(got))); !written)
      return std::unexpected(FsIoError::CopyFile{kpar, copy, written.error().io()});
  }
}

// Writes one file of the new version directory whole, in place (nobody
// reads the directory before its version is listed).
std::expected<void, FsIoError> write_version_file(const OwnedTree& version_dir, const std::string& name,
                                                  const std::function<std::expected<void, FsIoError>(AtomicFileWriter&)>& fill) {
  auto out = version_dir.writer_in_place(name, 0666, Durability::Stable);
  if (!out) return std::unexpected(FsIoError::WriteFile{version_dir.at(name), out.error().io()});
  // A failed fill returns before the commit, and `fill_version_dir` then removes the whole
  // directory.
  if (auto filled = fill(*out); !filled) return filled;
  return std::move(*out).commit();
}

// Copies the archive and writes both records into the new version
// directory; on a failure removes the directory again.
std::expected<void, IndexAddError> fill_version_dir(const OwnedTree& project_dir, const std::string& version,
                                                    const fs::path& kpar, std::string_view info_text,
                                                    std::string_view meta_text) {
  // The steps run inside a lambda so that a failure in any of them comes out as one result, and
  // the cleanup below is written once.
  auto written = [&]() -> std::expected<void, FsIoError> {
    auto dir = project_dir.subtree(version);
    if (!dir) return std::unexpected(std::move(dir.error()));
    // The inner function keeps only a view of the text, which is enough because the strings belong
    // to `add_version` and outlive this call.
    const auto text = [](std::string_view bytes) {
      return [bytes](AtomicFileWriter& out) { return out.write(bytes); };
    };
    // Used only in the error text of the copy; the writing itself goes through the writer.
    const fs::path copy = dir->at("project.kpar");
    if (auto w = write_version_file(*dir, "project.kpar", [&](AtomicFileWriter& out) {
          return copy_archive(kpar, out, copy);
        });
        !w)
      return w;
    if (auto w = write_version_file(*dir, ".project.json", text(info_text)); !w) return w;
    return write_version_file(*dir, ".meta.json", text(meta_text));
  }();
  if (written) return {};
  // If the removal fails as well, both errors are reported, since the user is then left with a
  // partly written directory.
  if (auto removed = project_dir.remove_all(version); !removed)
    return IndexAddFail(IndexAddError::CleanupFailed{FsIoError::RmDir{project_dir.at(version), removed.error().io()},
                                                     std::move(written.error())});
  // Carries the write error that started the cleanup, and tells the caller that nothing of the
  // version directory remains.
  return IndexAddFail(IndexAddError::CleanedUp{std::move(written.error())});
}

// What an add writes into a version directory.
constexpr std::string_view kVersionFiles[] = {"project.kpar", ".project.json", ".meta.json"};

// Makes the version directory. One already there that `versions.json` does
// not list (the caller has checked) is what an add left when it was
// stopped before it listed its version: when it is a directory of its own
// (no link) holding nothing but files an add writes, it is removed and
// made anew. Anything else there is not the index's to remove: the
// creation fails as it would have.
AddResult<void> make_version_dir(const OwnedTree& project_dir, const std::string& version) {
  const fs::path version_dir = project_dir.at(version);
  // Creation is tried first and the existing directory looked at only on failure, so the usual
  // case needs no separate check.
  auto made = project_dir.create_dir(version);
  if (made) return {};
  // Kept because each refusal below reports this first failure, not whatever the inspection ran
  // into.
  const IoError failed = made.error().io();
  auto refused = [&] { return IndexAddFail(IndexAddError::Io{FsIoError::MkDir{version_dir, failed}}); };
  const auto st = project_dir.status(version);
  // Only "already exists" can be a leftover; other failures, such as a missing permission, are
  // returned at once.
  if (failed.code() != EEXIST || !st || !S_ISDIR(st->st_mode)) return refused();
  auto names = project_dir.list(version);
  if (!names) return refused();
  // Each name is checked before the first file is removed. A directory holding `project.kpar` and
  // `notes.txt` is therefore refused with both files still in place.
  for (const std::string& name : *names) {
    const auto entry = project_dir.status(fs::path(version) / name);
    if (std::ranges::find(kVersionFiles, name) == std::end(kVersionFiles) || !entry || !S_ISREG(entry->st_mode))
      return refused();
  }
  log::debug(log::targets::kIndexAddCommand, "replacing `{}`, left by an add that did not finish",
             display_path(version_dir));
  // A file that has vanished since the listing counts as removed; other failures stop the add.
  for (const std::string& name : *names)
    if (auto removed = project_dir.remove_file(fs::path(version) / name);
        !removed && !removed.error().io().is_not_found())
      return IndexAddFail(IndexAddError::Io{std::move(removed.error())});
  if (auto removed = project_dir.remove_dir(version); !removed)
    return IndexAddFail(IndexAddError::Io{std::move(removed.error())});
  // Tried only once more: a failure now is returned as it is, without another look at the
  // directory.
  if (auto again = project_dir.create_dir(version); !again)
    return IndexAddFail(IndexAddError::Io{std::move(again.error())});
  return {};
}

// Adds the version in stages: lock the index, read the project list, read and check the archive,
// find the project and the version's place in its list, then write. The order matters: the list
// texts are complete before the version directory is made, and the lists are rewritten only after
// that directory is filled. The project directory is made earlier, before the version list is
// checked, so a refused add may already have created it.
AddResult<void> add_version(std::optional<std::string> iri, fs::path kpar_path, fs::path index_root) {
  // The root and its project list.
  auto is_root = is_index_root(index_root);
  if (!is_root) return IndexAddFail(IndexAddError::Io{std::move(is_root.error())});
  if (!*is_root) return IndexAddFail(IndexAddError::IndexRootNotFound{display_path(index_root)});
  // Every write below is made in the root held open, no link followed.
  auto root = open_index_root(index_root);
  if (!root) return IndexAddFail(IndexAddError::Io{std::move(root.error())});
  // Held in a local until the function returns, so the lock spans both the reading of the lists
  // and their rewriting. Released earlier, another add could change a list in between and have its
  // entry overwritten.
  auto held = lock_index(*root);
  if (!held) return IndexAddFail(IndexAddError::Io{std::move(held.error())});
  // Under the lock, the temporaries of a rewrite that was stopped are
  // nobody's.
  root->remove_abandoned_temps(".", kIndexJson);
  auto index = parse_index_json(*root, kIndexJson);
  if (!index) return IndexAddFail(from_list_file(index.error()));

  // The archive and its records.
  std::error_code ec;
  // The overload with an error code reports a failure through `ec` instead of throwing.
  const fs::path kpar = fs::absolute(kpar_path, ec);
  if (ec) return IndexAddFail(IndexAddError::Io{FsIoError::Absolute{kpar_path, IoError::from_errno(ec.value())}});
  const std::string kpar_text = display_path(kpar);
  auto archive = open_kpar_archive(kpar);
  if (!archive) return IndexAddFail(IndexAddError::Kpar{std::move(archive.error())});
  // The index takes only archives whose project lies at the top. A project found below a folder is
  // refused here, although installing from a path accepts one.
  if (!archive->project_dir.empty()) return IndexAddFail(IndexAddError::NotAtRoot{kpar_text, archive->project_dir});
  const OpenedKpar opened{kpar, std::string(), {}, 0, nullptr};
  auto info = read_kpar_info_entry(opened, archive->archive);
  if (!info) return IndexAddFail(IndexAddError::Kpar{std::move(info.error())});
  // Reading succeeded but the archive has no such entry, which gets its own error, as does a
  // missing metadata record below.
  if (!*info) return IndexAddFail(IndexAddError::MissingInfo{kpar_text});
  auto meta = read_kpar_meta_entry(opened, archive->archive);
  if (!meta) return IndexAddFail(IndexAddError::Kpar{std::move(meta.error())});
  if (!*meta) return IndexAddFail(IndexAddError::MissingMeta{kpar_text});
  // Validation supplies the parsed version and acts as a gate; what is written to the index later
  // comes from the raw records.
  auto valid_info = validate_project_info(**info);
  if (!valid_info) return IndexAddFail(IndexAddError::InvalidKpar{kpar_text, std::move(valid_info.error())});
  if (auto valid_meta = validate_project_meta(**meta); !valid_meta)
    return IndexAddFail(IndexAddError::InvalidKpar{kpar_text, std::move(valid_meta.error())});
  semver::Version version = valid_info->version;
  // A version with build metadata is refused: for `1.2.0+b5` the error names that text and offers
  // `1.2.0`, obtained by clearing the build part of a copy.
  if (!version.build().empty()) {
    semver::Version release = version;
    release.set_build({});
    return IndexAddFail(IndexAddError::BuildMetadata{(*info)->version, kpar_text, release.to_string()});
  }

  // The project's place and its entry in the project list.
  auto key = derive_project_key(iri, **info, kpar_text);
  if (!key) return IndexAddFail(std::move(key.error()));
  // Path and identifier both come from the one key, so the directory and the entry in the project
  // list cannot name different projects.
  const std::string project_relative = index_project_path_string(*key);
  const std::string identifier = index_project_display(*key);
  // These pointers refer into `index->projects` and become invalid once an entry is appended, so
  // they are not used after the `push_back` below.
  std::vector<const IndexProject*> listed;
  for (const auto& project : index->projects)
    if (project.iri == identifier) listed.push_back(&project);
  if (listed.size() > 1) return IndexAddFail(IndexAddError::ProjectTwice{identifier});
  // A removed project keeps its entry in the list, and that entry blocks further versions.
  if (listed.size() == 1 && listed.front()->status == IndexProjectStatus::Removed)
    return IndexAddFail(IndexAddError::ProjectRemoved{identifier});
  const bool new_project = listed.empty();
  // Changes only the list in memory; `index.json` is rewritten as the very last step.
  if (new_project) index->projects.push_back(IndexProject{identifier, IndexProjectStatus::Available});

  const std::string info_text = to_pretty_json(**info);
  const std::string meta_text = to_pretty_json(**meta);

  // The project's version list, with the new entry in its place.
  auto project_tree = make_project_dir(*root, project_relative);
  // Needed before the version list can be read, since that list lies in the project's own
  // directory.
  if (!project_tree) return IndexAddFail(IndexAddError::Io{std::move(project_tree.error())});
  project_tree->remove_abandoned_temps(".", kVersionsJson);
  auto versions = parse_versions_json(*project_tree, kVersionsJson);
  if (!versions) {
    IndexAddError err = from_list_file(versions.error());
    // The reader creates the file: a missing one is another failure here.
    if (const auto* missing = err.get_if<IndexAddError::NotAnIndex>()) err = IndexAddError::Io{missing->source};
    return IndexAddFail(std::move(err));
  }
  auto sorted = sorted_versions(std::move(*versions), display_path(project_tree->at(kVersionsJson)));
  if (!sorted) return IndexAddFail(std::move(sorted.error()));
  // Finds the first entry that is not newer than the version. With 2.0.0, 1.5.0 and 1.0.0 listed,
  // 1.7.0 lands on 1.5.0 and goes in before it; 0.9.0 gives `end()` and is appended.
  auto place = std::ranges::lower_bound(*sorted, version, newer, &ListedVersion::version);
  // The search also stops at an equal version, so this one entry is enough to tell whether the
  // version is already listed.
  if (place != sorted->end() && semver::compare_version_order(place->version, version) == 0) {
    const std::string& text = (*info)->version;
    // No listed version can be added again, whatever its status; the status only selects the
    // error. A yanked or removed version thus keeps its number taken.
    switch (place->entry.status) {
      case VersionStatus::Available: return IndexAddFail(IndexAddError::VersionExists{identifier, text});
      case VersionStatus::Yanked: return IndexAddFail(IndexAddError::VersionYanked{identifier, text});
      case VersionStatus::Removed: return IndexAddFail(IndexAddError::VersionRemoved{identifier, text});
    }
  }
  // Size and digest describe the archive file itself, not the files packed in it.
  auto size = kpar_file_size(kpar);
  if (!size) return IndexAddFail(IndexAddError::Kpar{std::move(size.error())});
  auto digest = kpar_file_sha256(kpar);
  if (!digest) return IndexAddFail(IndexAddError::Kpar{std::move(digest.error())});
  // Version and usages are taken as the record has them, and a new entry starts out as available.
  VersionEntry entry{(*info)->version, (*info)->usage, *size, format_sha256_digest(*digest), VersionStatus::Available};
  // After this `version` is moved from and `place` is no longer to be used; later steps take the
  // version text from the record.
  sorted->insert(place, ListedVersion{std::move(version), std::move(entry)});
  VersionsJson updated;
  updated.versions.reserve(sorted->size());
  // Drops the parsed versions and keeps the sorted order, so the rewritten file lists the newest
  // version first even if the old one did not.
  for (auto& l : *sorted) updated.versions.push_back(std::move(l.entry));
  const std::string versions_text = to_pretty_json(updated);
  const std::string index_text = to_pretty_json(*index);

  // The files: the version directory first, then the lists that name it.
  log_status(log::targets::kIndexAddCommand, "Adding", fmt::format("{} version {}", identifier, (*info)->version));
  const std::string& version_name = (*info)->version;
  // Safe to call only now: the search above has shown that the version is not listed, which is
  // what allows a leftover directory to be replaced.
  if (auto made = make_version_dir(*project_tree, version_name); !made) return made;
  if (auto filled = fill_version_dir(*project_tree, version_name, kpar, info_text, meta_text); !filled) return filled;
  // Listing the version is what publishes it, so its files must be complete by now. If the add
  // stops just before this, the unlisted directory is what `make_version_dir` recognizes and
  // replaces next time.
  if (auto w = rewrite_open_file(*project_tree, kVersionsJson, versions_text); !w)
    return IndexAddFail(IndexAddError::Io{std::move(w.error())});
  // A project already listed needs no change to `index.json`. A new one is named there only once
  // its version list is written.
  if (new_project)
    if (auto w = rewrite_open_file(*root, kIndexJson, index_text); !w)
      return IndexAddFail(IndexAddError::Io{std::move(w.error())});
  return {};
}

}  // namespace

std::expected<void, IndexError> command_index_add(std::optional<std::string> iri, std::filesystem::path kpar_path,
                                             std::filesystem::path index_root) {
  auto added = add_version(std::move(iri), std::move(kpar_path), std::move(index_root));
  if (added) return {};
  // Worked out in a statement of its own, because the next line moves the error away.
  auto suggestion = index_add_suggestion(added.error());
  return std::unexpected(index_error(std::move(added.error()), std::move(suggestion)));
}

}  // namespace kestro::commands
