// Downloading, verifying and reading KPAR archives behind http(s) URLs.
#include "kestro/remote/kpar_download.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "kestro/auth/send_with_credentials.hpp"
#include "kestro/http/http_error_diagnostic.hpp"
#include "kestro/project/checksum.hpp"
#include "kestro/project/kpar_records.hpp"
#include "kestro/utils/error.hpp"
#include "kestro/utils/fs.hpp"
#include "kestro/utils/http_status.hpp"
#include "kestro/utils/sha256.hpp"
#include "kestro/utils/zip_reader.hpp"

namespace kestro::remote {

using model::InterchangeProjectInfoRaw;
using model::InterchangeProjectMetadataRaw;
using project::EnvProjectChecksum;
using project::ExpectedArchive;
using project::find_kpar_project_root;
using project::IndexKparSource;
using project::KparEntrySource;
using project::LocalKparError;
using project::LocalKparProject;
using project::OpenedKpar;
using project::OpenedLocalKpar;
using project::ProjectContext;
using project::ProjectRecords;
using project::read_kpar_archive;
using project::RemoteKparSource;
using project::Source;
using project::SourceReaderPtr;

// Every URL is shown with its userinfo redacted.
std::string RemoteKparError::text_of(const BadHttpStatus& v) {
  return fmt::format("HTTP request to `{}` returned status {}", kestro::url::redact_url_userinfo(v.url), http_status_text(v.status));
}
std::string RemoteKparError::text_of(const ParseUrl& v) {
  return fmt::format("failed to parse URL `{}`: {}", kestro::url::redact_url_userinfo(v.url), v.source.message());
}
// The archive's own error as it stands; where its text does not name the
// downloaded archive (a damaged record inside it), a hint does.
HintedText RemoteKparError::text_of(const KPar& v) {
  HintedText text = v.err.message();
  const auto* zip = v.err.get_if<project::LocalKparError::Zip>();
  if (zip && zip->err.holds<project::ZipArchiveError::ReadArchive>())
    return with_hint(std::move(text), "the server sent a damaged archive; once it serves a whole one, run the command again");
  if (!v.url.empty() && text.text.find(v.url) == std::string::npos)
    return with_hint(std::move(text), fmt::format("the record is the one inside the archive at `{}`",
                                                 kestro::url::redact_url_userinfo(v.url)));
  return text;
}
HintedText RemoteKparError::text_of(const Body& v) {
  return http::shown_in_full(v.source, "error making an HTTP request:\n");
}
HintedText RemoteKparError::text_of(const Request& v) {
  return http::shown_in_full(v.source, "error making an HTTP request:\n");
}
std::string RemoteKparError::text_of(const DigestMismatch& v) {
  return fmt::format("kpar at `{}` has sha256 `{}` but the expected digest was `{}`", kestro::url::redact_url_userinfo(v.url), v.actual, v.expected);
}
std::string RemoteKparError::text_of(const SizeMismatch& v) {
  return fmt::format("kpar at `{}` has size {} bytes but the expected size was {} bytes", kestro::url::redact_url_userinfo(v.url), v.actual, v.expected);
}
std::string RemoteKparError::text_of(const EmptyKpar& v) { return fmt::format("kpar at `{}` is an empty file", kestro::url::redact_url_userinfo(v.url)); }
std::string RemoteKparError::text_of(const TooLarge& v) {
  return fmt::format("kpar at `{}` is larger than the limit of {} bytes for an archive of unknown size",
                     kestro::url::redact_url_userinfo(v.url), v.limit);
}

namespace {

using RemoteKparFail = std::unexpected<RemoteKparError>;

// The downloaded archive's name inside its temporary directory.
constexpr std::string_view kArchiveName = "project.kpar";

std::optional<std::uint64_t> declared_length(const http::Response& response) {
  auto text = response.header("Content-Length");
  if (!text) return std::nullopt;
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), n);
  if (ec != std::errc() || end != text->data() + text->size()) return std::nullopt;
  return n;
}

