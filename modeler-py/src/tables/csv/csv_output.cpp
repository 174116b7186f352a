/*
 * Finishes the collected CSV text and puts it on disk by way of a temporary file. `staging_place`
 * settles the real target, its folder and its mode, `create_staging_file` opens a new file in that
 * folder, and `persist` renames it over the target once all bytes are written. Readers of the
 * target thus see the old content or the complete new one. A failure on the way leaves the target
 * as it was, and `write_csv_file` turns it into a Python `OSError`.
 */
#include "plovik/tables/csv/csv_output.hpp"
#include "plovik/api/python_objects.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <utility>

#include <fmt/format.h>

#include "kestro/utils/fs.hpp"
#include "kestro/utils/owned_tree.hpp"
#include "kestro/utils/text.hpp"

namespace plovik::tables {

namespace {

// Bounds the retries in `create_staging_file` when a generated name is already taken.
constexpr int kStagingAttempts = 16;

std::atomic<std::uint64_t> staging_counter{0};

std::uint64_t subsecond_nanos() {
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  // A clock set before 1970 would give a negative remainder, which the cast below would turn into
  // a huge number.
  if (since_epoch.count() < 0) return 0;
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  return static_cast<std::uint64_t>(nanos % 1000000000);
}

// The process id separates names between running processes and the counter separates them between
// threads and calls of one process. The clock part helps against files left behind by an earlier
// process with the same id.
fs::path staging_name() {
  std::uint64_t attempt = staging_counter.fetch_add(1);
  return fmt::format(".plovik-grid-{}-{}-{}.csv.tmp", ::getpid(), subsecond_nanos(), attempt);
}

// The offset of the first byte that does not start a valid UTF-8 sequence,
// or none.
std::optional<std::size_t> first_invalid_utf8(std::string_view bytes) {
  // Steps over whole sequences, so the offset returned is that of a sequence's first byte: "a",
  // then a valid two-byte character, then a stray continuation byte gives 3.
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t length = kestro::utf8_sequence_length(bytes, i);
    if (length == 0) return i;
    i += length;
  }
  return std::nullopt;
}

}  // namespace

TablesResult<TableCsv> finish_table_csv(TableCsvSink sink) {
  // A table with no columns or no data rows yields no text at all, not even its header, but its
  // notes and hints are still handed on.
  if (sink.columns.empty() || !sink.data_row_written) {
    return TableCsv{std::nullopt, std::move(sink.notes), std::move(sink.hints)};
  }
  std::string bytes = sink.writer.take_bytes();
  if (auto invalid = first_invalid_utf8(bytes)) {
    return std::unexpected(TablesError::Internal{
        fmt::format("CSV is not valid UTF-8: invalid byte sequence at offset {}", *invalid)});
  }
  return TableCsv{std::move(bytes), std::move(sink.notes), std::move(sink.hints)};
}

// Removes the temporary file on each path that never reached `persist`, such as a failed write. An
// empty path means there is nothing left to remove.
StagedFile::~StagedFile() {
  if (!path_.empty() && dir_) (void)dir_->remove_file(path_.filename());
}

// Only the file names are used, because both files are addressed beneath the folder already held
// open. Either way `path_` is cleared, which keeps the destructor from trying to remove the file
// again.
std::expected<void, kestro::IoError> StagedFile::persist(const fs::path& target) && {
  auto renamed = dir_->rename(path_.filename(), target.filename());
  if (!renamed) {
    // Copied before the clean-up, so the caller learns why the rename failed.
    kestro::IoError error = renamed.error().io();
    (void)dir_->remove_file(path_.filename());
    path_.clear();
    file_.reset();
    return std::unexpected(std::move(error));
  }
  path_.clear();
  file_.reset();
  return {};
}

