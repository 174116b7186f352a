/*
 * Writes a project archive piece by piece: entries are encoded into a memory buffer, the buffer
 * goes to a staged file in large runs, and the file takes its final name on commit. A caller
 * creates the output, adds entries and then finishes it, which uses the object up. Failures of the
 * file surface as Io errors and failures of encoding as Zip errors.
 */
#include "kestro/commands/kpar/kpar_output.hpp"

#include <utility>


namespace kestro::commands {

namespace {

// Encoded entries are handed to the file in runs of about this size.
constexpr std::size_t kFlushSize = 1 << 20;

}  // namespace

std::expected<OwnedTree, KParBuildError> KparOutput::open_dir(const std::filesystem::path& output_path) {
  // The archive's folder is the user's to name, links included; the archive
  // itself is staged and renamed beneath it.
  auto dir = OwnedTree::open_user_parent(output_path);
  // The error names the archive path the user gave and keeps only the underlying cause from the
  // failed folder.
  if (!dir) return std::unexpected(KParBuildError::Io{FsIoError::CreateFile{output_path, dir.error().io()}});
  return std::move(*dir);
}

std::expected<KparOutput, KParBuildError> KparOutput::create(const std::filesystem::path& output_path,
                                                             project::KparCompression compression,
                                                             time::Timestamp started) {
  auto dir = open_dir(output_path);
  if (!dir) return std::unexpected(std::move(dir.error()));
  return create(*dir, output_path.filename().native(), compression, started);
}

std::expected<KparOutput, KParBuildError> KparOutput::create(const OwnedTree& dir, const std::string& name,
                                                             project::KparCompression compression,
                                                             time::Timestamp started) {
  // What builds of this archive left when they were stopped midway: the
  // temporaries their writers had not renamed into place.
  dir.remove_abandoned_temps(".", name);
  auto file = dir.writer(name, ExistingFile::Replace, 0666, Durability::Stable);
  if (!file) return std::unexpected(KParBuildError::Io{std::move(file.error())});
  // Any compression other than Stored is written as deflate.
  std::uint16_t method =
      compression == project::KparCompression::Stored ? zip::kMethodStored : zip::kMethodDeflated;
  // The start time is converted in UTC, so the stamp in the options does not depend on the
  // machine's time zone.
  return KparOutput(std::move(*file), method, zip::ZipWriteOptions{.modified = zip::dos_date_time(time::to_civil_utc(started))});
}

std::expected<void, KParBuildError> KparOutput::add(std::string name, std::string_view data) {
  // Copied because the name is moved into prepare, while the other overload still needs it for its
  // error text.
  std::string entry_name = name;
  return add(entry_name, prepare(std::move(name), data));
}

// Takes the result of preparing, failed or not, so that a preparation error and a writer error
// come out as the same Write error carrying the entry's name. A failed entry never reaches the
// writer.
std::expected<void, KParBuildError> KparOutput::add(std::string_view name,
                                                    std::expected<zip::PreparedEntry, zip::ZipError>&& entry) {
  auto added = entry ? writer_.add(std::move(*entry), pending_)
                     : std::expected<void, zip::ZipError>(std::unexpect, std::move(entry.error()));
  if (!added) {
    return std::unexpected(KParBuildError::Zip{
        project::ZipArchiveError::Write{std::string(name), std::move(added.error())}});
  }
  // Checked after the entry is in the buffer, so a run can be larger than the limit: with
  // 1,048,575 bytes pending nothing is written, and the next entry goes out together with them.
  if (pending_.size() >= kFlushSize) return flush();
  return {};
}

std::expected<void, KParBuildError> KparOutput::flush() {
  auto written = file_.write(pending_);
  // Cleared before the result is looked at, so a failed run is not kept for another try.
  pending_.clear();
  if (!written) return std::unexpected(KParBuildError::Io{std::move(written.error())});
  return {};
}

std::expected<void, KParBuildError> KparOutput::finish() && {
  // The writer's closing bytes land in the buffer too, so the flush after it runs whatever the
  // size, and the commit comes only once that flush has succeeded.
  writer_.finish(pending_);
  if (auto flushed = flush(); !flushed) return flushed;
  auto committed = std::move(file_).commit();
  if (!committed) return std::unexpected(KParBuildError::Io{std::move(committed.error())});
  return {};
}

}  // namespace kestro::commands
