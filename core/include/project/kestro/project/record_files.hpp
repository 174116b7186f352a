// The record files of a project directory: `.project.json` and `.meta.json`
// read and written whole.
#pragma once

#include "kestro/project/namespace.hpp"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "kestro/model/records.hpp"
#include "kestro/project/local_src.hpp"
#include "kestro/utils/fs.hpp"

namespace kestro::project {

// Both records, each none when its document is absent. The information
// record is compared with the project's expectations (publisher, then name)
// before `.meta.json` is looked at. A project holding its directory
// (`held_source`) is read as read_local_src_project_inside reads it.
std::expected<
    std::pair<std::optional<model::InterchangeProjectInfoRaw>, std::optional<model::InterchangeProjectMetadataRaw>>,
    LocalSrcError>
read_local_src_project(const LocalSrcProject& project);

// read_local_src_project with both documents read together below the
// directory `dir_fd`, in which the project's root is `relative_root`: one
// batch of system calls for the two (see read_files_beneath). A document the
// batch does not read whole (absent, behind a link out of the directory,
// not a regular file, empty or too large, no batches on this thread) is read
// as read_local_src_project reads it; the records, the checks and the
// failures are the same.
std::expected<
    std::pair<std::optional<model::InterchangeProjectInfoRaw>, std::optional<model::InterchangeProjectMetadataRaw>>,
    LocalSrcError>
read_local_src_project_below(const LocalSrcProject& project, int dir_fd, std::string_view relative_root);

// read_local_src_project with both documents opened below the project's
// directory held as `root_fd` (see open_inside): a document whose links lead
// out of the project is OutsideProject naming where they lead, and each
// document is read from the descriptor so checked, never opened again by
// its path. An absent document is none, another failure to open it
// OpenFile; the parsing, checks and failures are then the same.
std::expected<
    std::pair<std::optional<model::InterchangeProjectInfoRaw>, std::optional<model::InterchangeProjectMetadataRaw>>,
    LocalSrcError>
read_local_src_project_inside(const LocalSrcProject& project, int root_fd);

// A record document parsed ahead of the read of its project (as
// parse_local_src_info or parse_local_src_meta parse it): the record or why
// it does not parse; none when the document was not read ahead.
template <typename T>
using RecordAhead = std::optional<std::expected<T, LocalSrcError>>;

// read_local_src_project over the documents parsed ahead, a document not
// read ahead read as read_local_src_project reads it; the records, the
// checks and the failures are the same.
std::expected<
    std::pair<std::optional<model::InterchangeProjectInfoRaw>, std::optional<model::InterchangeProjectMetadataRaw>>,
    LocalSrcError>
read_local_src_project_ahead(const LocalSrcProject& project, RecordAhead<model::InterchangeProjectInfoRaw> info,
                             RecordAhead<model::InterchangeProjectMetadataRaw> meta);

// The information record alone, as read_local_src_project reads and
// compares it.
std::expected<std::optional<model::InterchangeProjectInfoRaw>, LocalSrcError> read_local_src_info(
    const LocalSrcProject& project);

// The information record in the text of `.project.json`, as
// read_local_src_project parses it before comparing it with the
// expectations (a failure is the document's deserialization error).
std::expected<model::InterchangeProjectInfoRaw, LocalSrcError> parse_local_src_info(std::string_view text);

// The metadata record in the text of `.meta.json`, as
// read_local_src_project parses it (a failure is the document's
// deserialization error).
std::expected<model::InterchangeProjectMetadataRaw, LocalSrcError> parse_local_src_meta(std::string_view text);
// The same with its checksum map left unread (parse_project_meta_but_checksum).
std::expected<model::InterchangeProjectMetadataRaw, LocalSrcError> parse_local_src_meta_but_checksum(
    std::string_view text);

// The text of one record document, `name` being ".project.json" or
// ".meta.json": none when its metadata query fails (absent, unsearchable
// directory, dangling link); a failed read is the document's
// deserialization error.
std::expected<std::optional<std::string>, LocalSrcError> read_record_text(const std::filesystem::path& path,
                                                                         const char* name);
// The same into `text` (its storage reused, see read_fd_into): false when
// the document is absent.
std::expected<bool, LocalSrcError> read_record_text_into(const std::filesystem::path& path, const char* name,
                                                         std::string& text);

// The text of a record document `name` from `fd`, opened from `path` without
// blocking, into `text`: checked as read_record_text_into checks it.
std::expected<void, LocalSrcError> read_record_opened(int fd, const std::filesystem::path& path, const char* name,
                                                      std::string& text);

// `dir` joined with ".project.json".
std::filesystem::path project_info_path(const std::filesystem::path& dir);

// How a record file is written: beside the file it replaces and renamed
// into place, so that it is replaced whole or not at all; or straight into
// its place, for a directory nobody reads before it is complete (a staging
// tree that is moved into the environment whole).
enum class RecordWrite { Atomic, IntoPrivateTree };

// Writes the record document `name` (".project.json" or ".meta.json") of
// the project as `bytes`, below the project's directory held open: a link
// standing at the document is followed while it stays in the project (the
// file it leads to is written); one leading out of it, or a link on the
// way, is refused (CreateFile naming the link and its target), so a
// checkout cannot make a write land elsewhere. Into a private tree, which
// holds no link of its own, any link at the document is refused.
std::expected<void, FsIoError> write_record_bytes(const LocalSrcProject& project, const char* name,
                                                  std::string_view bytes,
                                                  ExistingFile existing = ExistingFile::Replace,
                                                  Durability durability = Durability::Stable,
                                                  RecordWrite how = RecordWrite::Atomic);

// Write `.project.json` / `.meta.json` at the project's root. With
// `overwrite` off an existing file (or anything the path leads to) fails
// with AlreadyExists.
std::expected<void, LocalSrcError> write_project_info(const LocalSrcProject& project,
                                                      const model::InterchangeProjectInfoRaw& info, bool overwrite,
                                                      RecordWrite how = RecordWrite::Atomic);
std::expected<void, LocalSrcError> write_project_meta(const LocalSrcProject& project,
                                                      const model::InterchangeProjectMetadataRaw& meta, bool overwrite,
                                                      RecordWrite how = RecordWrite::Atomic);

// Replaces `.project.json` with `info` as an edit of the document there:
// members the record has no field for keep their values and places. A
// document that cannot be read as a JSON object keeps nothing.
std::expected<void, LocalSrcError> edit_project_info(const LocalSrcProject& project,
                                                     const model::InterchangeProjectInfoRaw& info);

}  // namespace kestro::project
