// The two ends of every CSV: the text of a rendered table, and a file
// written through a staged file beside its target that replaces the target
// by a rename once it is complete. An existing target is either replaced
// whole or left untouched; a failed write leaves no staged file behind.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestro/utils/error.hpp"
#include "kestro/utils/owned_tree.hpp"
#include "kestro/utils/unique_fd.hpp"
#include "plovik/tables/csv/table_csv.hpp"
#include "plovik/tables/tables_error.hpp"

namespace plovik::tables {

namespace fs = std::filesystem;

// The UTF-8 byte-order mark some spreadsheets need to read a file as UTF-8.
inline constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// A finished table: its CSV text, absent when there is nothing to export,
// and the notes and column hints the header carried.
struct TableCsv {
  std::optional<std::string> text;
  std::vector<TableNote> notes;
  std::vector<ColumnHint> hints = {};
  // The label of a hierarchical table view that was drawn as a flat table
  // (the rows of what it exposes, without its feature tree), as asked.
  std::optional<std::string> hierarchy_drawn_flat = {};
};

// The sink's bytes as the text, without a copy. No text when the table has
// no column or no data row. Bytes that are not UTF-8 fail with the internal
// error "CSV is not valid UTF-8: {}".
TablesResult<TableCsv> finish_table_csv(TableCsvSink sink);

// A fresh file beside a target, open for reading and writing. Dropping it
// deletes the file; `persist` renames it onto the target instead.
// The file is made, renamed and removed below a descriptor of its
// directory: a link at the directory, or at the target, is never followed.
class StagedFile {
 public:
  StagedFile(kestro::OwnedTree dir, kestro::UniqueFd file, fs::path path)
      : dir_(std::move(dir)), file_(std::move(file)), path_(std::move(path)) {}
  StagedFile(StagedFile&& other) noexcept = default;
  StagedFile& operator=(StagedFile&&) = delete;
  ~StagedFile();

  int fd() const { return file_.get(); }
  // Absolute.
  const fs::path& path() const { return path_; }
  // Renames the file onto `target` (in the same directory), replacing
  // whatever that names (a symbolic link itself, not the file it leads to:
  // `staging_place` gives the target with the user's links followed).
  // On failure the staged file is deleted and the target is unchanged.
  std::expected<void, kestro::IoError> persist(const fs::path& target) &&;

 private:
  std::optional<kestro::OwnedTree> dir_;
  kestro::UniqueFd file_;
  fs::path path_;
};

// Where a target the caller named is written, its staged file goes and the
// mode that is made with. The target is the caller's: its links are
// followed, the last one too, so that the file a link stands for is
// replaced, never the link (a link to a directory leads to the directory,
// which the rename then refuses as it refuses a directory named directly).
// The staged file goes into that file's directory ("." for a bare file
// name) and takes its permission bits when it is a regular file, else
// 0o666. Only the permission bits are taken: set-user-id, set-group-id and
// sticky bits of an old file are not copied onto a new one.
struct StagingPlace {
  fs::path target;
  fs::path directory;
  unsigned mode = 0666;
};
std::expected<StagingPlace, kestro::IoError> staging_place(const fs::path& target);

// Creates ".plovik-grid-{pid}-{nanos}-{counter}.csv.tmp" in `directory`
// exclusively with `mode` (0o666 when absent; the umask applies), trying up
// to 16 fresh names while a name is taken.
std::expected<StagedFile, kestro::IoError> create_staging_file(const fs::path& directory,
                                                               std::optional<unsigned> mode);

// Writes `bytes` to `target` through a staged file. Nothing is flushed to
// stable storage: a crash may lose the new content, never mix the two.
std::expected<void, kestro::IoError> stage_and_persist(const fs::path& target, std::string_view bytes);

// Writes a finished CSV text to `target`, behind the byte-order mark when
// `bom` is set. A failure is the Python exception of `output_file_error`.
TablesResult<void> write_csv_file(std::string_view text, const fs::path& target, bool bom);

// The Python exception for a failed write of `target`: an error with an
// error number becomes OSError(errno, message, target, errno), which Python
// turns into the matching subclass with `filename` set (the message without
// its " (os error N)" suffix); any other error is an OSError with its text.
TablesError output_file_error(const kestro::IoError& error, const fs::path& target);

}  // namespace plovik::tables
