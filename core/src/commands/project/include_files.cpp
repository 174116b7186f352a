/*
 * Records source files in a local project's metadata and takes them out again. Both directions
 * read the project's records, change the metadata in memory one path at a time, and write it back
 * after the last path. A failure on one path therefore leaves the stored metadata as it was, even
 * for the paths before it. Including also works out the symbols a file exports, so that the index
 * can map each symbol to its file; excluding hands back the checksum and symbols it removed.
 */
#include "kestro/commands/project/include_files.hpp"

#include <fmt/format.h>

#include "kestro/commands/project/source_text.hpp"
#include "kestro/model/usage_label.hpp"
#include "kestro/project/record_files.hpp"
#include "kestro/utils/log.hpp"
#include "kestro/utils/log_targets.hpp"
#include "kestro/utils/path_parts.hpp"
#include "kestro/utils/sha256.hpp"
#include "kestro/utils/styles.hpp"

namespace kestro::commands {

using model::InterchangeProjectChecksumRaw;
using model::InterchangeProjectMetadataRaw;
using model::new_blank_metadata;
using project::LocalSrcError;
using project::LocalSrcProject;

namespace {

using Include = IncludeError<LocalSrcError>;
using Exclude = ExcludeError<LocalSrcError>;

// `index` without the entries `keep` refuses, the others in order.
template <typename Keep>
OrderedMap<std::string> filter_index(const OrderedMap<std::string>& index, Keep keep) {
  // Built as a new map so that nothing is erased while the index is being walked. Callers also use
  // `keep` to note or log what is dropped, so it must be called exactly once per entry.
  OrderedMap<std::string> kept;
  kept.reserve(index.size());
  for (const auto& [symbol, file] : index) {
    if (keep(symbol, file)) kept.insert_or_assign(symbol, file);
  }
  return kept;
}

// One file recorded in `meta`.
std::expected<void, Include> include_file(const LocalSrcProject& project, InterchangeProjectMetadataRaw& meta,
                                          const std::string& path, bool compute_checksum, bool index_symbols,
                                          std::optional<symbols::Language> language) {
  log_status(log::targets::kIncludeCommand, "Including", fmt::format("file `{}`", path));
  // The text is read once and serves both the checksum and the symbols, so the two describe the
  // same contents.
  auto text = read_source_text(project, path);
  if (!text) {
    // The read fails either in the project or in the stream, and each alternative is moved into
    // the matching include error.
    return std::unexpected(std::visit(
        [](auto& err) -> Include {
          if constexpr (std::is_same_v<std::decay_t<decltype(err)>, LocalSrcError>) {
            return Include::Project{std::move(err)};
          } else {
            return Include::Io{std::move(err)};
          }
        },
        text.error()));
  }
  if (!meta.checksum) meta.checksum.emplace();
  // Including a path a second time replaces its entry. Without a computed checksum the entry is
  // still made, under the algorithm `NONE`, so the file is listed either way.
  meta.checksum->insert_or_assign(
      path, compute_checksum ? InterchangeProjectChecksumRaw{sha256_hex(*text), "SHA256"}
                             : InterchangeProjectChecksumRaw{"", "NONE"});
  if (!index_symbols) return {};

  // Old symbols go before new ones are added, or names the file no longer declares would stay. If
  // it had A and B and now declares B and C, both old entries are dropped, then B and C are put
  // in.
  meta.index = filter_index(meta.index, [&](const std::string& symbol, const std::string& file) {
    if (compare_paths(file, path) != 0) return true;
    log::debug(log::targets::kIncludeCommand, "meta.index: removing obsolete symbol `{}` (file `{}`)", symbol, file);
    return false;
  });
  // `language` is this call's own copy, so what is deduced for one path does not carry over to the
  // next.
  if (!language) language = language_of_path(path);
  // The checksum is already in `meta` at this point; that has no lasting effect, because the
  // caller returns on an error without writing.
  if (!language) return std::unexpected(Include::UnknownFormat{path});
  auto names = symbols::extract_file_symbols(path, *text, *language == symbols::Language::KerML);
  if (!names) return std::unexpected(Include::Extract{path, names.error().error.message()});
  // The index holds one file per symbol: a name already assigned to another file is moved to this
  // one.
  for (auto& name : *names) meta.index.insert_or_assign(std::move(name), path);
  return {};
}

}  // namespace

// Goes by the extension of the last path component: `a/b.sysml/` loses its final slash, gives the
// name `b.sysml`, and `sysml` is looked up. Without a slash, `rfind` gives `npos`, and adding 1
// wraps to 0, which takes the whole path as the name.
std::optional<symbols::Language> language_of_path(std::string_view path) {
  while (path.ends_with('/')) path.remove_suffix(1);
  std::string_view name = path.substr(path.rfind('/') + 1);
  const std::size_t dot = name.rfind('.');
  // A leading dot alone marks a hidden name, not an extension. `..` needs its own test because its
  // last dot is at position 1.
  if (dot == std::string_view::npos || dot == 0 || name == "..") return std::nullopt;
  return symbols::parse_language_identifier(name.substr(dot + 1));
}

std::expected<void, IncludeError<LocalSrcError>> include_files(const LocalSrcProject& project,
                                                            std::span<const std::string> paths, bool compute_checksum,
                                                            bool index_symbols,
                                                            std::optional<symbols::Language> language,
                                                            const Clock& clock) {
  auto records = read_local_src_project(project);
  if (!records) return std::unexpected(Include::Project{std::move(records.error())});
  // A project without metadata gets a blank record, and the clock is asked only in that case.
  InterchangeProjectMetadataRaw meta =
      records->second ? std::move(*records->second) : new_blank_metadata(clock());
  for (const std::string& path : paths) {
    if (auto included = include_file(project, meta, path, compute_checksum, index_symbols, language); !included)
      return included;
  }
  if (auto written = write_project_meta(project, meta, true); !written)
    return std::unexpected(Include::Project{std::move(written.error())});
  return {};
}

std::expected<std::vector<ExcludedFile>, ExcludeError<LocalSrcError>> exclude_files(const LocalSrcProject& project,
                                                                                  std::span<const std::string> paths) {
  auto records = read_local_src_project(project);
  if (!records) return std::unexpected(Exclude::Project{std::move(records.error())});
  // Unlike including, there is nothing to start from here: without metadata no file can be
  // excluded.
  if (!records->second) return std::unexpected(Exclude::MissingMeta{});
  InterchangeProjectMetadataRaw& meta = *records->second;
  std::vector<ExcludedFile> excluded;
  for (const std::string& path : paths) {
    log_status(log::targets::kExcludeCommand, "Excluding", fmt::format("file: `{}`", path));
    ExcludedFile file;
    if (meta.checksum) {
      if (const auto* entry = meta.checksum->find(path)) {
        // Copied before the erase, since `entry` points into the map.
        file.checksum = *entry;
        meta.checksum->erase(path);
      }
    }
    meta.index = filter_index(meta.index, [&](const std::string& symbol, const std::string& indexed) {
      if (indexed != path) return true;
      // The filter doubles as the collector: the refused symbols are reported to the caller in
      // index order.
      file.symbols.push_back(symbol);
      return false;
    });
    // A path counts as known if it had a checksum or at least one symbol. Naming the same path
    // twice fails on the second round, as the first has already removed both.
    if (!file.checksum && file.symbols.empty()) return std::unexpected(Exclude::SourceNotFound{path});
    excluded.push_back(std::move(file));
  }
  if (auto written = write_project_meta(project, meta, true); !written)
    return std::unexpected(Exclude::Project{std::move(written.error())});
  return excluded;
}

std::string IncludeTexts::text_of(const Extract& v) {
  return fmt::format("failed to extract symbol names from `{}`: {}", v.path, v.extract_error);
}
// `fmt::runtime` puts off the check of the format string until the call, so a placeholder that
// does not match the argument shows up only then.
std::string IncludeTexts::text_of(const UnknownFormat& v) { return fmt::format(fmt::runtime(kUnknownFormat), v.path); }
std::string ExcludeTexts::text_of(const SourceNotFound& v) {
  return fmt::format("could not find file `{}` in project metadata", v.path);
}

}  // namespace kestro::commands

// The errors of including and excluding files of a local project, compiled here once.
template class kestro::ErrorSum<kestro::commands::IncludeError<kestro::project::LocalSrcError>, kestro::commands::IncludeVariants<kestro::project::LocalSrcError>>;
template class kestro::ErrorSum<kestro::commands::ExcludeError<kestro::project::LocalSrcError>, kestro::commands::ExcludeVariants<kestro::project::LocalSrcError>>;
