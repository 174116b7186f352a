// Reading and writing the two record files of a source project.
#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <optional>

#include <fmt/format.h>

#include "kestro/project/record_files.hpp"
#include "kestro/utils/fs.hpp"
#include "kestro/utils/io_ring.hpp"
#include "kestro/utils/open_inside.hpp"
#include "kestro/utils/owned_tree.hpp"

namespace kestro::project {

using model::InterchangeProjectInfoRaw;
using model::InterchangeProjectMetadataRaw;
using model::parse_project_info;
using model::parse_project_meta;
using model::parse_project_meta_but_checksum;
using model::to_pretty_json;

namespace {

// The texts of one record document: the refusal of an existing document that
// may not be replaced, and what a failed write was doing.
struct RecordDocument {
  const char* exists_text;
  const char* serialize_context;
};

constexpr RecordDocument kInfoDocument{"`.project.json` already exists", "failed to serialize and write project info to"};
constexpr RecordDocument kMetaDocument{"'.meta.json' already exists", "failed to serialize and write project metadata to"};

// The file is replaced whole through a temporary and a rename, not flushed
// to stable storage; without `overwrite` the rename itself refuses an
// existing document, so no check can go stale before it (see
// write_record_bytes). A failure to write the text is the serialization
// failure naming the target.
std::expected<void, LocalSrcError> write_record_file(const LocalSrcProject& project, const char* name,
                                                     const std::string& text, bool overwrite,
                                                     const RecordDocument& document,
                                                     RecordWrite how = RecordWrite::Atomic) {
  const std::filesystem::path target = project.project_path / name;
  const ExistingFile existing = overwrite ? ExistingFile::Replace : ExistingFile::Keep;
  auto written = write_record_bytes(project, name, text, existing, Durability::Unflushed, how);
  if (written) return {};
  FsIoError& error = written.error();
  if (!overwrite && error.holds<FsIoError::CreateFile>() && error.io().code() == EEXIST)
    return std::unexpected(LocalSrcError::AlreadyExists{document.exists_text});
  if (error.holds<FsIoError::WriteFile>())
    return std::unexpected(LocalSrcError::Serialize{
        fmt::format("{} `{}`", document.serialize_context, display_path(target)), error.io()});
  return std::unexpected(LocalSrcError::Io{std::move(error)});
}

// The record in the text of the document `name`; a failure is the
// document's deserialization error.
template <typename T, typename Parse>
std::expected<T, LocalSrcError> parse_record_text(std::string_view text, const char* name, Parse&& parse) {
  auto record = parse(text);
  if (!record) return std::unexpected(LocalSrcError::Deserialize{name, std::move(record.error())});
  return std::move(*record);
}

// Reads one record document: none when it is absent, else the parsed record.
template <typename T, typename Parse>
std::expected<std::optional<T>, LocalSrcError> read_record_file(const std::filesystem::path& path, const char* name,
                                                                Parse&& parse) {
  auto content = read_record_text(path, name);
  if (!content) return std::unexpected(std::move(content.error()));
  if (!*content) return std::optional<T>();
  auto record = parse_record_text<T>(**content, name, parse);
  if (!record) return std::unexpected(std::move(record.error()));
  return std::optional<T>(std::move(*record));
}

// The information record compared with the project's expectations:
// publisher, then name.
std::expected<void, LocalSrcError> check_expectations(const LocalSrcProject& project,
                                                      const InterchangeProjectInfoRaw& record) {
  if (project.expected_publisher && *project.expected_publisher != record.publisher)
    return std::unexpected(LocalSrcError::PublisherMismatch{*project.expected_publisher, record.publisher});
  if (project.expected_name && *project.expected_name != record.name)
    return std::unexpected(LocalSrcError::NameMismatch{*project.expected_name, record.name});
  return {};
}

// One record document: as parsed ahead when it was (`ahead`), else given
// by its text when a batch read it whole (`text`), else read from `path` as
// read_record_file reads it.
// A document known to be absent (`absent`) is none.
template <typename T, typename Parse>
std::expected<std::optional<T>, LocalSrcError> record_from(RecordAhead<T>& ahead,
                                                           const std::optional<std::string_view>& text, bool absent,
                                                           const std::filesystem::path& path, const char* name,
                                                           Parse&& parse) {
  if (!ahead) {
    if (absent) return std::optional<T>();
    if (!text) return read_record_file<T>(path, name, parse);
    ahead = parse_record_text<T>(*text, name, parse);
  }
  if (!*ahead) return std::unexpected(std::move(ahead->error()));
  return std::optional<T>(std::move(**ahead));
}

using LocalSrcRecords = std::pair<std::optional<InterchangeProjectInfoRaw>, std::optional<InterchangeProjectMetadataRaw>>;

// Both records, each as parsed ahead (`info`, `meta`), else from the text a
// batch read (`read`: the information document, then the metadata; none
// when the batch did not read it whole), else from its file. The
// information record is compared with the expectations before `.meta.json`
// is looked at.
std::expected<LocalSrcRecords, LocalSrcError> records_from(const LocalSrcProject& project,
                                                           RecordAhead<InterchangeProjectInfoRaw> info_ahead,
                                                           RecordAhead<InterchangeProjectMetadataRaw> meta_ahead,
                                                           const std::array<std::optional<std::string_view>, 2>& read,
                                                           std::array<bool, 2> absent = {}) {
  auto info = record_from<InterchangeProjectInfoRaw>(info_ahead, read[0], absent[0], project.info_path(),
                                                     ".project.json", parse_project_info);
  if (!info) return std::unexpected(std::move(info.error()));
  if (*info)
    if (auto met = check_expectations(project, **info); !met) return std::unexpected(std::move(met.error()));
  auto meta = record_from<InterchangeProjectMetadataRaw>(meta_ahead, read[1], absent[1], project.meta_path(),
                                                         ".meta.json", parse_project_meta);
  if (!meta) return std::unexpected(std::move(meta.error()));
  return LocalSrcRecords{std::move(*info), std::move(*meta)};
}

// The text of a record document `name` from `fd`, whose status `st` the
// read opener's checks passed, into `text`: a failed read is the document's
// deserialization error.
std::expected<void, LocalSrcError> read_record_checked(int fd, const char* name, std::string& text,
                                                       const struct stat& st) {
  auto read = read_fd_into(fd, text, kMaxDocumentFileSize, st);
  if (!read) return std::unexpected(LocalSrcError::Deserialize{name, json::JsonError(read.error().message())});
  return {};
}

}  // namespace

std::expected<std::optional<std::string>, LocalSrcError> read_record_text(const std::filesystem::path& path,
                                                                         const char* name) {
  std::string text;
  auto found = read_record_text_into(path, name, text);
  if (!found) return std::unexpected(std::move(found.error()));
  if (!*found) return std::optional<std::string>();
  return std::optional<std::string>(std::move(text));
}

std::expected<bool, LocalSrcError> read_record_text_into(const std::filesystem::path& path, const char* name,
                                                         std::string& text) {
  // Opened by the one read opener, which learns what the path names before
  // it opens it: neither a FIFO nor a device (a link to /dev/zero) is a
  // record, and neither is opened; the size is bounded. Only when that
  // fails is the document's metadata queried, and what that query cannot
  // find is absent as before.
  struct stat st;
  auto fd = open_for_reading(path, kMaxDocumentFileSize, st);
  if (!fd) {
    if (!stat_path(path, st)) return false;
    return std::unexpected(LocalSrcError::Io{std::move(fd.error())});
  }
  if (auto read = read_record_checked(fd->get(), name, text, st); !read)
    return std::unexpected(std::move(read.error()));
  return true;
}

std::expected<void, LocalSrcError> read_record_opened(int fd, const std::filesystem::path& path, const char* name,
                                                      std::string& text) {
  struct stat st;
  if (auto ready = ready_for_reading(fd, path, kMaxDocumentFileSize, st); !ready)
    return std::unexpected(LocalSrcError::Io{std::move(ready.error())});
  return read_record_checked(fd, name, text, st);
}

std::expected<void, FsIoError> write_record_bytes(const LocalSrcProject& project, const char* name,
                                                  std::string_view bytes, ExistingFile existing,
                                                  Durability durability, RecordWrite how) {
  std::optional<OwnedTree> opened;
  if (!project.held_root) {
    auto made = OwnedTree::open_user_root(project.project_path);
    if (!made) return std::unexpected(FsIoError(FsIoError::CreateFile{project.project_path / name, made.error().io()}));
    opened.emplace(std::move(*made));
  }
  const OwnedTree* tree = project.held_root ? project.held_root.get() : &*opened;
  // A private tree holds only what its maker wrote, no link: the document
  // is made in place, and a link found there all the same is refused by
  // the opening (never followed), with no look at it beforehand.
  if (how == RecordWrite::IntoPrivateTree) return tree->write_directly(name, bytes, existing);
  auto relative = tree->follow_inside(name);
  if (!relative) return std::unexpected(std::move(relative.error()));
  return tree->write_atomic(*relative, bytes, existing, durability);
}

std::filesystem::path project_info_path(const std::filesystem::path& dir) { return dir / ".project.json"; }

std::expected<std::pair<std::optional<InterchangeProjectInfoRaw>, std::optional<InterchangeProjectMetadataRaw>>,
              LocalSrcError>
read_local_src_project(const LocalSrcProject& project) {
  if (project.held_source) return read_local_src_project_inside(project, project.held_source->get());
  return records_from(project, std::nullopt, std::nullopt, {});
}

std::expected<std::pair<std::optional<InterchangeProjectInfoRaw>, std::optional<InterchangeProjectMetadataRaw>>,
              LocalSrcError>
read_local_src_project_below(const LocalSrcProject& project, int dir_fd, std::string_view relative_root) {
  // Per thread, kept between projects: the documents' paths below the
  // directory and the texts the batch read.
  thread_local std::array<std::string, 2> relative;
  thread_local std::array<std::string, 2> texts;
  relative[0].assign(relative_root).append("/.project.json");
  relative[1].assign(relative_root).append("/.meta.json");
  std::array<std::optional<std::string_view>, 2> read;
  read_files_beneath(dir_fd, relative, kMaxDocumentFileSize, [&](std::size_t k, std::string_view content) {
    texts[k].assign(content);
    read[k] = texts[k];
  });
  return records_from(project, std::nullopt, std::nullopt, read);
}

std::expected<std::pair<std::optional<InterchangeProjectInfoRaw>, std::optional<InterchangeProjectMetadataRaw>>,
              LocalSrcError>
read_local_src_project_inside(const LocalSrcProject& project, int root_fd) {
  const std::array<const char*, 2> names{".project.json", ".meta.json"};
  const std::array<std::filesystem::path, 2> paths{project.info_path(), project.meta_path()};
  std::array<std::string, 2> texts;
  std::array<std::optional<std::string_view>, 2> read;
  std::array<bool, 2> absent{};
  // Both documents are located before either is parsed: one whose links
  // lead out of the project is refused first, naming where they lead.
  std::array<UniqueFd, 2> opened;
  for (std::size_t k = 0; k < names.size(); ++k) {
    auto fd = open_inside(root_fd, names[k]);
    if (fd) {
      opened[k] = std::move(*fd);
      continue;
    }
    if (fd.error().outside)
      return std::unexpected(LocalSrcError::OutsideProject{names[k], display_path(*fd.error().outside)});
    if (!fd.error().io.is_not_found())
      return std::unexpected(LocalSrcError::Io{FsIoError(FsIoError::OpenFile{paths[k], std::move(fd.error().io)})});
    absent[k] = true;
  }
  for (std::size_t k = 0; k < names.size(); ++k) {
    if (absent[k]) continue;
    if (auto done = read_record_opened(opened[k].get(), paths[k], names[k], texts[k]); !done)
      return std::unexpected(std::move(done.error()));
    read[k] = texts[k];
  }
  return records_from(project, std::nullopt, std::nullopt, read, absent);
}

std::expected<std::pair<std::optional<InterchangeProjectInfoRaw>, std::optional<InterchangeProjectMetadataRaw>>,
              LocalSrcError>
read_local_src_project_ahead(const LocalSrcProject& project, RecordAhead<InterchangeProjectInfoRaw> info,
                             RecordAhead<InterchangeProjectMetadataRaw> meta) {
  return records_from(project, std::move(info), std::move(meta), {});
}

std::expected<std::optional<InterchangeProjectInfoRaw>, LocalSrcError> read_local_src_info(
    const LocalSrcProject& project) {
  if (project.held_source) {
    auto records = read_local_src_project(project);
    if (!records) return std::unexpected(std::move(records.error()));
    return std::move(records->first);
  }
  auto info = read_record_file<InterchangeProjectInfoRaw>(project.info_path(), ".project.json", parse_project_info);
  if (!info) return std::unexpected(std::move(info.error()));
  if (*info)
    if (auto met = check_expectations(project, **info); !met) return std::unexpected(std::move(met.error()));
  return info;
}

std::expected<InterchangeProjectInfoRaw, LocalSrcError> parse_local_src_info(std::string_view text) {
  return parse_record_text<InterchangeProjectInfoRaw>(text, ".project.json", parse_project_info);
}

std::expected<InterchangeProjectMetadataRaw, LocalSrcError> parse_local_src_meta(std::string_view text) {
  return parse_record_text<InterchangeProjectMetadataRaw>(text, ".meta.json", parse_project_meta);
}

std::expected<InterchangeProjectMetadataRaw, LocalSrcError> parse_local_src_meta_but_checksum(std::string_view text) {
  return parse_record_text<InterchangeProjectMetadataRaw>(text, ".meta.json", parse_project_meta_but_checksum);
}

std::expected<void, LocalSrcError> write_project_info(const LocalSrcProject& project,
                                                      const InterchangeProjectInfoRaw& info, bool overwrite,
                                                      RecordWrite how) {
  return write_record_file(project, ".project.json", to_pretty_json(info), overwrite, kInfoDocument, how);
}

std::expected<void, LocalSrcError> edit_project_info(const LocalSrcProject& project,
                                                     const InterchangeProjectInfoRaw& info) {
  std::string text;
  if (auto previous = read_utf8_file(project.info_path(), kMaxDocumentFileSize)) {
    json::Reader reader(*previous);
    auto value = reader.read_value();
    if (value && reader.end() && value->as_object()) text = to_pretty_json(info, *value->as_object());
  }
  if (text.empty()) text = to_pretty_json(info);
  return write_record_file(project, ".project.json", text, true, kInfoDocument);
}

std::expected<void, LocalSrcError> write_project_meta(const LocalSrcProject& project,
                                                      const InterchangeProjectMetadataRaw& meta, bool overwrite,
                                                      RecordWrite how) {
  return write_record_file(project, ".meta.json", to_pretty_json(meta), overwrite, kMetaDocument, how);
}

}  // namespace kestro::project