// Hashes and writes the archive while the next bytes are received: the
// receiving thread fills one block of a small ring while one helper thread
// hashes and another writes the blocks filled before it, each in order, in
// blocks large enough for few system calls. A block is filled again once
// both are done with it, so a disk or a hash slower than the network holds
// the download back rather than memory growing. An archive that fits in
// one block (most do) starts no thread and makes no file: it is hashed at the
// end and kept in memory, where it is read from. The file is opened when the
// first block is full.
class HashingWriter {
 public:
  using Open = std::function<std::expected<AtomicFileWriter, FsIoError>()>;
  explicit HashingWriter(Open open) : open_(std::move(open)) {}
  HashingWriter(const HashingWriter&) = delete;
  HashingWriter& operator=(const HashingWriter&) = delete;
  ~HashingWriter() { stop(); }

  // Takes `bytes`; false once a write has failed (finish tells how).
  bool add(std::string_view bytes) {
    std::string& block = ring_[filled_ % kRing];
    block += bytes;
    return block.size() < kBlock || hand_over();
  }

  // The lower-case hex digest of everything added, or the first failure to
  // open or write the file.
  std::expected<std::string, FsIoError> finish() {
    if (!hasher_.joinable()) {
      if (error_) return std::unexpected(std::move(*error_));
      hash_.update(ring_[0]);
      return to_hex(hash_.finish());
    }
    if (!ring_[filled_ % kRing].empty()) hand_over();
    stop();
    if (error_) return std::unexpected(std::move(*error_));
    return to_hex(hash_.finish());
  }

  // The file written, or none for an archive kept in memory.
  std::optional<AtomicFileWriter>& file() { return out_; }
  // After finish, the whole archive when no file was made.
  std::string take_bytes() { return std::move(ring_[0]); }

 private:
  static constexpr std::size_t kBlock = std::size_t{4} << 20;
  static constexpr std::size_t kRing = 4;

  // Passes the block being filled to the helpers and waits until the next
  // one is free.
  bool hand_over() {
    if (!hasher_.joinable()) {
      auto opened = open_();
      if (!opened) {
        error_ = std::move(opened.error());
        return false;
      }
      out_.emplace(std::move(*opened));
      hasher_ = std::thread([this] { hash_blocks(); });
      writer_ = std::thread([this] { write_blocks(); });
    }
    std::unique_lock lock(mutex_);
    ++filled_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return filled_ - std::min(hashed_, written_) < kRing || error_; });
    if (error_) return false;
    std::string& next = ring_[filled_ % kRing];
    next.clear();
    next.reserve(kBlock);
    return true;
  }

  // One helper's loop over the blocks in order: `done` counts the blocks it
  // has finished, `work` handles one.
  template <typename Work>
  void each_block(std::size_t& done, Work work) {
    for (;;) {
      std::size_t at = 0;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return done < filled_ || closing_; });
        if (done == filled_) return;
        at = done % kRing;
      }
      work(ring_[at]);
      {
        std::lock_guard lock(mutex_);
        ++done;
      }
      changed_.notify_all();
    }
  }

  void hash_blocks() {
    each_block(hashed_, [&](const std::string& block) { hash_.update(block); });
  }

  void write_blocks() {
    each_block(written_, [&](const std::string& block) {
      if (failed_.load(std::memory_order_relaxed)) return;
      auto written = out_->write(block);
      if (written) return;
      std::lock_guard lock(mutex_);
      error_ = std::move(written.error());
      failed_.store(true, std::memory_order_relaxed);
    });
  }

  void stop() {
    {
      std::lock_guard lock(mutex_);
      closing_ = true;
    }
    changed_.notify_all();
    if (hasher_.joinable()) hasher_.join();
    if (writer_.joinable()) writer_.join();
  }

  Open open_;
  std::optional<AtomicFileWriter> out_;
  Sha256 hash_;
  std::array<std::string, kRing> ring_;
  std::mutex mutex_;
  std::condition_variable changed_;
  // Blocks handed over, hashed and written so far; block n is ring_[n % kRing].
  std::size_t filled_ = 0;
  std::size_t hashed_ = 0;
  std::size_t written_ = 0;
  bool closing_ = false;
  std::atomic<bool> failed_{false};
  std::optional<FsIoError> error_;
  // Started by the first full block.
  std::thread hasher_;
  std::thread writer_;
};

}  // namespace

