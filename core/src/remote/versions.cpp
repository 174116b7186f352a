// Fetching and checking `versions.json`, and the index environment's cells.
#include "kestro/remote/versions.hpp"

#include <unordered_set>

#include "kestro/remote/index_candidates.hpp"
#include "kestro/utils/log.hpp"
#include "kestro/utils/log_targets.hpp"
#include "kestro/utils/sha256.hpp"

namespace kestro::remote {

using index::IndexLocation;
using index::versions_json_url;
using model::VersionEntry;

namespace {

using IndexEnvFail = std::unexpected<IndexEnvError>;

// "sha256:" and 64 lower-case hex digits.
bool is_wire_digest(std::string_view digest) {
  constexpr std::string_view kPrefix = "sha256:";
  // The prefix test runs first, so substr is reached only with at least seven characters; on a
  // shorter text it could throw. A bare "sha256:" passes an empty rest on to the digit check.
  return digest.starts_with(kPrefix) && is_lower_hex_digest(digest.substr(kPrefix.size()));
}

}  // namespace

// Checks run in the order version, build metadata, digest, and the first failure is returned with
// the URL and the version text as the index wrote it.
std::expected<ValidatedVersionEntry, IndexEnvError> check_version_entry(std::string_view url, VersionEntry entry) {
  auto version = semver::Version::parse(entry.version);
  if (!version)
    return IndexEnvFail(
        IndexEnvError::InvalidSemverVersion{std::string(url), entry.version, std::move(version.error())});
  // A text such as `1.2.0+5` parses but is refused here, so no validated entry carries build
  // metadata, which SemVer leaves out of precedence.
  if (!version->build().empty())
    return IndexEnvFail(IndexEnvError::VersionHasBuildMetadata{std::string(url), entry.version});
  if (!is_wire_digest(entry.kpar_digest))
    return IndexEnvFail(
        IndexEnvError::InvalidVersionEntry{std::string(url), entry.version, "kpar_digest", entry.kpar_digest});
  // substr(7) drops the seven characters of "sha256:", so a validated entry holds the bare 64
  // digits, while the error above shows the digest with whatever prefix it had. The 7 must stay in
  // step with kPrefix.
  return ValidatedVersionEntry{std::move(*version), std::move(entry.usage), entry.kpar_digest.substr(7),
                               entry.kpar_size, entry.status};
}

// Every entry is checked alone before the list is checked as a whole, so a bad entry is reported
// ahead of a duplicate or a wrong order. An empty list passes.
std::expected<VersionList, IndexEnvError> validate_versions_json(std::string_view url,
                                                                 std::vector<VersionEntry> entries) {
  auto list = std::make_shared<std::vector<ValidatedVersionEntry>>();
  list->reserve(entries.size());
  for (auto& entry : entries) {
    auto checked = check_version_entry(url, std::move(entry));
    if (!checked) return IndexEnvFail(std::move(checked.error()));
    list->push_back(std::move(*checked));
  }
  // The canonical text tells versions apart exactly as equality does.
  std::unordered_set<std::string> seen;
  // This pass runs before the order check, so 2.0.0, 1.0.0, 2.0.0 is reported as a duplicate, not
  // as out of order.
  for (const auto& entry : *list) {
    std::string text = entry.version.to_string();
    if (!seen.insert(text).second)
      return IndexEnvFail(IndexEnvError::DuplicateVersion{std::string(url), std::move(text)});
  }
  // Writing the bound as k + 1 < size keeps an empty list from wrapping the unsigned size() - 1.
  // Three entries give k = 0 and 1.
  for (std::size_t k = 0; k + 1 < list->size(); ++k) {
    const auto& prev = (*list)[k].version;
    const auto& curr = (*list)[k + 1].version;
    // Versions must fall strictly, newest first: 2.0.0, 1.5.0, 1.0.0 passes, while 1.0.0, 1.5.0
    // fails at k = 0.
    if (!(prev > curr))
      return IndexEnvFail(IndexEnvError::VersionsOutOfOrder{std::string(url), prev.to_string(), curr.to_string()});
  }
  return VersionList(std::move(list));
}

IndexEnvironment::IndexEnvironment(IndexLocation location, http::Client client, auth::AuthPolicy policy)
    : location_(std::move(location)), client_(std::move(client)), policy_(std::move(policy)) {}

// Here location_ stays unset, which is sound only because endpoints_ is already filled and
// index_endpoints_once then skips discovery.
IndexEnvironment::IndexEnvironment(IndexEndpoints endpoints, http::Client client, auth::AuthPolicy policy)
    : client_(std::move(client)), policy_(std::move(policy)), endpoints_(std::move(endpoints)) {}

std::expected<std::reference_wrapper<const IndexEndpoints>, DiscoveryError> IndexEnvironment::index_endpoints_once()
    const {
  if (!endpoints_) {
    auto found = discover_index_endpoints(client_, policy_, *location_);
    if (!found) return std::unexpected(std::move(found.error()));
    // Only a success is stored, so a failed discovery is tried again on the next call. The
    // reference returned points into this object and must not outlive it.
    endpoints_ = std::move(*found);
  }
  return std::cref(*endpoints_);
}

std::expected<std::optional<VersionList>, IndexEnvError> IndexEnvironment::fetch_versions_json(
    std::string_view iri) const {
  // The key is the IRI exactly as given; a hit needs neither endpoints nor a request.
  if (auto it = versions_.find(iri); it != versions_.end()) return std::optional<VersionList>(it->second);
  auto endpoints = index_endpoints_once();
  if (!endpoints) return IndexEnvFail(IndexEnvError::Discovery{std::move(endpoints.error())});
  auto url = versions_json_url(endpoints->get().index_root, iri);
  if (!url) return IndexEnvFail(IndexEnvError::MalformedIri{std::move(url.error())});
  auto document = fetch_index_json(client_, policy_, *url, model::parse_versions_json_text, FetchMode::AllowMissing);
  if (!document) return IndexEnvFail(IndexEnvError::Fetch{std::move(document.error())});
  // A missing document is a success with an empty optional. It is not cached, so the next call for
  // this IRI asks the index again.
  if (!*document) return std::optional<VersionList>();
  auto list = validate_versions_json(url->href(), std::move((*document)->versions));
  if (!list) return IndexEnvFail(std::move(list.error()));
  // The list is copied into the cache before the move below empties the local one; only validated
  // lists get here.
  versions_.emplace(std::string(iri), *list);
  return std::optional<VersionList>(std::move(*list));
}

std::expected<std::vector<std::string>, IndexEnvError> IndexEnvironment::candidate_versions(
    std::string_view iri) const {
  auto list = fetch_versions_json(iri);
  if (!list) return IndexEnvFail(std::move(list.error()));
  std::vector<std::string> out;
  if (!*list) {
    log::debug(log::targets::kIndex,
               "versions.json 404 for `{}`: project not in this index, yielding empty candidate stream", iri);
    return out;
  }
  // The first dereference opens the expected and the second the optional, both tested above.
  SkipRetiredVersion available(std::move(**list), std::string(iri));
  while (auto version = available.next()) out.push_back(std::move(*version));
  return out;
}

}  // namespace kestro::remote
