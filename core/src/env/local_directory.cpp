#include "kestro/env/local_directory.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <unordered_set>

#include <fmt/format.h>

#include "kestro/env/env_batch.hpp"
#include "kestro/env/install_location.hpp"
#include "kestro/env/maintenance.hpp"
#include "kestro/project/checksum.hpp"
#include "kestro/project/record_files.hpp"
#include "kestro/utils/fs.hpp"
#include "kestro/utils/io_ring.hpp"
#include "kestro/utils/placed_read.hpp"
#include "kestro/utils/log.hpp"
#include "kestro/utils/log_targets.hpp"
#include "kestro/utils/owned_tree.hpp"
#include "kestro/utils/path_parts.hpp"

namespace kestro::env {

using project::EnvProjectChecksum;
using project::LocalSrcProject;
using project::read_local_src_project;

namespace {

namespace fs = std::filesystem;

// `path` taken from `base` part by part, as an editable entry's path is: a
// `..` at the file-system root stays there.
fs::path walk_parts(fs::path base, std::string_view path) {
  for (const PathPart& part : PathParts(path)) {
    if (part.kind == PathPart::Kind::Root) {
      base = "/";
    } else if (part.kind == PathPart::Kind::Parent) {
      if (base.has_relative_path()) base = base.parent_path();
    } else if (part.kind == PathPart::Kind::Name) {
      base /= part.text;
    }
  }
  return base;
}

}  // namespace

EnvIndex::EnvIndex(std::span<const EnvProject> entries) {
  for (std::size_t at = 0; at < entries.size(); ++at) appended(entries[at], at);
}

std::span<const std::size_t> EnvIndex::listing(std::string_view iri) const {
  auto it = by_identifier_.find(iri);
  if (it == by_identifier_.end()) return {};
  return it->second;
}

std::vector<std::string> EnvIndex::versions(std::span<const EnvProject> entries, std::string_view iri) const {
  std::vector<std::string> out;
  for (std::size_t at : listing(iri)) out.push_back(entries[at].version);
  return out;
}

std::optional<std::size_t> EnvIndex::find(std::span<const EnvProject> entries, std::string_view iri,
                                          std::string_view version) const {
  for (std::size_t at : listing(iri))
    if (entries[at].version == version) return at;
  return std::nullopt;
}

bool EnvIndex::names_lib_tree(std::string_view name) const { return lib_names_.contains(name); }

void EnvIndex::appended(const EnvProject& entry, std::size_t at) {
  indexed_ = at + 1;
  for (const std::string& id : entry.identifiers) identifier_added(at, id);
  if (auto name = env_lib_tree_name(entry)) {
    auto it = lib_names_.find(*name);
    if (it == lib_names_.end()) lib_names_.emplace(std::string(*name), 1);
    else ++it->second;
  }
}

void EnvIndex::identifier_added(std::size_t at, const std::string& id) {
  auto it = by_identifier_.find(id);
  if (it == by_identifier_.end()) it = by_identifier_.emplace(id, std::vector<std::size_t>{}).first;
  std::vector<std::size_t>& positions = it->second;
  // An entry listing an identifier twice is listed once.
  auto place = std::ranges::lower_bound(positions, at);
  if (place == positions.end() || *place != at) positions.insert(place, at);
}

void EnvIndex::removing(std::span<const EnvProject> entries, std::size_t at) {
  const std::size_t last = entries.size() - 1;
  indexed_ = last;
  for (const std::string& id : entries[at].identifiers)
    if (auto it = by_identifier_.find(id); it != by_identifier_.end()) {
      std::erase(it->second, at);
      if (it->second.empty()) by_identifier_.erase(it);
    }
  if (auto name = env_lib_tree_name(entries[at]))
    if (auto it = lib_names_.find(*name); it != lib_names_.end() && --it->second == 0) lib_names_.erase(it);
  if (at == last) return;
  // The last entry moves to `at`: its positions change, and with them
  // their order.
  for (const std::string& id : entries[last].identifiers)
    if (auto it = by_identifier_.find(id); it != by_identifier_.end()) {
      std::erase(it->second, last);
      auto place = std::ranges::lower_bound(it->second, at);
      if (place == it->second.end() || *place != at) it->second.insert(place, at);
    }
}

EnvIndexSlot::EnvIndexSlot() noexcept = default;

// A copy starts without an index: its environment's entries are its own.
EnvIndexSlot::EnvIndexSlot(const EnvIndexSlot&) noexcept {}

EnvIndexSlot& EnvIndexSlot::operator=(const EnvIndexSlot& other) noexcept {
  if (this != &other) reset();
  return *this;
}

EnvIndexSlot::EnvIndexSlot(EnvIndexSlot&& other) noexcept
    : index_(std::move(other.index_)), stale_(other.stale_) {}

EnvIndexSlot& EnvIndexSlot::operator=(EnvIndexSlot&& other) noexcept {
  if (this != &other) {
    const std::lock_guard hold(mutex_);
    index_ = std::move(other.index_);
    stale_ = other.stale_;
  }
  return *this;
}

EnvIndexSlot::~EnvIndexSlot() = default;

EnvIndex& EnvIndexSlot::of(std::span<const EnvProject> entries) const {
  const std::lock_guard hold(mutex_);
  if (!index_) {
    index_ = std::make_unique<EnvIndex>(entries);
  } else if (stale_ || index_->indexed() != entries.size()) {
    *index_ = EnvIndex(entries);
  }
  stale_ = false;
  return *index_;
}

LocalSrcProject env_entry_project(const fs::path& environment_path, const EnvProject& entry) {
  // An editable project may move on in version and files, but the one
  // standing at its path is the recorded one: another project there (an old
  // checkout, a directory reused) is refused when its records are read.
  if (entry.editable) {
    LocalSrcProject project(walk_parts(environment_path.parent_path(), entry.path), entry.path);
    if (!entry.name.empty()) {
      project.expected_name = entry.name;
      project.expected_publisher = entry.publisher;
    }
    return project;
  }
  std::optional<std::string> known;
  if (entry.checksum && entry.checksum->kind == EnvProjectChecksum::Kind::Src) known = entry.checksum->hex;
  return LocalSrcProject(environment_path / entry.path,
                         fmt::format("{}/{}", environment_path.filename().string(), entry.path), std::move(known));
}

bool env_entry_owns_tree(const EnvProject& entry) {
  std::vector<std::string_view> names;
  for (const PathPart& part : PathParts(entry.path))
    if (part.kind == PathPart::Kind::Name) names.push_back(part.text);
  return !names.empty() && !(names.size() == 1 && names.front() == "lib");
}

void warn_legacy_env_dir(const fs::path& environment_path) {
  const fs::path legacy = environment_path.parent_path() / "kestro_env";
  auto st = stat_file(legacy);
  if (st) {
    if (S_ISDIR(st->st_mode))
      log::warn(log::targets::kLocalDirectory,
                "`kestro_env` directory was found; it is no longer used by kestro and should be removed");
    return;
  }
  if (!st.error().is_not_found())
    log::debug(log::targets::kLocalDirectory, "failed to get metadata of old env at `{}`: {}", legacy.string(),
               st.error().message());
}

std::expected<EnvMetadata, EnvMetadataLoadError> parse_env_toml(const fs::path& file, std::string_view text,
                                                                toml::Excerpt excerpt) {
  auto metadata = read_env_metadata(text, excerpt);
  if (!metadata) return std::unexpected(EnvMetadataLoadError::Parse{file.string(), std::move(metadata.error())});
  return std::move(*metadata);
}

namespace {

// `env.toml` of the environment at `env_dir`, and whether its error may
// quote its text: only when the file lies in the directory holding the
// environment (its project or workspace), as named, once every link is
// resolved. A link may lead it anywhere else, and an error quoting that
// file would show what it holds.
std::expected<PlacedText, FsIoError> read_env_toml(const fs::path& env_dir) {
  std::error_code ec;
  fs::path holding = fs::absolute(env_dir, ec).lexically_normal();
  if (!holding.has_filename()) holding = holding.parent_path();
  const fs::path roots[] = {ec ? fs::path() : holding.parent_path()};
  return read_utf8_file_placed(env_dir / kEnvMetadataFile, roots, kMaxRecordFileSize);
}

toml::Excerpt excerpt_of(const PlacedText& text) { return text.inside ? toml::Excerpt::Quoted : toml::Excerpt::Withheld; }

}  // namespace

std::expected<LocalDirectoryEnv, EnvMetadataLoadError> LocalDirectoryEnv::open(const fs::path& path) {
  auto canonical = canonicalize_utf8_path(path);
  if (!canonical) return std::unexpected(EnvMetadataLoadError::Read{std::move(canonical.error())});
  warn_legacy_env_dir(*canonical);
  const fs::path file = *canonical / kEnvMetadataFile;
  auto text = read_env_toml(*canonical);
  if (!text) return std::unexpected(EnvMetadataLoadError::Read{std::move(text.error())});
  auto metadata = parse_env_toml(file, text->text, excerpt_of(*text));
  if (!metadata) return std::unexpected(std::move(metadata.error()));
  return LocalDirectoryEnv{std::move(*canonical), std::move(*metadata), {}, {}, {}};
}

std::expected<std::optional<LocalDirectoryEnv>, EnvMetadataLoadError> LocalDirectoryEnv::try_open(
    const fs::path& path) {
  warn_legacy_env_dir(path);
  const fs::path file = path / kEnvMetadataFile;
  auto text = read_env_toml(path);
  if (!text) {
    const auto* read = text.error().get_if<FsIoError::ReadFile>();
    if (read != nullptr && read->io.is_not_found()) return std::nullopt;
    return std::unexpected(EnvMetadataLoadError::Read{std::move(text.error())});
  }
  auto metadata = parse_env_toml(file, text->text, excerpt_of(*text));
  if (!metadata) return std::unexpected(std::move(metadata.error()));
  auto canonical = canonicalize_utf8_path(path);
  if (!canonical) return std::unexpected(EnvMetadataLoadError::Read{std::move(canonical.error())});
  return LocalDirectoryEnv{std::move(*canonical), std::move(*metadata), {}, {}, {}};
}

std::vector<std::string> LocalDirectoryEnv::uris() const {
  std::vector<std::string> out;
  std::unordered_set<std::string_view> seen;
  for (const EnvProject& e : entries())
    if (!e.identifiers.empty() && seen.insert(e.identifiers.front()).second) out.push_back(e.identifiers.front());
  return out;
}

bool LocalDirectoryEnv::lists_first(std::string_view iri) const {
  const EnvLookup lookup(*this);
  return std::ranges::any_of(lookup->listing(iri), [&](std::size_t at) { return entries()[at].identifiers.front() == iri; });
}

std::vector<std::string> LocalDirectoryEnv::versions(std::string_view iri) const {
  return EnvLookup(*this)->versions(entries(), iri);
}

std::expected<std::vector<LocalSrcProject>, LocalDirectoryEnvReadError> LocalDirectoryEnv::projects(
    std::string_view iri, std::span<const std::string> versions) const {
  const EnvLookup lookup(*this);
  std::vector<LocalSrcProject> out;
  for (const std::string& v : versions) {
    auto at = lookup->find(entries(), iri, v);
    if (!at) return std::unexpected(LocalDirectoryEnvReadError::ProjectNotFound{std::string(iri)});
    out.push_back(env_entry_project(environment_path, metadata.projects[*at]));
  }
  return out;
}

std::expected<std::shared_ptr<const OwnedTree>, FsIoError> env_tree(const LocalDirectoryEnv& env) {
  if (!env.tree) {
    auto opened = OwnedTree::open(env.environment_path);
    if (!opened) return std::unexpected(std::move(opened.error()));
    env.tree = std::make_shared<const OwnedTree>(std::move(*opened));
  }
  return env.tree;
}

std::expected<fs::path, LocalDirectoryEnvWriteError> env_change_path(const LocalDirectoryEnv& env,
                                                                     std::string_view relative,
                                                                     std::string_view action) {
  fs::path path = env.environment_path / relative;
  if (auto link = first_link_below(env.environment_path, relative, false))
    return std::unexpected(
        LocalDirectoryEnvWriteError::ThroughLink{std::string(action), std::move(path), std::move(*link)});
  return path;
}

bool env_tree_intact(const LocalDirectoryEnv& env, const EnvProject& entry) {
  // An entry whose path names no tree of its own (the environment
  // directory, `lib`) has nothing to look at, and could not be put back.
  if (entry.editable || !env_entry_owns_tree(entry)) return true;
  if (first_link_below(env.environment_path, entry.path, true)) return false;
  const fs::path tree = env.environment_path / entry.path;
  struct ::stat st {};
  if (::lstat(tree.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  // Both records must be regular files of the tree's own (a link, a FIFO
  // is not) that read and parse: a `.meta.json` spoilt by hand is not the
  // copy that was installed.
  for (const char* record : {".project.json", ".meta.json"}) {
    const fs::path path = tree / record;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  }
  auto records = read_local_src_project(LocalSrcProject(tree));
  if (!records || !records->first || !records->second) return false;
  const auto& info = *records->first;
  return info.name == entry.name && info.version == entry.version;
}

namespace {
// Whether the records of an installed entry, as read whole, parse and name
// the entry's name and version.
bool records_name_entry(const EnvProject& entry, std::string_view info_text, std::string_view meta_text) {
  auto info = project::parse_local_src_info(info_text);
  return info && info->name == entry.name && info->version == entry.version &&
         project::parse_local_src_meta(meta_text).has_value();
}
}  // namespace

std::vector<bool> env_trees_intact(const LocalDirectoryEnv& env, std::span<const std::size_t> entries) {
  std::vector<bool> intact(entries.size(), true);
  // Both records of every tree looked at, by their paths below the
  // environment's directory, the information record first.
  std::vector<std::size_t> looked;
  std::vector<std::string> records;
  for (std::size_t k = 0; k < entries.size(); ++k) {
    const EnvProject& entry = env.metadata.projects[entries[k]];
    if (entry.editable || !env_entry_owns_tree(entry)) continue;
    looked.push_back(k);
    records.push_back(entry.path + "/.project.json");
    records.push_back(entry.path + "/.meta.json");
  }
  std::vector<std::string> texts(records.size());
  std::vector<char> read(records.size(), 0);
  auto tree = env_tree(env);
  if (tree)
    read_files_beneath(
        (*tree)->fd(), records, project::kBatchedReadLimit,
        [&](std::size_t i, std::string_view content) {
          texts[i].assign(content);
          read[i] = 1;
        },
        LinksBeneath::None);
  for (std::size_t j = 0; j < looked.size(); ++j) {
    const EnvProject& entry = env.metadata.projects[entries[looked[j]]];
    // Read whole below the directory held, through no link at all: each
    // tree and record is a directory or a regular file of the
    // environment's own. Any other is looked at the long way, which says.
    intact[looked[j]] = read[2 * j] && read[2 * j + 1] ? records_name_entry(entry, texts[2 * j], texts[2 * j + 1])
                                                       : env_tree_intact(env, entry);
  }
  return intact;
}

std::expected<void, FsIoError> write_env_metadata(const LocalDirectoryEnv& env) {
  const std::string& text = env.metadata_text.render(env.metadata);
  if (!env.batch) {
    // A single write is the first of a series of rewrites: the one policy,
    // a temporary renamed into place.
    auto tree = env_tree(env);
    if (!tree) return std::unexpected(std::move(tree.error()));
    return FileRewrites((*tree)->dir(), std::string(kEnvMetadataFile), env.metadata_path()).write(text);
  }
  auto written = env.batch->unopened ? std::expected<void, FsIoError>(std::unexpected(*env.batch->unopened))
                                     : env.batch->rewrites.write(text);
  env.batch->last_write = std::chrono::steady_clock::now();
  env.batch->pending = !written;
  if (written && !env.batch->unlisted.empty()) remove_env_trees(env, std::exchange(env.batch->unlisted, {}));
  return written;
}

std::expected<void, FsIoError> write_env_metadata_soon(const LocalDirectoryEnv& env) {
  if (env.batch && env.batch->last_write &&
      std::chrono::steady_clock::now() - *env.batch->last_write < env.batch->write_interval) {
    env.batch->pending = true;
    return {};
  }
  return write_env_metadata(env);
}

std::expected<void, FsIoError> flush_env_metadata(const LocalDirectoryEnv& env) {
  if (!env.batch || !env.batch->pending) return {};
  return write_env_metadata(env);
}

}  // namespace kestro::env