std::optional<OwnedTempDir> reusable_download_dir(DownloadedKpar kpar, HandedBackDir known) {
  if (!kpar || kpar.use_count() != 1) return std::nullopt;
  // An archive written to a file is not written over: a file truncated and
  // written again is flushed to the disk when it is closed.
  if (!kpar->archive.bytes) return std::nullopt;
  if (known == HandedBackDir::NothingMadeLeft) {
    if (kpar->extracted.made.load(std::memory_order_relaxed)) return std::nullopt;
    return std::move(kpar->temp_dir);
  }
  const OwnedTempDir& dir = kpar->temp_dir;
  DIR* listing = ::opendir(dir.path().c_str());
  if (listing == nullptr) return std::nullopt;
  bool empty = true;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") empty = false;
  }
  ::closedir(listing);
  if (!empty) return std::nullopt;
  return std::move(kpar->temp_dir);
}

std::expected<OpenedLocalKpar, LocalKparError> open_downloaded_kpar(OwnedTempDir dir, const fs::path& archive,
                                                                   std::string sha256, std::uint64_t size,
                                                                   std::shared_ptr<const std::string> bytes) {
  OpenedKpar opened{archive, std::nullopt, std::move(sha256), size, std::move(bytes)};
  auto zip = open_kpar_file(opened);
  if (!zip) return std::unexpected(std::move(zip.error()));
  auto root = find_kpar_project_root(*zip);
  if (!root) return std::unexpected(std::move(root.error()));
  opened.root_prefix = std::move(*root);
  return OpenedLocalKpar{std::move(opened), std::move(dir), {}, {}};
}

namespace {

// A download that does not open as an archive is named by its URL: the
// scratch file it was written to tells the user nothing.
project::LocalKparError named_by_url(project::LocalKparError err, const url::Url& url) {
  const auto* zip = err.get_if<project::LocalKparError::Zip>();
  const auto* read = zip ? zip->err.get_if<project::ZipArchiveError::ReadArchive>() : nullptr;
  if (!read) return err;
  return project::LocalKparError::Zip{
      project::ZipArchiveError::ReadArchive{kestro::url::redact_url_userinfo(url.href()), read->zip}};
}

}  // namespace

