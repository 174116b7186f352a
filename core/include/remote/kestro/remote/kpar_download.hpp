// Projects read from a KPAR archive behind an http(s) URL: any URL
// (`RemoteKparProject`, with or without a known size and digest) and the
// archive of one version in an index (`IndexKparProject`, always known).
// Nothing is fetched on creation. The first operation that needs the
// content streams the archive into memory (a large one into a private
// temporary directory) while hashing and counting it, checks size and digest, finds the project root
// and keeps the result for the object's life; a failed download leaves no
// file behind and the next operation starts again. Used by one thread at a
// time; copies made after the download share it.
#pragma once

#include "kestro/remote/namespace.hpp"

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kestro/auth/policy.hpp"
#include "kestro/http/body_limits.hpp"
#include "kestro/http/client.hpp"
#include "kestro/project/local_kpar.hpp"
#include "kestro/project/read_project.hpp"
#include "kestro/remote/remote_kpar_error.hpp"
#include "kestro/utils/error_sum.hpp"
#include "kestro/utils/log.hpp"
#include "kestro/utils/url.hpp"

namespace kestro::remote {

// The archive `project.kpar` in its owning temporary directory, the
// project's directory inside it, and the archive's measured digest and size.
using DownloadedKpar = std::shared_ptr<const project::OpenedLocalKpar>;

// Opens a downloaded archive (from `bytes` when it is held in memory, else
// the file `archive`) and finds its project root; the directory is taken
// over (and deleted with the result, or at once on failure).
std::expected<project::OpenedLocalKpar, project::LocalKparError> open_downloaded_kpar(
    OwnedTempDir dir, const fs::path& archive, std::string sha256, std::uint64_t size,
    std::shared_ptr<const std::string> bytes = nullptr);

// One download attempt, verified against `expected` when given; without
// it, more than `max_size` bytes stop the download with TooLarge. The
// download owns a new temporary directory (inside `place` when given,
// OwnedTempDir::create_in), or `reused`, an empty one that an earlier
// download handed back. An archive of up to a few MiB is kept in memory
// (OpenedKpar::bytes) and never written; a larger one is written to
// `project.kpar` in that directory.
std::expected<DownloadedKpar, RemoteKparError> download_kpar(const http::Client& client,
                                                             const auth::AuthPolicy& policy, const url::Url& url,
                                                             const std::optional<project::ExpectedArchive>& expected,
                                                             std::uint64_t max_size = http::kKparDownloadLimit,
                                                             std::optional<OwnedTempDir> reused = std::nullopt,
                                                             std::shared_ptr<const OwnedTree> place = nullptr);

// What the holder of a download knows of its temporary directory when it
// hands the download back.
enum class HandedBackDir {
  // Anything may have been made there: the directory is listed.
  Unknown,
  // Whatever the holder made there is gone again: the directory can hold
  // only entries extracted from the archive, which the download itself
  // records, so it is not listed.
  NothingMadeLeft,
};

// The temporary directory of a download handed back, for another download
// to reuse: none while anyone else still holds the download, when its
// archive was written to a file, or when the directory holds anything (it
// then goes with the download).
std::optional<OwnedTempDir> reusable_download_dir(DownloadedKpar kpar,
                                                  HandedBackDir known = HandedBackDir::Unknown);

// A downloaded archive as one source of entries for a whole copy.
std::expected<project::KparEntrySource, RemoteKparError> downloaded_entry_source(const DownloadedKpar& kpar);

// A download made on another thread, to be taken up by the project it
// belongs to: its outcome and the records it logged on the way.
struct PrefetchedKpar {
  std::expected<DownloadedKpar, RemoteKparError> outcome;
  std::vector<log::Record> records;
};

// The download cell both kinds share, with the reads served from it.
class KparDownload {
 public:
  KparDownload(url::Url url, http::Client client, auth::AuthPolicy policy,
               std::optional<project::ExpectedArchive> expected)
      : url_(std::move(url)), client_(std::move(client)), policy_(std::move(policy)), expected_(std::move(expected)) {}

  const url::Url& url() const { return url_; }
  const http::Client& client() const { return client_; }
  const auth::AuthPolicy& policy() const { return policy_; }
  const std::optional<project::ExpectedArchive>& expected() const { return expected_; }

