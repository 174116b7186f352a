// The read and write operations of a project stored as a directory tree.
#include "kestro/project/local_src.hpp"

#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "kestro/project/blocking.hpp"
#include "kestro/project/checksum.hpp"
#include "kestro/project/paths.hpp"
#include "kestro/project/record_files.hpp"
#include "kestro/utils/fs.hpp"
#include "kestro/utils/io_ring.hpp"
#include "kestro/utils/open_inside.hpp"
#include "kestro/utils/owned_tree.hpp"
#include "kestro/utils/path_parts.hpp"

namespace kestro::project {

using model::CanonicalDigest;
using model::ChecksumArrivals;
using model::ChecksumEntryView;
using model::ChecksumMapView;
using model::InterchangeProjectMetadataRaw;
using model::parse_project_meta_checksum;
using model::write_checksum_entry;

std::expected<std::filesystem::path, PathCheckError> LocalSrcProject::get_source_path(std::string_view path) const {
  return kestro::project::get_source_path(project_path, path);
}

std::expected<std::string, RelativizeError> lock_source_path(const std::optional<std::string>& nominal,
                                                             const std::filesystem::path& path,
                                                             const ProjectContext& context, std::string_view kind) {
  if (nominal) return *nominal;
  const auto& base = context.workspace_root ? context.workspace_root : context.project_root;
  if (!base) internal_error(fmt::format("`{}` without `nominal_path` does not have any project sources", kind));
  return relativize_path(path, *base);
}

LocalSrcProject::Result<ProjectRecords> LocalSrcProject::get_project() const {
  if (known_records) return *known_records;
  return read_local_src_project(*this);
}

LocalSrcProject::Result<SourceReaderPtr> LocalSrcProject::read_source(std::string_view path) const {
  return LocalSourceOpener(*this).read_source(path);
}

LocalSourceOpener LocalSrcProject::source_opener() const { return LocalSourceOpener(*this); }

LocalSourceOpener::LocalSourceOpener(const LocalSrcProject& project) : project_(project) {
  if (project.held_source) {
    root_ = project.held_source->get();
  } else if (auto root = locate_directory(project.project_path)) {
    opened_ = std::move(*root);
    root_ = opened_.get();
  } else {
    root_error_ = std::move(root.error());
  }
}

std::expected<int, IoError> LocalSourceOpener::root() const {
  if (root_ < 0) return std::unexpected(root_error_);
  return root_;
}

void LocalSourceOpener::start_worker() const {
  if (root_ >= 0) use_private_descriptor_table(root_);
}

namespace {
// The path of `path` relative to the project's directory, into `relative`:
// the names of `get_source_path`, whose checks they pass. False when the
// path is not one to open below the directory.
bool relative_below_root(std::string_view path, std::string& relative) {
  auto names = names_below_root(path);
  if (!names || path.starts_with('/')) return false;
  relative.clear();
  for (auto name : *names) {
    if (!relative.empty()) relative += '/';
    relative += name;
  }
  return true;
}
}  // namespace

bool LocalSourceOpener::read_whole(std::span<const std::string_view> paths, std::size_t max_size,
                                   const std::function<void(std::size_t, std::string_view)>& whole) const {
  if (root_ < 0) return false;
  // Per thread, kept between batches.
  thread_local std::vector<std::string> relative;
  thread_local std::vector<std::size_t> listed;
  relative.resize(std::max(relative.size(), paths.size()));
  listed.clear();
  for (std::size_t k = 0; k < paths.size(); ++k)
    if (relative_below_root(paths[k], relative[listed.size()])) listed.push_back(k);
  return read_files_beneath(root_, std::span(relative.data(), listed.size()), max_size,
                            [&](std::size_t k, std::string_view content) { whole(listed[k], content); });
}

LocalSrcProject::Result<SourceReaderPtr> LocalSourceOpener::read_source(std::string_view path) const {
  // A file opened below the project's directory, links resolved without
  // leaving it, is inside; its path is only made when the file is opened
  // the long way.
  // One buffer per thread, kept between files.
  thread_local std::string relative;
  const bool below = relative_below_root(path, relative);
  if (root_ >= 0 && below) {
    if (auto beneath = FileSourceReader::open_beneath(root_, project_.project_path, relative)) {
      if (!*beneath) return std::unexpected(LocalSrcError::Io{std::move(beneath->error())});
      return SourceReaderPtr(std::move(**beneath));
    }
  }
  auto resolved = project_.get_source_path(path);
  if (!resolved) return std::unexpected(LocalSrcError::Path{std::move(resolved.error())});
  auto open_failed = [&](IoError io) {
    return std::unexpected(LocalSrcError::Io{FsIoError(FsIoError::OpenFile{*resolved, std::move(io)})});
  };
  if (root_ < 0) return open_failed(root_error_);
  // Otherwise a link may lead elsewhere in the project, never out of it:
  // the file is located with its links followed and kept only when the
  // descriptor found lies inside; that descriptor is what is read. The
  // path was checked to stay below the root: spelled with `..` parts, its
  // place below the root is the lexical one.
  if (!below) {
    const auto text = owned_relative_text(
        resolved->lexically_normal().lexically_relative(project_.project_path.lexically_normal()));
    if (!text) return open_failed(IoError::from_errno(EXDEV));
    relative = *text;
  }
  auto opened = open_inside(root_, relative);
  if (!opened) {
    if (opened.error().outside)
      return std::unexpected(LocalSrcError::OutsideProject{std::string(path), display_path(*opened.error().outside)});
    return open_failed(std::move(opened.error().io));
  }
  auto reader = FileSourceReader::of_descriptor(std::move(*opened), *resolved);
  if (!reader) return std::unexpected(LocalSrcError::Io{std::move(reader.error())});
  return SourceReaderPtr(std::move(*reader));
}

std::expected<void, LocalSrcError> LocalSrcProject::write_source(std::string_view path, SourceReader& reader) const {
  auto resolved = get_source_path(path);
  if (!resolved) return std::unexpected(LocalSrcError::Path{std::move(resolved.error())});
  // Made below the project's directory held open, no link followed on the
  // way or at the file, so a file never lands outside the project.
  // The path was checked to stay below the root: spelled with `..` parts,
  // its place below the root is the lexical one.
  std::string relative;
  if (!relative_below_root(path, relative)) {
    const auto text = owned_relative_text(
        resolved->lexically_normal().lexically_relative(project_path.lexically_normal()));
    if (!text) return std::unexpected(LocalSrcError::Io{FsIoError::CreateFile{*resolved, IoError::from_errno(EXDEV)}});
    relative = *text;
  }
  // A project being written afresh (a clone's target) may not exist yet:
  // its directory, named by the caller, is made first.
  std::optional<OwnedTree> opened;
  if (!held_root) {
    auto made = OwnedTree::open_user_root_or_create_all(project_path);
    if (!made) return std::unexpected(LocalSrcError::Io{FsIoError::CreateFile{*resolved, made.error().io()}});
    opened.emplace(std::move(*made));
  }
  const OwnedTree* tree = held_root ? held_root.get() : &*opened;
  const std::filesystem::path below(relative);
  if (below.has_parent_path()) {
    if (auto made = tree->create_dirs(below.parent_path()); !made)
      return std::unexpected(
          LocalSrcError::Io{FsIoError::MkDir{resolved->parent_path(), made.error().io()}});
  }
  auto file = tree->open_file(below, O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (!file) return std::unexpected(LocalSrcError::Io{FsIoError::CreateFile{*resolved, file.error().io()}});
  // Every failure of the copy, reading included, is a failed write of the target.
  if (auto copied = copy_source(reader, file->get()); !copied)
    return std::unexpected(LocalSrcError::Io{FsIoError::WriteFile{*resolved, std::move(copied.error())}});
  return {};
}

LocalSrcProject::Result<std::vector<Source>> LocalSrcProject::sources(const ProjectContext& context) const {
  std::string checksum;
  if (known_checksum) {
    checksum = *known_checksum;
  } else {
    auto computed = source_checksum(checksum_canonical_hex());
    if (!computed) return std::unexpected(std::move(computed.error()));
    checksum = std::move(computed->hex);
  }
  auto src_path = lock_source_path(nominal_path, project_path, context, "LocalSrcProject");
  if (!src_path) return std::unexpected(LocalSrcError::ImpossibleRelativePath{std::move(src_path.error())});
  return std::vector<Source>{LocalSrcSource{std::move(*src_path), std::move(checksum)}};
}

namespace {
// A metadata document shorter than this is parsed whole before its files
// are read: a thread of its own would cost more than it saves.
constexpr std::size_t kOverlappedMetaText = 1 << 16;

// Hands the entries of a checksum map, as they are read, to the file
// digests (`open` and `offer` as canonical_entries_arriving gives them).
template <typename Open, typename Offer>
class OfferedEntries final : public ChecksumArrivals {
 public:
  OfferedEntries(Open& open, Offer& offer) : open_(open), offer_(offer) {}
  void open(const Entry* entries, std::size_t room) override { open_(entries, room); }
  void arrived(std::size_t count) override { offer_(count); }
  void diverged() override { gave_up = true; }

  bool gave_up = false;

 private:
  Open& open_;
  Offer& offer_;
};
}  // namespace

std::expected<std::optional<std::string>, CanonicalizationError<LocalSrcError>> LocalSrcProject::checksum_canonical_hex()
    const {
  using CE = CanonicalizationError<LocalSrcError>;
  // A held directory's records are read below it, both at once.
  if (held_source) {
    auto records = get_project();
    if (!records) return std::unexpected(CE::project_read(std::move(records.error())));
    return canonical_checksum_of_records(*this, records->first, std::move(records->second));
  }
  auto info = read_local_src_info(*this);
  if (!info) return std::unexpected(CE::project_read(std::move(info.error())));
  auto text = read_record_text(meta_path(), ".meta.json");
  if (!text) return std::unexpected(CE::project_read(std::move(text.error())));
  auto whole_first = [&]() -> std::expected<std::optional<std::string>, CE> {
    std::optional<InterchangeProjectMetadataRaw> meta;
    if (*text) {
      auto parsed = parse_local_src_meta(**text);
      if (!parsed) return std::unexpected(CE::project_read(std::move(parsed.error())));
      meta = std::move(*parsed);
    }
    return canonical_checksum_of_records(*this, *info, std::move(meta));
  };
  if (!*text || (*text)->size() < kOverlappedMetaText) return whole_first();
  // The files of a large document's checksum map are hashed as the map is
  // read, alone, while a thread of its own parses the rest of the record
  // (the map passed over: it reads as it did alone) and digests everything
  // before the map. Entries are placed only once the whole map has read
  // alone as it did when handed over (no path twice); otherwise the map is
  // read again, and a document whose map fails is parsed whole, which
  // names its failure before any file's.
  enum : int { kHeadPending, kHeadReady, kNoHead };
  std::optional<std::expected<InterchangeProjectMetadataRaw, LocalSrcError>> meta;
  std::optional<CanonicalDigest> head;
  std::atomic<int> head_state = kHeadPending;
  std::exception_ptr thrown;
  std::jthread record_reader([&] {
    try {
      meta.emplace(parse_local_src_meta_but_checksum(**text));
      if (*meta && *info) head.emplace(**info, **meta);
    } catch (...) {
      thrown = std::current_exception();
    }
    head_state.store(head ? kHeadReady : kNoHead, std::memory_order_release);
  });
  // The canonical map's text is digested piece by piece as its entries
  // are placed, once the digest of everything before it is made.
  json::Writer checksum_text;
  auto each = [&](std::string_view path, const ChecksumEntryView& entry) {
    const int state = head_state.load(std::memory_order_acquire);
    if (state == kNoHead) return;
    write_checksum_entry(path, entry.value, entry.algorithm, checksum_text);
    if (state == kHeadReady)
      checksum_text.hand_over_past([&](std::string_view piece) { head->checksum_piece(piece); });
  };
  // Holds the entries handed over until every file digest is done.
  ChecksumMapView arrived_map;
  bool has_map = false;
  auto arrived = canonical_entries_arriving(
      *this,
      [&](auto& open, auto& offer) -> std::optional<std::size_t> {
        OfferedEntries entries(open, offer);
        auto present = parse_project_meta_checksum_arriving(**text, arrived_map, entries);
        if (!present || entries.gave_up) return std::nullopt;
        has_map = *present;
        if (has_map) checksum_text.begin_object();
        return arrived_map.map.size();
      },
      each);
  std::optional<std::expected<void, CE>> canonical;
  if (arrived) {
    if (has_map) canonical = std::move(*arrived);
  } else {
    auto listed = parse_project_meta_checksum(**text);
    if (!listed) {
      record_reader.join();
      return whole_first();
    }
    if (*listed) {
      checksum_text.begin_object();
      const std::vector<ListedChecksum> entries = std::move((*listed)->map).take_entries();
      canonical.emplace(canonical_entries_each(*this, std::span(entries), each));
    }
  }
  if (canonical) checksum_text.end_object();
  record_reader.join();
  if (thrown) std::rethrow_exception(thrown);
  // A broken record is reported before a file that failed.
  if (!*meta) return std::unexpected(CE::project_read(std::move(meta->error())));
  if (canonical && !*canonical) return std::unexpected(std::move(canonical->error()));
  if (!*info) return std::optional<std::string>();
  if (!canonical) return std::optional<std::string>(to_hex(head->finish(std::nullopt)));
  head->checksum_piece(checksum_text.str());
  return std::optional<std::string>(to_hex(head->finish_pieces()));
}

LocalSrcProject::Result<EnvProjectChecksum> LocalSrcProject::checksum_hex() const {
  return source_checksum(checksum_canonical_hex());
}

}  // namespace kestro::project

// The reading interface of local_src.hpp and its canonicalization error,
// compiled here once.
template class kestro::project::ReadProject<kestro::project::LocalSrcError>;
template class kestro::ErrorSum<kestro::project::CanonicalizationError<kestro::project::LocalSrcError>,
                              kestro::project::CanonicalizationVariants<kestro::project::LocalSrcError>>;
