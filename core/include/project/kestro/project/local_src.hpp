// A project stored as a directory tree with `.project.json` and `.meta.json`
// at its root.
#pragma once

#include "kestro/project/namespace.hpp"

#include <cerrno>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kestro/model/record_names.hpp"
#include "kestro/project/project_error.hpp"
#include "kestro/project/read_project.hpp"
#include "kestro/utils/error.hpp"
#include "kestro/utils/unique_fd.hpp"

namespace kestro {
class OwnedTree;
}  // namespace kestro

namespace kestro::project {

class LocalSourceOpener;

// Caches nothing: every operation reads the directory afresh, but for
// records its creator gave it (`known_records`). Copies share nothing but
// those and the held root.
class LocalSrcProject : public ReadProject<LocalSrcError> {
 public:
  // Reads open files of their own and share nothing.
  static constexpr bool kConcurrentReads = true;

  LocalSrcProject() = default;
  explicit LocalSrcProject(std::filesystem::path root, std::optional<std::string> nominal = {},
                           std::optional<std::string> checksum = {},
                           std::optional<std::string> name = {},
                           std::optional<std::optional<std::string>> publisher = {})
      : project_path(std::move(root)),
        nominal_path(std::move(nominal)),
        known_checksum(std::move(checksum)),
        expected_name(std::move(name)),
        expected_publisher(std::move(publisher)) {}

  // The project root; every project file is resolved under it.
  std::filesystem::path project_path;
  // How the user, the configuration or the lock names this project; written
  // unchanged as the `src_path` of its lock source.
  std::optional<std::string> nominal_path;
  // The canonical checksum when the creator already knows it; `sources`
  // then reads no file.
  std::optional<std::string> known_checksum;
  // When present, the name the information record must carry.
  std::optional<std::string> expected_name;
  // No expectation (outer none), or the publisher the record must carry
  // (inner none: the record must have no publisher).
  std::optional<std::optional<std::string>> expected_publisher;
  // The root held open by whoever made it (a tree being staged): writes go
  // through it instead of looking the root up by its path each time.
  std::shared_ptr<const OwnedTree> held_root;
  // The root held open for reading (O_PATH) by whoever made it: the records
  // and every file are opened below it, never by the root's path, so that
  // what the path names meanwhile (a link flipped to another directory)
  // changes nothing read. `project_path` only names the files in texts.
  std::shared_ptr<const UniqueFd> held_source;
  // Both records, when its creator has read them already (as get_project
  // reads them): get_project, and every read of the records over it,
  // answers with them instead of reading the files again.
  std::shared_ptr<const ProjectRecords> known_records;

  std::filesystem::path info_path() const { return project_path / ".project.json"; }
  std::filesystem::path meta_path() const { return project_path / ".meta.json"; }

  // The platform path of a project-relative Unix path under the root.
  std::expected<std::filesystem::path, PathCheckError> get_source_path(std::string_view path) const;

  // Writes everything `reader` yields to the project file `path`: missing
  // directories are created (Io MkDir naming the parent), the file is
  // created or truncated (Io CreateFile), then filled through one buffer of
  // 8192 bytes, interrupted reads retried; a failed read or write is Io
  // WriteFile naming the file. A failed copy leaves what it wrote. Nothing
  // is flushed to stable storage.
  std::expected<void, LocalSrcError> write_source(std::string_view path, SourceReader& reader) const;

  // Both records, with the expectations checked; the known ones when set.
  Result<ProjectRecords> get_project() const override;
  // Opens the resolved file read-only.
  Result<SourceReaderPtr> read_source(std::string_view path) const override;
  // An opener of many of the project's files, for one computation over
  // them (see LocalSourceOpener).
  LocalSourceOpener source_opener() const;
  // One `src_path` source: the nominal path (else the root relative to the
  // context's workspace root, else its project root) with the known or
  // computed canonical checksum. The checksum is settled first. Without a
  // nominal path and without either root in the context, throws
  // InternalError.
  Result<std::vector<Source>> sources(const ProjectContext& context) const override;
  // The canonical checksum with each record file read once (`get_info` and
  // `get_meta` read both files each), the files hashed while a large
  // metadata record is parsed; the same result and the same first failure.
  std::expected<std::optional<std::string>, CanonicalizationError<LocalSrcError>> checksum_canonical_hex()
      const override;
  // The canonical checksum as a source checksum.
  Result<EnvProjectChecksum> checksum_hex() const override;
};

// Opens files of one project as its `read_source` does, with the project's
// directory opened once for all of them (the one the project holds, when it
// holds one): a file is opened below that
// directory, every link resolved without leaving it, so that its place needs
// no real-path resolution. A file that does not open so (a link out of the
// project and back, an absolute link, a missing file, a kernel without the
// call) is opened the long way, which says why it fails. Used from several
// threads at once; lives no longer than its project.
class LocalSourceOpener {
 public:
  explicit LocalSourceOpener(const LocalSrcProject& project);
  LocalSrcProject::Result<SourceReaderPtr> read_source(std::string_view path) const;
  // Called first on a thread that only reads files through this opener (a
  // worker the computation started): the thread gets a descriptor table of
  // its own holding the project's directory, so that its opens and closes
  // do not contend with the other threads'.
  void start_worker() const;
  // Reads the files `paths` names whole in batches, with a few system calls
  // for many files (see `read_files_beneath`): `whole(k, content)` for each
  // file `paths[k]` read so; the others are left to `read_source`. False
  // when this thread cannot batch (nothing was read).
  bool read_whole(std::span<const std::string_view> paths, std::size_t max_size,
                  const std::function<void(std::size_t, std::string_view)>& whole) const;
  // The project's directory held open (O_PATH), for other files to be
  // opened below it; why it did not open when it did not.
  std::expected<int, IoError> root() const;

 private:
  const LocalSrcProject& project_;
  UniqueFd opened_;  // the directory opened here, when the project holds none
  int root_ = -1;    // the project's held directory or `opened_`; -1 when it did not open
  IoError root_error_ = IoError::from_errno(EBADF);
};

// The path text of a local project's lock source: `nominal` when present,
// else `path` relative to the context's workspace root, else to its project
// root. With none of them, throws InternalError naming `kind`.
std::expected<std::string, RelativizeError> lock_source_path(const std::optional<std::string>& nominal,
                                                             const std::filesystem::path& path,
                                                             const ProjectContext& context, std::string_view kind);

}  // namespace kestro::project

// The reading interface of this kind and its canonicalization error, compiled
// once, in local_src.cpp.
extern template class kestro::project::ReadProject<kestro::project::LocalSrcError>;
extern template class kestro::ErrorSum<kestro::project::CanonicalizationError<kestro::project::LocalSrcError>,
                                     kestro::project::CanonicalizationVariants<kestro::project::LocalSrcError>>;
