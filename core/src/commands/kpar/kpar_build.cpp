// The build command: a local source project packed into a KPAR archive.
#include "kestro/commands/kpar/kpar_build.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <iterator>
#include <set>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "kestro/commands/project/include_files.hpp"
#include "kestro/commands/kpar/kpar_output.hpp"
#include "kestro/commands/project/source_text.hpp"
#include "kestro/model/validation.hpp"
#include "kestro/project/checksum.hpp"
#include "kestro/project/record_files.hpp"
#include "kestro/symbols/extract.hpp"
#include "kestro/utils/fs.hpp"
#include "kestro/utils/log.hpp"
#include "kestro/utils/log_targets.hpp"
#include "kestro/utils/open_inside.hpp"
#include "kestro/utils/ordered_pipeline.hpp"
#include "kestro/utils/semver.hpp"
#include "kestro/utils/sha256.hpp"
#include "kestro/utils/spdx.hpp"
#include "kestro/utils/styles.hpp"
#include "kestro/utils/text.hpp"
#include "kestro/utils/ascii.hpp"

namespace kestro::commands {

using model::ChecksumMapRaw;
using model::DirectoryUsageRaw;
using model::InterchangeProjectChecksumRaw;
using model::InterchangeProjectInfoRaw;
using model::InterchangeProjectMetadataRaw;
using model::InterchangeProjectUsageRaw;
using model::KparPathUsageRaw;
using model::ProjectValidationError;
using model::ResourceUsageRaw;
using model::UnknownUsage;
using model::describe_usage_keys;
using project::KparCompression;
using project::LocalKparProject;
using project::LocalSrcError;
using project::LocalSrcProject;
using project::ProjectRecords;
using project::indexed_symbols_for_file;

namespace {

// The first path usage's path or resource text: a directory or KPAR usage,
// or a resource whose IRI has the `file:` scheme in any case.
std::optional<std::string> first_path_usage(const std::vector<InterchangeProjectUsageRaw>& usages) {
  for (const auto& usage : usages) {
    if (const auto* dir = std::get_if<DirectoryUsageRaw>(&usage)) return dir->dir;
    if (const auto* kpar = std::get_if<KparPathUsageRaw>(&usage)) return kpar->kpar_path;
    if (const auto* resource = std::get_if<ResourceUsageRaw>(&usage)) {
      if (eq_ignore_ascii_case(std::string_view(resource->resource).substr(0, 5), "file:")) return resource->resource;
    }
  }
  return std::nullopt;
}

// Steps before the archive exists: the records read and checked, warnings
// for what only deserves one.
// The records are read below the project's directory held as `root_fd`.
std::expected<ProjectRecords, KParBuildError> checked_records(const LocalSrcProject& project, int root_fd,
                                                              bool allow_path_usage,
                                                              const std::optional<std::string>& workspace_metamodel,
                                                              const std::filesystem::path& output_path,
                                                              std::optional<spdx::Expression>& licence) {
  auto records = project::read_local_src_project_inside(project, root_fd);
  if (!records) return std::unexpected(KParBuildError::ProjectRead{std::move(records.error())});
  auto& [info, meta] = *records;
  if (!info) {
    if (!meta) return std::unexpected(KParBuildError::MissingInfoMeta{});
    return std::unexpected(KParBuildError::MissingInfo{});
  }
  if (!meta) return std::unexpected(KParBuildError::MissingMeta{});
  if (auto valid = validate_project_meta(*meta); !valid)
    return std::unexpected(KParBuildError::Validation{"meta", std::move(valid.error())});

  if (auto version = semver::Version::parse(info->version); !version) {
    log::warn(log::targets::kBuildCommand, "project's version `{}` is not a valid SemVer version: {}",
              escape_controls(info->version), escape_controls(version.error().message(), LineFeeds::Keep));
  }
  if (info->license) {
    auto parsed = spdx::parse_expression(*info->license);
    if (parsed) {
      licence = std::move(*parsed);
    } else {
      log::warn(log::targets::kBuildCommand, "project's license `{}` is not a valid SPDX license expression:\n{}",
                escape_controls(*info->license), escape_controls(parsed.error().message(), LineFeeds::Keep));
    }
  }

  for (const auto& usage : info->usage) {
    if (const auto* unknown = std::get_if<UnknownUsage>(&usage)) {
      return std::unexpected(KParBuildError::Validation{
          "project", ProjectValidationError::UnknownUsageKind{describe_usage_keys(unknown->object)}});
    }
  }
  if (auto path_usage = first_path_usage(info->usage)) {
    if (!allow_path_usage) return std::unexpected(KParBuildError::PathUsage{*path_usage});
    log::warn(log::targets::kBuildCommand,
              "project includes a path usage of `{}`,\nwhich is unlikely to be available on other computers at the "
              "same path",
              escape_controls(*path_usage));
  }

  if (workspace_metamodel) {
    if (!meta->metamodel) {
      meta->metamodel = *workspace_metamodel;
    } else if (*meta->metamodel != *workspace_metamodel) {
      return std::unexpected(KParBuildError::WorkspaceMetamodelConflict{*workspace_metamodel, *meta->metamodel,
                                                                        display_path(output_path)});
    }
  }
  return std::move(*records);
}

// The paths `.meta.json` names: the `checksum` keys, then the `index`
// values, each once, in that order.
std::vector<std::string> source_file_set(const InterchangeProjectMetadataRaw& meta) {
  std::vector<std::string> paths;
  std::unordered_set<std::string_view> seen;
  auto add = [&](const std::string& path) {
    if (seen.insert(path).second) paths.push_back(path);
  };
  if (meta.checksum) {
    for (const auto& [path, _] : *meta.checksum) add(path);
  }
  for (const auto& [_, path] : meta.index) add(path);
  return paths;
}

// What one source file contributes, worked out apart from the archive: its
// digest, exported symbols and compressed entry, or the failure the build
// reports when it reaches the file. A stored entry borrows `text`, the
// file's content kept for it (a deflated entry keeps none), so a source is
// never moved once prepared.
struct PreparedSource {
  std::string text;
  std::string digest;
  std::vector<std::string> symbols;
  std::expected<zip::PreparedEntry, zip::ZipError> entry;
  std::optional<KParBuildError> failure;
};

// The source `path` worked out from its content, read and checked as
// UTF-8 already. The content is copied only for a stored entry, and not when
// it is the source's own `text`.
void prepare_content(const KparOutput& output, const std::string& path, std::string_view content,
                     PreparedSource& out) {
  out.digest = sha256_hex(content);
  auto language = language_of_path(path);
  if (!language) {
    out.failure = KParBuildError::UnknownFormat{path};
    return;
  }
  auto symbols = symbols::extract_file_symbols(path, content, *language == symbols::Language::KerML);
  if (!symbols) {
    out.failure = KParBuildError::Extract{IncludeError<LocalSrcError>::Extract{path, symbols.error().error.message()}};
    return;
  }
  out.symbols = std::move(*symbols);
  if (output.stores() && content.data() != out.text.data()) {
    out.text.assign(content);
    content = out.text;
  }
  out.entry = output.prepare(path, content);
}

// The source `path` read on its own, the way that says why a file fails.
void prepare_source(const project::LocalSourceOpener& opener, const LocalSrcProject& project,
                    const KparOutput& output, const std::string& path, PreparedSource& out) {
  auto text = read_source_text(opener, project, path);
  if (!text) {
    out.failure = std::visit(
        [](auto& err) -> KParBuildError {
          if constexpr (std::is_same_v<std::decay_t<decltype(err)>, LocalSrcError>) {
            return KParBuildError::ProjectRead{std::move(err)};
          } else {
            return KParBuildError::Io{std::move(err)};
          }
        },
        text.error());
    return;
  }
  out.text = std::move(*text);
  prepare_content(output, path, out.text, out);
}

void write_progress(std::string_view text) {
  // Progress is for the terminal; a failed write changes nothing.
  (void)write_all(STDERR_FILENO, text);
}

// The progress line of the sources: a text per file placed, written out
// at most every kInterval, before a warning and when the line ends, so that
// a project of many small files is not one write per file. The bytes
// written are the same.
class ProgressLine {
 public:
  static constexpr std::chrono::milliseconds kInterval{40};

