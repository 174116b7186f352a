// Reading the records of the installed copies a resolution looks up: below
// the environment's directory, both documents of a copy together, and with
// a CPU to spare, every entry's read and parsed ahead on a thread of its
// own while the resolution goes on.
#pragma once

#include "kestro/resolve/namespace.hpp"

#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kestro/env/local_directory.hpp"
#include "kestro/project/checksum.hpp"
#include "kestro/project/local_src.hpp"
#include "kestro/project/record_files.hpp"
#include "kestro/utils/file_prefetch.hpp"
#include "kestro/utils/string_map.hpp"
#include "kestro/utils/unique_fd.hpp"

namespace kestro::resolve {

class InstalledRecords {
 public:
  // Both records of `project`, an installed copy of `environment`, as
  // get_project reads them (the same records, checks and failures): the
  // records it already knows; else, for a copy inside the environment,
  // the documents read ahead or both in one batch below the environment's
  // directory; else by their paths. The directory is opened, and the
  // reading ahead started, at the first call.
  std::expected<project::ProjectRecords, project::LocalSrcError> read(const project::LocalSrcProject& project,
                                                                      const env::LocalDirectoryEnv& environment);

  // canonical_checksum_hex of `project` (as RecordCheck::BeforeEntries
  // checks it), its two records read once as `read` reads them and kept by
  // the copy as its known records: whoever reads them later (the solver,
  // many times over) reads what was checksummed. The version its
  // `.project.json` declares is put into `version`.
  std::expected<std::optional<std::string>, project::CanonicalizationError<project::LocalSrcError>> checksum(
      project::LocalSrcProject& project, const env::LocalDirectoryEnv& environment, std::string& version);

 private:
  // An entry's documents as the thread read and parsed them, and their
  // canonical digest when both parsed and the metadata lists no file
  // checksum (the digest is then a function of the two records alone).
  struct Ahead {
    project::RecordAhead<model::InterchangeProjectInfoRaw> info;
    project::RecordAhead<model::InterchangeProjectMetadataRaw> meta;
    std::optional<std::string> digest;
  };
  void open(const env::LocalDirectoryEnv& environment);
  std::expected<project::ProjectRecords, project::LocalSrcError> read(const project::LocalSrcProject& project,
                                                                      const env::LocalDirectoryEnv& environment,
                                                                      std::optional<std::string>& digest);

  UniqueFd dir_;
  bool tried_ = false;
  // Each non-editable entry's root below the directory, by its place among
  // the entries read ahead.
  StringMap<std::size_t> entry_of_;
  // Written by the thread, each entry until it is taken; the thread holds
  // it too, so it outlives the thread however this object goes.
  std::shared_ptr<Ahead[]> ahead_;
  std::unique_ptr<FilePrefetch> reading_;
};

}  // namespace kestro::resolve
