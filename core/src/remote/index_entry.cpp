// Index entry projects: records fetched once as a pair, files from the
// version's verified archive.
#include "kestro/remote/index_entry.hpp"

#include "kestro/project/checksum.hpp"

namespace kestro::remote {

using model::InterchangeProjectInfoRaw;
using model::InterchangeProjectMetadataRaw;
using model::InterchangeProjectUsageRaw;
using project::EnvProjectChecksum;
using project::IndexKparSource;
using project::ProjectContext;
using project::ProjectRecords;
using project::Source;
using project::SourceReaderPtr;

namespace {

using IndexEntryFail = std::unexpected<IndexEntryError>;

// A record that a 404 fails like every other status outside 2xx.
template <typename T>
std::expected<T, IndexEntryError> fetch_record(const IndexKparProject& archive, const url::Url& url,
                                               json::Result<T> (*parse)(std::string_view)) {
  // RequirePresent turns a missing record into an error, so a success holds a value. That is why
  // the double dereference below needs no second test.
  auto record = fetch_index_json(archive.client(), archive.policy(), url, parse, FetchMode::RequirePresent);
  if (!record) return IndexEntryFail(IndexEntryError::Fetch{std::move(record.error())});
  return std::move(**record);
}

}  // namespace

// Ties an index entry to its archive and its two record URLs without sending a request. The size
// and digest listed in the entry become what the archive is checked against when it is downloaded.
std::expected<IndexEntryProject, IndexEntryError> IndexEntryProject::create(std::string_view archive_url,
                                                                            url::Url info_url, url::Url meta_url,
                                                                            ValidatedVersionEntry entry,
                                                                            http::Client client,
                                                                            auth::AuthPolicy policy) {
  // The digest is copied here, not moved, because `entry` is stored afterwards and sources() and
  // checksum_hex() read the digest from it.
  auto archive =
      IndexKparProject::create(archive_url, std::move(client), std::move(policy), entry.kpar_size, entry.kpar_digest);
  // The error is named Downloaded, but at this stage it can only mean that the archive URL did not
  // parse.
  if (!archive) return IndexEntryFail(IndexEntryError::Downloaded{std::move(archive.error())});
  return IndexEntryProject(std::move(*archive), std::move(entry), std::move(info_url), std::move(meta_url));
}

// Fetches both records on the first call and shares that pair with every later one. The other
// readers of info and meta go through here, so they see the same pair and cost at most two
// requests between them once it has succeeded.
std::expected<std::shared_ptr<const IndexEntryProject::InfoMeta>, IndexEntryError>
IndexEntryProject::fetch_index_entry_info_meta() const {
  if (info_meta_) return info_meta_;
  auto info = fetch_record(archive_, info_url_, model::parse_project_info);
  if (!info) return IndexEntryFail(std::move(info.error()));
  auto meta = fetch_record(archive_, meta_url_, model::parse_project_meta);
  if (!meta) return IndexEntryFail(std::move(meta.error()));
  // The pair is stored only when both records have arrived. If meta fails after info succeeded,
  // info is dropped and the next call requests both again, so a half-filled pair is never seen.
  info_meta_ = std::make_shared<const InfoMeta>(std::move(*info), std::move(*meta));
  return info_meta_;
}

// Gives the digest of the project's content, as opposed to checksum_hex(), which gives that of the
// archive file.
std::expected<std::optional<std::string>, project::CanonicalizationError<IndexEntryError>>
IndexEntryProject::checksum_canonical_hex() const {
  auto pair = fetch_index_entry_info_meta();
  if (!pair) return std::unexpected(project::CanonicalizationError<IndexEntryError>::project_read(std::move(pair.error())));
  // Both names refer into the shared pair, which `pair` keeps alive until the return.
  const auto& [info, meta] = **pair;
  // Metadata without a checksum lists no files to account for, so the two records are enough and
  // the archive is not touched. Otherwise the whole project is handed over, through which its
  // files can be read.
  if (!meta.checksum) return std::optional<std::string>(model::canonical_project_digest_hex(info, meta));
  return project::canonical_checksum_hex(*this);
}

// The records are copied out, since the pair is const and stays shared with later calls.
IndexEntryProject::Result<ProjectRecords> IndexEntryProject::get_project() const {
  auto pair = fetch_index_entry_info_meta();
  if (!pair) return IndexEntryFail(std::move(pair.error()));
  return ProjectRecords((*pair)->first, (*pair)->second);
}

// The optional is part of the common interface. Here it is never empty: a missing record comes
// back as a Fetch error, and the same holds for get_meta().
IndexEntryProject::Result<std::optional<InterchangeProjectInfoRaw>> IndexEntryProject::get_info() const {
  auto pair = fetch_index_entry_info_meta();
  if (!pair) return IndexEntryFail(std::move(pair.error()));
  return std::optional<InterchangeProjectInfoRaw>((*pair)->first);
}

IndexEntryProject::Result<std::optional<InterchangeProjectMetadataRaw>> IndexEntryProject::get_meta() const {
  auto pair = fetch_index_entry_info_meta();
  if (!pair) return IndexEntryFail(std::move(pair.error()));
  return std::optional<InterchangeProjectMetadataRaw>((*pair)->second);
}

// Files come from the archive and not from the record URLs, so this is where a download, and a
// size or digest mismatch, can surface as a Downloaded error.
IndexEntryProject::Result<SourceReaderPtr> IndexEntryProject::read_source(std::string_view path) const {
  auto reader = archive_.read_source(path);
  if (!reader) return IndexEntryFail(IndexEntryError::Downloaded{std::move(reader.error())});
  return std::move(*reader);
}

// Built from the entry alone, so a source can be written down without downloading the archive; the
// context has no effect on it.
IndexEntryProject::Result<std::vector<Source>> IndexEntryProject::sources(const ProjectContext&) const {
  return std::vector<Source>{IndexKparSource{archive_.url().href(), entry_.kpar_size, entry_.kpar_digest}};
}

// The version, like the usage below, is taken from the index's list and not from the fetched info
// record, so neither needs a request nor can fail.
IndexEntryProject::Result<std::optional<std::string>> IndexEntryProject::version() const {
  return std::optional<std::string>(entry_.version.to_string());
}

IndexEntryProject::Result<std::optional<std::vector<InterchangeProjectUsageRaw>>> IndexEntryProject::usage() const {
  return std::optional<std::vector<InterchangeProjectUsageRaw>>(entry_.usage);
}

// This is the digest the index declares, given without a download. An archive that differs from it
// is refused when it is downloaded, so one that has been read does have this digest.
IndexEntryProject::Result<EnvProjectChecksum> IndexEntryProject::checksum_hex() const {
  return EnvProjectChecksum::kpar(entry_.kpar_digest);
}

}  // namespace kestro::remote

// The error sums of index_entry.hpp, compiled here once.
template class kestro::ErrorSum<kestro::remote::IndexEntryError, kestro::remote::IndexEntryVariants>;

// The reading interface of index_entry.hpp and its canonicalization error,
// compiled here once.
template class kestro::project::ReadProject<kestro::remote::IndexEntryError>;
template class kestro::ErrorSum<kestro::project::CanonicalizationError<kestro::remote::IndexEntryError>,
                              kestro::project::CanonicalizationVariants<kestro::remote::IndexEntryError>>;