  ProgressLine() = default;
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;
  // However the build ends (an exception too), what was gathered is written.
  ~ProgressLine() { flush(); }

  void update(std::string_view kind, std::size_t done, std::size_t total) {
    fmt::format_to(std::back_inserter(pending_), "\rupdating file {} ({}/{})", kind, done, total);
    open_ = true;
    const auto now = std::chrono::steady_clock::now();
    if (now >= next_write_) {
      flush();
      next_write_ = now + kInterval;
    }
  }
  void flush() {
    if (pending_.empty()) return;
    write_progress(pending_);
    pending_.clear();
  }
  // Ends the line: with a line feed where `always` or a text was written.
  void end(bool always) {
    if (always || open_) pending_ += '\n';
    flush();
  }

 private:
  std::string pending_;
  bool open_ = false;
  std::chrono::steady_clock::time_point next_write_{};
};

// With the index kept: the file must still export every symbol the index
// gives it; symbols it exports that the index lacks are warned about (after
// the progress so far).
std::expected<void, KParBuildError> check_index(const OrderedMap<std::string>& index, const std::string& path,
                                                const std::vector<std::string>& exported, ProgressLine& progress) {
  const std::set<std::string> indexed = indexed_symbols_for_file(index, path);
  const std::set<std::string> found(exported.begin(), exported.end());
  for (const std::string& symbol : indexed) {
    if (!found.contains(symbol)) return std::unexpected(KParBuildError::MissingIndexSymbol{path, symbol});
  }
  std::unordered_set<std::string_view> warned;
  for (const std::string& symbol : exported) {
    if (indexed.contains(symbol) || !warned.insert(symbol).second) continue;
    progress.flush();
    log::warn(log::targets::kBuildCommand,
              "index is missing symbol `{}` found in file `{}`;\nif this is not intentional, include the file again "
              "to update its\nexported symbols, or omit `--keep-index` to do so for all files",
              escape_controls(symbol), escape_controls(path));
  }
  return {};
}

// README, changelog and the licence files, in archive order.
std::expected<std::vector<std::pair<std::string, std::string>>, KParBuildError> extra_files(
    const LocalSrcProject& project, int root_fd, const std::optional<spdx::Expression>& licence,
    const std::optional<std::string>& licence_text) {
  std::vector<std::pair<std::string, std::string>> extras;
  auto include = [&](std::string name, std::string_view kind) -> std::expected<bool, KParBuildError> {
    auto text = include_optional_file(project.project_path, root_fd, name, kind);
    if (!text) return std::unexpected(KParBuildError::Io{std::move(text.error())});
    if (!*text) return false;
    extras.emplace_back(std::move(name), std::move(**text));
    return true;
  };
  for (auto [name, kind] : {std::pair{"README.md", "readme"}, std::pair{"CHANGELOG.md", "changelog"}}) {
    if (auto found = include(name, kind); !found) return std::unexpected(std::move(found.error()));
  }
  if (licence) {
    for (const std::string& id : spdx::licence_file_names(*licence)) {
      std::string name = fmt::format("LICENSES/{}.txt", id);
      auto found = include(name, "license");
      if (!found) return std::unexpected(std::move(found.error()));
      if (!*found) {
        log::warn(log::targets::kBuildCommand, "license file `{}` referenced by project license `{}` was not found",
                  name, licence_text.value_or(""));
      }
    }
  }
  return extras;
}

}  // namespace

std::expected<std::optional<std::string>, FsIoError> include_optional_file(const std::filesystem::path& project_dir,
                                                                          std::string_view name,
                                                                          std::string_view kind) {
  auto root = locate_directory(project_dir);
  if (!root) {
    if (root.error().is_not_found()) return std::nullopt;
    const auto path = project_dir / std::filesystem::path(std::string(name));
    return std::unexpected(FsIoError(FsIoError::ReadFile{path, std::move(root.error())}));
  }
  return include_optional_file(project_dir, root->get(), name, kind);
}

std::expected<std::optional<std::string>, FsIoError> include_optional_file(const std::filesystem::path& project_dir,
                                                                          int root_fd, std::string_view name,
                                                                          std::string_view kind) {
  const auto path = project_dir / std::filesystem::path(std::string(name));
  auto read_error = [&](IoError io) { return std::unexpected(FsIoError(FsIoError::ReadFile{path, std::move(io)})); };
  auto opened = open_inside(root_fd, std::string(name));
  if (!opened) {
    if (opened.error().outside)
      return read_error(IoError::custom(fmt::format("a symbolic link leads outside the project directory, to `{}`",
                                                    display_path(*opened.error().outside))));
    if (opened.error().io.is_not_found()) return std::nullopt;
    return read_error(std::move(opened.error().io));
  }
  auto text = read_opened_file(std::move(*opened), path, kMaxProjectTextFileSize);
  if (!text) return std::unexpected(std::move(text.error()));
  if (!is_valid_utf8(*text)) return read_error(IoError::custom("stream did not contain valid UTF-8"));
  log_status(log::targets::kBuildCommand, "Including", fmt::format("{} from `{}`", kind, display_path(path)));
  return std::move(*text);
}

namespace {

// A failed build leaves no archive at `output_path`. The new archive never
// shows there in part (it is written beside the path and renamed into place
// when whole), but an archive of an earlier build may: it no longer matches
// the project and would otherwise be published by mistake. Nothing there is
// not worth a word; any other failure to remove is only logged.
// The archive goes from the output directory held open, as a link if one
// stands there.
void remove_failed_archive(const OwnedTree& dir, const std::filesystem::path& output_path) {
  auto removed = dir.remove_file(output_path.filename());
  if (removed || removed.error().io().is_not_found()) return;
  log::debug(log::targets::kBuildCommand, "cleanup: failed to remove archive file `{}`: {}", display_path(output_path),
             FsIoError(FsIoError::RmFile{output_path, removed.error().io()}).message());
}

std::expected<LocalKparProject, KParBuildError> build_kpar(const LocalSrcProject& project,
                                                           const std::expected<OwnedTree, KParBuildError>& dir,
                                                           const std::filesystem::path& output_path,
                                                           KparCompression compression, bool update_index,
                                                           bool allow_path_usage,
                                                           const std::optional<std::string>& workspace_metamodel,
                                                           const Clock& clock) {
  log_status(log::targets::kBuildCommand, "Building", fmt::format("kpar `{}`", display_path(output_path)));
  // The project's directory is held once: every file packed, the records
  // included, is opened below it and read from the descriptor checked.
  const project::LocalSourceOpener opener = project.source_opener();
  const auto root = opener.root();
  if (!root) {
    // A directory that is not there holds neither record.
    if (root.error().is_not_found()) return std::unexpected(KParBuildError::MissingInfoMeta{});
    return std::unexpected(KParBuildError::ProjectRead{
        LocalSrcError::Io{FsIoError(FsIoError::OpenFile{project.project_path, root.error()})}});
  }
  std::optional<spdx::Expression> licence;
  auto records = checked_records(project, *root, allow_path_usage, workspace_metamodel, output_path, licence);
  if (!records) return std::unexpected(std::move(records.error()));
  InterchangeProjectInfoRaw& info = *records->first;
  InterchangeProjectMetadataRaw& meta = *records->second;

  if (!dir) return std::unexpected(dir.error());
  auto output = KparOutput::create(*dir, output_path.filename().native(), compression, clock());
  if (!output) return std::unexpected(std::move(output.error()));

  const std::vector<std::string> paths = source_file_set(meta);
  ChecksumMapRaw checksums;
  checksums.reserve(paths.size());
  if (update_index) meta.index = {};
  // Sources are prepared on worker threads, placed in order on this one.
  // Their files are opened below the project's directory held open once;
  // a run of them is read in one batch where the opener can, each prepared
  // from the batch's buffer as it comes; what the batch leaves (a file too
  // large, empty, not UTF-8 or failing) is read on its own, which says why.
  auto prepare = [&](std::size_t i, PreparedSource& source) {
    prepare_source(opener, project, *output, paths[i], source);
  };
  auto prepare_run = [&](std::size_t first, std::size_t end, auto&& item_at, auto&& ready) {
    // Per thread, kept between runs.
    thread_local std::vector<std::string_view> run_paths;
    thread_local std::vector<char> handed;
    run_paths.clear();
    for (std::size_t i = first; i < end; ++i) run_paths.emplace_back(paths[i]);
    handed.assign(end - first, 0);
    if (run_paths.size() > 1) {
      opener.read_whole(run_paths, project::kBatchedReadLimit, [&](std::size_t k, std::string_view content) {
        if (!is_valid_utf8(content)) return;
        const std::size_t i = first + k;
        prepare_content(*output, paths[i], content, item_at(i));
        handed[k] = 1;
        ready(i);
      });
    }
    for (std::size_t i = first; i < end; ++i) {
      if (handed[i - first]) continue;
      prepare(i, item_at(i));
      ready(i);
    }
  };
  auto start_worker = [&] { opener.start_worker(); };
  const std::string_view progress_kind = update_index ? "metadata" : "checksums";
  ProgressLine progress;
  auto place = [&](std::size_t i, PreparedSource& source) -> std::expected<void, KParBuildError> {
    const std::string& path = paths[i];
    progress.update(progress_kind, i + 1, paths.size());
    if (source.failure) return std::unexpected(std::move(*source.failure));
    if (!update_index) {
      if (auto checked = check_index(meta.index, path, source.symbols, progress); !checked) return checked;
    }
    if (auto added = output->add(path, std::move(source.entry)); !added) return added;
    if (update_index) {
      for (auto& symbol : source.symbols) meta.index.insert_or_assign(std::move(symbol), path);
    }
    checksums.insert_or_assign(path, InterchangeProjectChecksumRaw{std::move(source.digest), "SHA256"});
    return {};
  };
  auto placed = OrderedPipeline<PreparedSource>(paths.size()).run(prepare, place, start_worker, prepare_run);
  if (!placed) {
    // The error is shown after the progress line: end that line, so the
    // error starts a line of its own.
    progress.end(false);
    return std::unexpected(std::move(placed.error()));
  }
  progress.end(true);
  meta.checksum = std::move(checksums);

  auto extras = extra_files(project, *root, licence, info.license);
  if (!extras) return std::unexpected(std::move(extras.error()));
  for (auto& [name, text] : *extras) {
    if (auto added = output->add(name, text); !added) return std::unexpected(std::move(added.error()));
  }
  if (auto added = output->add(".project.json", to_pretty_json(info)); !added)
    return std::unexpected(std::move(added.error()));
  if (auto added = output->add(".meta.json", to_pretty_json(meta)); !added)
    return std::unexpected(std::move(added.error()));
  if (auto finished = std::move(*output).finish(); !finished) return std::unexpected(std::move(finished.error()));
  return LocalKparProject(output_path);
}

}  // namespace

std::expected<LocalKparProject, KParBuildError> build_kpar_archive(const LocalSrcProject& project,
                                                              const std::filesystem::path& output_path,
                                                              KparCompression compression, bool update_index,
                                                              bool allow_path_usage,
                                                              const std::optional<std::string>& workspace_metamodel,
                                                              const Clock& clock) {
  // The output directory is held from the start, so the archive and its
  // removal after a failure land in the one directory, never through a link.
  const auto dir = KparOutput::open_dir(output_path);
  auto built =
      build_kpar(project, dir, output_path, compression, update_index, allow_path_usage, workspace_metamodel, clock);
  if (!built && dir) remove_failed_archive(*dir, output_path);
  return built;
}

}  // namespace kestro::commands