std::expected<DownloadedKpar, RemoteKparError> download_kpar(const http::Client& client,
                                                             const auth::AuthPolicy& policy, const url::Url& url,
                                                             const std::optional<ExpectedArchive>& expected,
                                                             std::uint64_t max_size,
                                                             std::optional<OwnedTempDir> reused,
                                                             std::shared_ptr<const OwnedTree> place) {
  auto response = auth::send_with_credentials(policy, auth::RequestVariant::KparArchive, url, client);
  if (!response) return RemoteKparFail(RemoteKparError::Request{std::move(response.error())});
  std::uint16_t status = response->status();
  if (!http::is_success(status)) return RemoteKparFail(RemoteKparError::BadHttpStatus{url.href(), status});
  if (auto declared = declared_length(*response)) {
    if (expected && *declared != expected->size)
      return RemoteKparFail(RemoteKparError::SizeMismatch{expected->size, *declared, url.href()});
    if (!expected && *declared > max_size) return RemoteKparFail(RemoteKparError::TooLarge{url.href(), max_size});
  }

  // From here on every failure drops the directory with all its contents.
  // An archive larger than one block of the writer is a scratch file, never
  // flushed to the disk: it lives only as long as that private directory,
  // nothing reads it after a crash, and the tree made from it is moved into
  // the environment by one rename, which a killed process either made or
  // not. A directory of its own is private: the archive needs no temporary
  // beside it. A smaller one is read from memory and never written.
  auto dir = reused ? std::expected<OwnedTempDir, FsIoError>(std::move(*reused))
                    : OwnedTempDir::create_in(std::move(place));
  if (!dir) return RemoteKparFail(RemoteKparError::Io{std::move(dir.error())});
  fs::path archive = dir->path() / kArchiveName;
  const auto open_archive = [&]() -> std::expected<AtomicFileWriter, FsIoError> {
    auto tree = dir->tree();
    if (!tree) return std::unexpected(std::move(tree.error()));
    return tree->writer_in_place(kArchiveName, 0600, Durability::Scratch);
  };

  // Hashed and written while it arrives; an archive with no expected size
  // may not grow past the fixed bound.
  const std::uint64_t limit = expected ? expected->size : max_size;
  std::uint64_t count = 0;
  HashingWriter writer(open_archive);
  auto write_failed = [&] { return RemoteKparFail(RemoteKparError::Io{std::move(writer.finish().error())}); };
  for (;;) {
    auto piece = response->next_piece();
    if (!piece) return RemoteKparFail(RemoteKparError::Body{std::move(piece.error())});
    if (piece->end) break;
    count += piece->bytes.size();
    if (count > limit) {
      if (expected) return RemoteKparFail(RemoteKparError::SizeMismatch{expected->size, count, url.href()});
      return RemoteKparFail(RemoteKparError::TooLarge{url.href(), max_size});
    }
    if (!writer.add(piece->bytes)) return write_failed();
  }
  if (count == 0) return RemoteKparFail(RemoteKparError::EmptyKpar{url.href()});
  if (expected && count != expected->size)
    return RemoteKparFail(RemoteKparError::SizeMismatch{expected->size, count, url.href()});
  auto hashed = writer.finish();
  if (!hashed) return RemoteKparFail(RemoteKparError::Io{std::move(hashed.error())});
  std::string digest = std::move(*hashed);
  if (expected && digest != expected->digest)
    return RemoteKparFail(RemoteKparError::DigestMismatch{url.href(), expected->digest, std::move(digest)});
  std::shared_ptr<const std::string> bytes;
  if (auto& file = writer.file()) {
    if (auto committed = std::move(*file).commit(); !committed)
      return RemoteKparFail(RemoteKparError::Io{std::move(committed.error())});
  } else {
    bytes = std::make_shared<const std::string>(writer.take_bytes());
  }
  auto opened = open_downloaded_kpar(std::move(*dir), archive, std::move(digest), count, std::move(bytes));
  if (!opened) return RemoteKparFail(RemoteKparError::KPar{named_by_url(std::move(opened.error()), url)});
  opened->origin = kestro::url::redact_url_userinfo(url.href());
  return std::make_shared<const OpenedLocalKpar>(std::move(*opened));
}

std::expected<DownloadedKpar, RemoteKparError> KparDownload::ensure_downloaded() const {
  if (!downloaded_ && adopted_) {
    PrefetchedKpar prefetched = std::move(*adopted_);
    adopted_ = nullptr;
    log::replay(std::move(prefetched.records));
    if (!prefetched.outcome) return RemoteKparFail(std::move(prefetched.outcome.error()));
    downloaded_ = std::move(*prefetched.outcome);
  }
  if (!downloaded_) {
    auto fresh = download_kpar(client_, policy_, url_, expected_, http::kKparDownloadLimit, std::nullopt, place_);
    if (!fresh) return RemoteKparFail(std::move(fresh.error()));
    downloaded_ = std::move(*fresh);
  }
  return downloaded_;
}

std::expected<ProjectRecords, RemoteKparError> KparDownload::get_project() const {
  auto kpar = ensure_downloaded();
  if (!kpar) return RemoteKparFail(std::move(kpar.error()));
  auto records = read_kpar_project_files((*kpar)->archive);
  if (!records) return RemoteKparFail(RemoteKparError::KPar{std::move(records.error()), (*kpar)->origin});
  return std::move(*records);
}

std::expected<SourceReaderPtr, RemoteKparError> KparDownload::read_source(std::string_view path) const {
  auto kpar = ensure_downloaded();
  if (!kpar) return RemoteKparFail(std::move(kpar.error()));
  auto reader = LocalKparProject::read_extracted(**kpar, path);
  if (!reader) return RemoteKparFail(RemoteKparError::KPar{std::move(reader.error())});
  return std::move(*reader);
}

