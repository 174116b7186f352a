// Enumerating an index project's versions and building their candidates.
#include "kestro/remote/index_candidates.hpp"

#include "kestro/utils/log.hpp"
#include "kestro/utils/log_targets.hpp"

namespace kestro::remote {

using index::index_version_file_url;
using index::index_version_kpar_url;
using index::index_version_meta_url;
using index::IndexLocation;
using index::versions_json_url;
using model::version_status_name;
using model::VersionStatus;

namespace {

using IndexEnvFail = std::unexpected<IndexEnvError>;

}  // namespace

std::optional<std::string> SkipRetiredVersion::next() {
  while (at_ < list_->size()) {
    // The position moves on before the status is looked at, so a skipped entry is not met again by
    // a later call.
    const auto& entry = (*list_)[at_++];
    if (entry.status == VersionStatus::Available) return entry.version.to_string();
    log::debug(log::targets::kIndex, "skipping retired version `{}` of `{}` (status: {}) during candidate enumeration",
               entry.version.to_string(), iri_, version_status_name(entry.status));
  }
  return std::nullopt;
}

// Turns one enumerated version into a project, stopping at the first step that fails. The version
// is looked up again in the index's list because the item carries only its text, while the project
// needs the whole entry.
std::expected<IndexEntryProject, IndexEnvError> index_project_candidates(VersionItem item, const IndexEnvironment& env,
                                                                         std::string_view iri) {
  if (!item) return IndexEnvFail(std::move(item.error()));
  auto endpoints = env.index_endpoints_once();
  if (!endpoints) return IndexEnvFail(IndexEnvError::Discovery{std::move(endpoints.error())});
  const IndexLocation& root = endpoints->get().index_root;
  // The fetch takes the IRI itself; this URL serves only the error values below. Building it first
  // reports a malformed IRI before the list is asked for.
  auto url = versions_json_url(root, iri);
  if (!url) return IndexEnvFail(IndexEnvError::MalformedIri{std::move(url.error())});
  auto list = env.fetch_versions_json(iri);
  if (!list) return IndexEnvFail(std::move(list.error()));
  // A fetch can succeed and still hold no list, which means the project is absent, not that the
  // request failed.
  if (!*list) return IndexEnvFail(IndexEnvError::ProjectNotInIndex{url->href(), std::string(iri)});

  auto wanted = semver::Version::parse(*item);
  if (!wanted) {
    log::debug(log::targets::kIndex, "index: failed to parse version `{}`:\n{};\ntreating as not present in index",
               *item, wanted.error().message());
    return IndexEnvFail(IndexEnvError::VersionNotInIndex{url->href(), std::move(*item)});
  }
  const ValidatedVersionEntry* found = nullptr;
  // The versions are compared as parsed values, not as text. `found` points into the list that
  // `list` holds, so `list` must stay in scope until the entry has been copied into create.
  for (const auto& entry : ***list)
    if (entry.version == *wanted) {
      found = &entry;
      break;
    }
  if (!found) return IndexEnvFail(IndexEnvError::VersionNotInIndex{url->href(), std::move(*item)});
  // From here the text comes from the index's own entry and not from the item, so the URLs follow
  // the form parsed from the list.
  std::string version = found->version.to_string();
  // Only Removed is refused. This is a looser test than that of SkipRetiredVersion, which passes
  // nothing but Available.
  if (found->status == VersionStatus::Removed)
    return IndexEnvFail(IndexEnvError::VersionRemoved{url->href(), std::string(iri), std::move(version)});

  auto kpar_url = index_version_kpar_url(root, iri, version);
  if (!kpar_url) return IndexEnvFail(IndexEnvError::MalformedIri{std::move(kpar_url.error())});
  auto info_url = index_version_file_url(root, iri, version);
  if (!info_url) return IndexEnvFail(IndexEnvError::MalformedIri{std::move(info_url.error())});
  auto meta_url = index_version_meta_url(root, iri, version);
  if (!meta_url) return IndexEnvFail(IndexEnvError::MalformedIri{std::move(meta_url.error())});
  auto project = IndexEntryProject::create(kpar_url->href(), std::move(*info_url), std::move(*meta_url), *found,
                                           env.client(), env.policy());
  if (!project) {
    // get_if gives null for any other alternative. IndexEntryProject::create fails only with
    // Downloaded, and a new kind of failure there needs a branch here.
    const auto& downloaded = *project.error().get_if<IndexEntryError::Downloaded>();
    return IndexEnvFail(IndexEnvError::ProjectDownloaded{downloaded.err});
  }
  return std::move(*project);
}

}  // namespace kestro::remote
