// The installed copies' records, read below the environment and ahead.
#include "kestro/resolve/installed_records.hpp"

#include <fcntl.h>

#include <utility>
#include <vector>

#include "kestro/model/records.hpp"
#include "kestro/utils/fs.hpp"

namespace kestro::resolve {

namespace {

// Each document read ahead at most this large, and all of them together at
// most the budget: a larger one is read when its copy is looked up.
constexpr std::size_t kAheadFileSize = std::size_t{1} << 20;
constexpr std::size_t kAheadBudget = std::size_t{64} << 20;

// The root of a copy at `root` relative to the environment's directory
// `environment`, or none when the copy lies elsewhere (an editable entry).
std::optional<std::string_view> below_environment(const std::filesystem::path& root,
                                                  const std::filesystem::path& environment) {
  const std::string_view path = root.native();
  const std::string_view base = environment.native();
  if (path.size() <= base.size() + 1 || !path.starts_with(base) || path[base.size()] != '/') return std::nullopt;
  return path.substr(base.size() + 1);
}

}  // namespace

void InstalledRecords::open(const env::LocalDirectoryEnv& environment) {
  tried_ = true;
  auto opened = locate_directory(environment.environment_path);
  if (!opened) return;
  dir_ = std::move(*opened);
  // Every entry's documents, in the environment's order: the copies a
  // resolution looks up are, as a rule, all of them.
  std::vector<std::string> files;
  for (const env::EnvProject& entry : environment.metadata.projects) {
    if (entry.editable) continue;
    const std::filesystem::path root = environment.environment_path / entry.path;
    const auto relative = below_environment(root, environment.environment_path);
    if (!relative) continue;
    const auto [at, fresh] = entry_of_.emplace(std::string(*relative), files.size() / 2);
    if (!fresh) continue;
    files.push_back(at->first + "/.project.json");
    files.push_back(at->first + "/.meta.json");
  }
  if (files.empty()) return;
  ahead_ = std::make_shared<Ahead[]>(files.size() / 2);
  reading_ = FilePrefetch::start(
      dir_.get(), std::move(files), 2, kAheadFileSize, kAheadBudget,
      [ahead = ahead_](std::size_t item, std::span<const std::optional<std::string_view>> texts) {
        Ahead& entry = ahead[item];
        if (texts[0]) entry.info = project::parse_local_src_info(*texts[0]);
        if (texts[1]) entry.meta = project::parse_local_src_meta(*texts[1]);
        if (entry.info && *entry.info && entry.meta && *entry.meta && !(*entry.meta)->checksum)
          entry.digest = model::canonical_project_digest_hex(**entry.info, **entry.meta);
      });
}

std::expected<project::ProjectRecords, project::LocalSrcError> InstalledRecords::read(
    const project::LocalSrcProject& project, const env::LocalDirectoryEnv& environment,
    std::optional<std::string>& digest) {
  if (project.known_records) return project.get_project();
  if (!tried_) open(environment);
  const auto relative = dir_ ? below_environment(project.project_path, environment.environment_path) : std::nullopt;
  if (!relative) return project.get_project();
  if (reading_) {
    if (auto at = entry_of_.find(*relative); at != entry_of_.end() && reading_->take(at->second)) {
      Ahead& entry = ahead_[at->second];
      if (entry.info || entry.meta) {
        auto records = project::read_local_src_project_ahead(project, std::move(entry.info), std::move(entry.meta));
        if (records && entry.digest) digest = std::move(entry.digest);
        return records;
      }
    }
  }
  return project::read_local_src_project_below(project, dir_.get(), *relative);
}

std::expected<project::ProjectRecords, project::LocalSrcError> InstalledRecords::read(
    const project::LocalSrcProject& project, const env::LocalDirectoryEnv& environment) {
  std::optional<std::string> digest;
  return read(project, environment, digest);
}

std::expected<std::optional<std::string>, project::CanonicalizationError<project::LocalSrcError>>
InstalledRecords::checksum(project::LocalSrcProject& project, const env::LocalDirectoryEnv& environment,
                           std::string& version) {
  using CE = project::CanonicalizationError<project::LocalSrcError>;
  std::optional<std::string> digest;
  auto records = read(project, environment, digest);
  if (!records) return std::unexpected(CE::project_read(std::move(records.error())));
  if (records->first) version = records->first->version;
  project.known_records = std::make_shared<const project::ProjectRecords>(std::move(*records));
  // Read ahead with both records and no file checksum: the digest is the
  // canonical checksum of the records just kept.
  if (digest) return std::optional<std::string>(std::move(*digest));
  return canonical_checksum_of_records(project, project.known_records->first, project.known_records->second,
                                       project::RecordCheck::BeforeEntries);
}

}  // namespace kestro::resolve