std::expected<KparEntrySource, RemoteKparError> downloaded_entry_source(const DownloadedKpar& kpar) {
  auto entries = KparEntrySource::open(kpar);
  if (!entries) return RemoteKparFail(RemoteKparError::KPar{std::move(entries.error())});
  return std::move(*entries);
}

std::expected<KparEntrySource, RemoteKparError> KparDownload::entry_source() const {
  auto kpar = ensure_downloaded();
  if (!kpar) return RemoteKparFail(std::move(kpar.error()));
  return downloaded_entry_source(*kpar);
}

std::expected<EnvProjectChecksum, RemoteKparError> KparDownload::checksum_hex() const {
  auto kpar = ensure_downloaded();
  if (!kpar) return RemoteKparFail(std::move(kpar.error()));
  return EnvProjectChecksum::kpar(expected_ ? expected_->digest : (*kpar)->archive.sha256);
}

std::expected<RemoteKparProject, RemoteKparError> RemoteKparProject::create(std::string_view url, http::Client client,
                                                                            auth::AuthPolicy policy,
                                                                            std::optional<ExpectedArchive> expected) {
  auto parsed = url::Url::parse(url);
  if (!parsed) return RemoteKparFail(RemoteKparError::ParseUrl{std::string(url), parsed.error()});
  return RemoteKparProject(KparDownload(std::move(*parsed), std::move(client), std::move(policy), std::move(expected)));
}

RemoteKparProject::Result<std::vector<Source>> RemoteKparProject::sources(const ProjectContext&) const {
  if (const auto& known = expected())
    return std::vector<Source>{RemoteKparSource{url().href(), known->size, known->digest}};
  auto kpar = ensure_downloaded();
  if (!kpar) return RemoteKparFail(std::move(kpar.error()));
  return std::vector<Source>{RemoteKparSource{url().href(), (*kpar)->archive.size, (*kpar)->archive.sha256}};
}

RemoteKparProject::Result<std::optional<InterchangeProjectInfoRaw>> RemoteKparProject::get_info() const {
  auto kpar = ensure_downloaded();
  if (!kpar) return RemoteKparFail(std::move(kpar.error()));
  auto info = read_kpar_project_info((*kpar)->archive);
  if (!info) return RemoteKparFail(RemoteKparError::KPar{std::move(info.error()), (*kpar)->origin});
  return std::move(*info);
}

RemoteKparProject::Result<std::optional<InterchangeProjectMetadataRaw>> RemoteKparProject::get_meta() const {
  auto kpar = ensure_downloaded();
  if (!kpar) return RemoteKparFail(std::move(kpar.error()));
  auto meta = read_kpar_project_meta((*kpar)->archive);
  if (!meta) return RemoteKparFail(RemoteKparError::KPar{std::move(meta.error()), (*kpar)->origin});
  return std::move(*meta);
}

std::expected<IndexKparProject, RemoteKparError> IndexKparProject::create(std::string_view url, http::Client client,
                                                                          auth::AuthPolicy policy,
                                                                          std::uint64_t kpar_size,
                                                                          std::string kpar_digest) {
  auto parsed = url::Url::parse(url);
  if (!parsed) return RemoteKparFail(RemoteKparError::ParseUrl{std::string(url), parsed.error()});
  return IndexKparProject(KparDownload(std::move(*parsed), std::move(client), std::move(policy),
                                       ExpectedArchive{std::move(kpar_digest), kpar_size}));
}

IndexKparProject::Result<std::vector<Source>> IndexKparProject::sources(const ProjectContext&) const {
  return std::vector<Source>{IndexKparSource{url().href(), kpar_size(), kpar_digest()}};
}

}  // namespace kestro::remote

// The error sums of kpar_download.hpp, compiled here once.
template class kestro::ErrorSum<kestro::remote::RemoteKparError, kestro::remote::RemoteKparVariants>;

// The reading interface of kpar_download.hpp and its canonicalization error,
// compiled here once.
template class kestro::project::ReadProject<kestro::remote::RemoteKparError>;
template class kestro::ErrorSum<kestro::project::CanonicalizationError<kestro::remote::RemoteKparError>,
                              kestro::project::CanonicalizationVariants<kestro::remote::RemoteKparError>>;