  // The next operation that needs the archive takes `prefetched` instead of
  // downloading: its records are replayed, then a success is kept and a
  // failure returned (the operation after it starts afresh).
  void adopt(PrefetchedKpar prefetched) { adopted_ = std::make_shared<PrefetchedKpar>(std::move(prefetched)); }
  // The archive is downloaded (and its entries extracted) in a temporary
  // directory inside `place` rather than the system's temporary area.
  void stage_in(std::shared_ptr<const OwnedTree> place) { place_ = std::move(place); }
  std::expected<DownloadedKpar, RemoteKparError> ensure_downloaded() const;
  std::expected<project::ProjectRecords, RemoteKparError> get_project() const;
  std::expected<project::SourceReaderPtr, RemoteKparError> read_source(std::string_view path) const;
  // The downloaded archive as one source of entries for a whole copy.
  std::expected<project::KparEntrySource, RemoteKparError> entry_source() const;
  // The expected digest when known, else the measured one.
  std::expected<project::EnvProjectChecksum, RemoteKparError> checksum_hex() const;

 private:
  url::Url url_;
  http::Client client_;
  auth::AuthPolicy policy_;
  std::optional<project::ExpectedArchive> expected_;
  std::shared_ptr<const OwnedTree> place_;
  mutable DownloadedKpar downloaded_;
  mutable std::shared_ptr<PrefetchedKpar> adopted_;
};

class RemoteKparProject : public project::ReadProject<RemoteKparError> {
 public:
  // ParseUrl when `url` is no URL; makes no request.
  static std::expected<RemoteKparProject, RemoteKparError> create(
      std::string_view url, http::Client client, auth::AuthPolicy policy,
      std::optional<project::ExpectedArchive> expected = {});

  const url::Url& url() const { return download_.url(); }
  const std::optional<project::ExpectedArchive>& expected() const { return download_.expected(); }
  std::expected<DownloadedKpar, RemoteKparError> ensure_downloaded() const { return download_.ensure_downloaded(); }
  void adopt(PrefetchedKpar prefetched) { download_.adopt(std::move(prefetched)); }
  void stage_in(std::shared_ptr<const OwnedTree> place) { download_.stage_in(std::move(place)); }

  Result<project::ProjectRecords> get_project() const override { return download_.get_project(); }
  Result<project::SourceReaderPtr> read_source(std::string_view path) const override {
    return download_.read_source(path);
  }
  Result<project::KparEntrySource> entry_source() const { return download_.entry_source(); }
  // One `remote_kpar` source: the expected size and digest with no request,
  // else the measured ones after the download.
  Result<std::vector<project::Source>> sources(const project::ProjectContext& context) const override;
  Result<std::optional<model::InterchangeProjectInfoRaw>> get_info() const override;
  Result<std::optional<model::InterchangeProjectMetadataRaw>> get_meta() const override;
  Result<project::EnvProjectChecksum> checksum_hex() const override { return download_.checksum_hex(); }

 private:
  explicit RemoteKparProject(KparDownload download) : download_(std::move(download)) {}
  KparDownload download_;
};

class IndexKparProject : public project::ReadProject<RemoteKparError> {
 public:
  // ParseUrl when `url` is no URL; makes no request. `kpar_digest` is 64
  // lower-case hex digits.
  static std::expected<IndexKparProject, RemoteKparError> create(std::string_view url, http::Client client,
                                                                 auth::AuthPolicy policy, std::uint64_t kpar_size,
                                                                 std::string kpar_digest);

  const url::Url& url() const { return download_.url(); }
  const http::Client& client() const { return download_.client(); }
  const auth::AuthPolicy& policy() const { return download_.policy(); }
  std::uint64_t kpar_size() const { return download_.expected()->size; }
  const std::string& kpar_digest() const { return download_.expected()->digest; }
  std::expected<DownloadedKpar, RemoteKparError> ensure_downloaded() const { return download_.ensure_downloaded(); }
  void adopt(PrefetchedKpar prefetched) { download_.adopt(std::move(prefetched)); }
  void stage_in(std::shared_ptr<const OwnedTree> place) { download_.stage_in(std::move(place)); }

  Result<project::ProjectRecords> get_project() const override { return download_.get_project(); }
  Result<project::SourceReaderPtr> read_source(std::string_view path) const override {
    return download_.read_source(path);
  }
  Result<project::KparEntrySource> entry_source() const { return download_.entry_source(); }
  // One `index_kpar` source with the advertised size and digest; no request.
  Result<std::vector<project::Source>> sources(const project::ProjectContext& context) const override;
  // The advertised digest, after the download has verified it.
  Result<project::EnvProjectChecksum> checksum_hex() const override { return download_.checksum_hex(); }

 private:
  explicit IndexKparProject(KparDownload download) : download_(std::move(download)) {}
  KparDownload download_;
};

}  // namespace kestro::remote

// The reading interface of this kind and its canonicalization error, compiled
// once, in kpar_download.cpp.
extern template class kestro::project::ReadProject<kestro::remote::RemoteKparError>;
extern template class kestro::ErrorSum<kestro::project::CanonicalizationError<kestro::remote::RemoteKparError>,
                                     kestro::project::CanonicalizationVariants<kestro::remote::RemoteKparError>>;