std::expected<StagingPlace, kestro::IoError> staging_place(const fs::path& target) {
  auto resolved = kestro::user_output_file(target);
  if (!resolved) return std::unexpected(std::move(resolved.error()));
  StagingPlace place;
  place.target = std::move(*resolved);
  place.directory = place.target.parent_path();
  // A bare name such as `out.csv` has no parent path, and the folder to open is then the current
  // one.
  if (place.directory.empty()) place.directory = ".";
  struct ::stat st;
  // Replacing a regular file hands its permission bits on to the new file. For a new target or
  // anything but a regular file the mode stays unset and 0666 is requested.
  if (kestro::stat_path(place.target, st) && S_ISREG(st.st_mode)) place.mode = st.st_mode & 0777;
  return place;
}

std::expected<StagedFile, kestro::IoError> create_staging_file(const fs::path& directory,
                                                               std::optional<unsigned> mode) {
  // The folder of a file the caller named is the caller's: its links are
  // followed, the staged file and the target are opened beneath it.
  auto dir = kestro::OwnedTree::open_user_root(directory);
  if (!dir) return std::unexpected(dir.error().io());
  fs::path absolute = directory;
  if (absolute.is_relative()) {
    std::error_code ec;
    fs::path current = fs::current_path(ec);
    if (ec) return std::unexpected(kestro::IoError::from_errno(ec.value()));
    absolute = current / absolute;
  }
  std::optional<kestro::IoError> last;
  for (int attempt = 0; attempt < kStagingAttempts; ++attempt) {
    const fs::path name = staging_name();
    // `O_EXCL` makes the call fail on an existing name instead of opening somebody else's file.
    // Only that failure leads to another name; others are returned at once.
    auto opened = dir->open_file(name, O_RDWR | O_CREAT | O_EXCL, mode.value_or(0666));
    if (!opened) {
      if (opened.error().io().code() == EEXIST) {
        last = opened.error().io();
        continue;
      }
      return std::unexpected(opened.error().io());
    }
    return StagedFile(std::move(*dir), std::move(*opened), (absolute / name).lexically_normal());
  }
  // Reached only after each attempt failed with `EEXIST`, so `last` holds a value here.
  return std::unexpected(std::move(*last));
}

std::expected<void, kestro::IoError> stage_and_persist(const fs::path& target, std::string_view bytes) {
  auto place = staging_place(target);
  if (!place) return std::unexpected(std::move(place.error()));
  auto staged = create_staging_file(place->directory, place->mode);
  if (!staged) return std::unexpected(std::move(staged.error()));
  // The bytes are all in hand: one write pass is what a buffer in front of
  // the file would end in.
  if (!kestro::write_all(staged->fd(), bytes)) return std::unexpected(kestro::IoError::last());
  return std::move(*staged).persist(place->target);
}

TablesResult<void> write_csv_file(std::string_view text, const fs::path& target, bool bom) {
  std::expected<void, kestro::IoError> written;
  // The mark is joined to the text first, so that both go through the same single staging and
  // rename. Without it the text is written without a copy.
  if (bom) {
    std::string bytes;
    bytes.reserve(text.size() + kUtf8Bom.size());
    bytes.append(kUtf8Bom);
    bytes.append(text);
    written = stage_and_persist(target, bytes);
  } else {
    written = stage_and_persist(target, text);
  }
  if (!written) return std::unexpected(output_file_error(written.error(), target));
  return {};
}

TablesError output_file_error(const kestro::IoError& error, const fs::path& target) {
  std::string message = error.message();
  int code = error.code();
  if (code != 0) {
    std::string suffix = fmt::format(" (os error {})", code);
    // The code goes to the exception separately, so the suffix would show it twice: "No such file
    // or directory (os error 2)" with code 2 becomes "No such file or directory".
    if (message.ends_with(suffix)) message.resize(message.size() - suffix.size());
  }
  auto exception = api::new_os_error(code, message, target.native());
  if (!exception) return TablesError::from_engine(exception.error());
  return TablesError::Python{std::move(*exception)};
}

}  // namespace plovik::tables
