// Reading the record documents of a KPAR archive.
#include <fcntl.h>
#include <unistd.h>

#include <string_view>
#include <unordered_set>

#include <fmt/format.h>

#include "kestro/project/kpar_records.hpp"
#include "kestro/utils/fs.hpp"

namespace kestro::project {

using model::InterchangeProjectInfoRaw;
using model::InterchangeProjectMetadataRaw;
using model::parse_project_info;
using model::parse_project_meta;

namespace {

// The largest record document read from an archive; a larger claim is
// refused before anything is inflated.
constexpr std::uint64_t kMaxRecordSize = 256 * 1024 * 1024;

// Shared by both record documents, with three outcomes: the parsed record, an empty optional when
// the archive has no such entry, or an error. `document` serves both to find the entry and to name
// it in Deserialize errors.
template <typename T, typename Parse>
std::expected<std::optional<T>, LocalKparError> read_entry_record(const OpenedKpar& kpar,
                                                                   const zip::ZipArchive& archive,
                                                                   std::string_view document, Parse&& parse) {
  auto reader = open_kpar_entry(archive, kpar, document);
  if (!reader) {
    // Both names refer into the error held by `reader`, so the moves below empty it; `reader` is
    // not used again on this path.
    auto& [name, err] = reader.error();
    // A missing document is not a failure at this level; it is for the caller to decide whether
    // the project can do without it.
    if (err.is_not_found()) return std::optional<T>();
    return std::unexpected(
        LocalKparError::Zip{ZipArchiveError::NamedFileMeta{name, std::move(err)}});
  }
  // The limit itself is allowed: an entry of 268435456 bytes is read, one byte more is refused.
  if (std::uint64_t size = reader->entry().size; size > kMaxRecordSize)
    return std::unexpected(LocalKparError::Deserialize{
        std::string(document),
        json::JsonError(fmt::format("the entry declares {} bytes, more than the {} bytes a project record may hold",
                                    size, kMaxRecordSize))});
  // Decompression and integrity failures surface while the record is read.
  auto bytes = reader->read_all();
  // A failed read is reported in the same form as a failed parse, under the document's name, with
  // the zip error's message wrapped in a JsonError.
  if (!bytes)
    return std::unexpected(
        LocalKparError::Deserialize{std::string(document), json::JsonError(bytes.error().message())});
  auto record = parse(*bytes);
  if (!record) return std::unexpected(LocalKparError::Deserialize{std::string(document), std::move(record.error())});
  return std::optional<T>(std::move(*record));
}

}  // namespace

namespace {

// The checks of read_kpar_archive on an archive read either way.
std::expected<zip::ZipArchive, LocalKparError> checked_kpar_archive(std::expected<zip::ZipArchive, zip::ZipError> archive,
                                                                    const std::filesystem::path& path) {
  // Each refusal below goes through this helper, so that it names the archive's path.
  auto fail = [&](zip::ZipError err) {
    return std::unexpected(
        LocalKparError::Zip{ZipArchiveError::ReadArchive{display_path(path), std::move(err)}});
  };
  if (!archive) return fail(std::move(archive.error()));
  // This sum covers all entries, whereas kMaxRecordSize limits a single document.
  if (archive->declared_size() > kMaxKparExpandedSize)
    return fail(zip::ZipError::unsupported(fmt::format("entries declare {} bytes in all, more than the limit of {} bytes",
                                                       archive->declared_size(), kMaxKparExpandedSize)));
  // Readers disagree on which of two entries of one name counts, so an
  // archive that lists a name twice means different projects to different
  // tools.
  std::unordered_set<std::string_view> names;
  // The set holds views of the names inside `archive`, which must therefore stay unmoved and
  // unchanged until the check is over.
  names.reserve(archive->entries().size());
  // `insert` reports false in `second` for a name already present. Names are compared byte by
  // byte, so `a` and `A` count as two.
  for (const zip::ZipEntry& entry : archive->entries())
    if (!names.insert(entry.name).second)
      return fail(zip::ZipError::invalid(fmt::format("duplicate entry name `{}`", entry.name)));
  // The explicit move is needed: `*archive` is only a part of the parameter, so it would not be
  // moved on return by itself.
  return std::move(*archive);
}

}  // namespace

// Takes over the descriptor; `path` is used only to name the archive in errors.
std::expected<zip::ZipArchive, LocalKparError> read_kpar_archive(UniqueFd fd, const std::filesystem::path& path) {
  return checked_kpar_archive(zip::ZipArchive::from_fd(std::move(fd)), path);
}

std::expected<zip::ZipArchive, LocalKparError> read_kpar_bytes(std::shared_ptr<const std::string> bytes,
                                                               const std::filesystem::path& path) {
  return checked_kpar_archive(zip::ZipArchive::from_bytes(std::move(bytes)), path);
}

std::expected<zip::ZipArchive, LocalKparError> open_kpar_file(const OpenedKpar& kpar) {
  // Bytes held in memory take precedence and the file is not opened. Otherwise the file is opened
  // anew on each call, with a size limit handed to the opening.
  if (kpar.bytes) return read_kpar_bytes(kpar.bytes, kpar.archive_path);
  auto fd = open_for_reading(kpar.archive_path, kMaxArchiveFileSize);
  if (!fd) return std::unexpected(LocalKparError::Io{std::move(fd.error())});
  return read_kpar_archive(std::move(*fd), kpar.archive_path);
}

// Puts the project's root inside the archive before the document's name, adding a slash only where
// one is lacking. Both `proj` and `proj/` turn `.meta.json` into `proj/.meta.json`; with no prefix
// or an empty one the name stays bare.
std::string kpar_entry_name(const OpenedKpar& kpar, std::string_view document) {
  if (!kpar.root_prefix || kpar.root_prefix->empty()) return std::string(document);
  std::string name = *kpar.root_prefix;
  if (!name.ends_with('/')) name += '/';
  name += document;
  return name;
}

// On failure the full entry name comes back with the error, so that the caller can report which
// entry was sought.
std::expected<zip::ZipEntryReader, std::pair<std::string, zip::ZipError>> open_kpar_entry(
    const zip::ZipArchive& archive, const OpenedKpar& kpar, std::string_view document) {
  std::string name = kpar_entry_name(kpar, document);
  auto reader = archive.open_entry(std::string_view(name));
  if (!reader) return std::unexpected(std::pair{std::move(name), std::move(reader.error())});
  return std::move(*reader);
}

std::expected<std::optional<InterchangeProjectInfoRaw>, LocalKparError> read_kpar_info_entry(
    const OpenedKpar& kpar, const zip::ZipArchive& archive) {
  return read_entry_record<InterchangeProjectInfoRaw>(kpar, archive, ".project.json", parse_project_info);
}

std::expected<std::optional<InterchangeProjectMetadataRaw>, LocalKparError> read_kpar_meta_entry(
    const OpenedKpar& kpar, const zip::ZipArchive& archive) {
  return read_entry_record<InterchangeProjectMetadataRaw>(kpar, archive, ".meta.json", parse_project_meta);
}

// The info document is read first, so its failure hides one in the metadata. Success does not mean
// that both exist: either optional may be empty, and callers must check.
std::expected<ProjectRecords, LocalKparError> read_kpar_records(const OpenedKpar& kpar, const zip::ZipArchive& archive) {
  auto info = read_kpar_info_entry(kpar, archive);
  if (!info) return std::unexpected(std::move(info.error()));
  auto meta = read_kpar_meta_entry(kpar, archive);
  if (!meta) return std::unexpected(std::move(meta.error()));
  return ProjectRecords{std::move(*info), std::move(*meta)};
}

// Opens and checks the archive once for both documents. The two functions below each open it
// again, so a caller who needs both records does less work here.
std::expected<ProjectRecords, LocalKparError> read_kpar_project_files(const OpenedKpar& kpar) {
  auto archive = open_kpar_file(kpar);
  if (!archive) return std::unexpected(std::move(archive.error()));
  return read_kpar_records(kpar, *archive);
}

std::expected<std::optional<InterchangeProjectInfoRaw>, LocalKparError> read_kpar_project_info(const OpenedKpar& kpar) {
  auto archive = open_kpar_file(kpar);
  if (!archive) return std::unexpected(std::move(archive.error()));
  return read_kpar_info_entry(kpar, *archive);
}

std::expected<std::optional<InterchangeProjectMetadataRaw>, LocalKparError> read_kpar_project_meta(
    const OpenedKpar& kpar) {
  auto archive = open_kpar_file(kpar);
  if (!archive) return std::unexpected(std::move(archive.error()));
  return read_kpar_meta_entry(kpar, *archive);
}

// The index maps symbols to files, so the search scans all of it and gathers the keys whose file
// is `path`. With A and C in `x` and B in `y`, `x` gives A and C, in sorted order. Paths must
// match exactly: `./x` finds nothing recorded as `x`.
std::set<std::string> indexed_symbols_for_file(const OrderedMap<std::string>& index, std::string_view path) {
  std::set<std::string> symbols;
  for (const auto& [symbol, file] : index)
    if (file == path) symbols.insert(symbol);
  return symbols;
}

}  // namespace kestro::project
