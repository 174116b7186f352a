// A project whose records, files and lock sources are all held in memory
// (the standard libraries, projects offered by a memory resolver). Its
// operations never touch the file system, and it never changes after
// creation, so any number of threads may read it at once.
#pragma once

#include "kestro/project/namespace.hpp"

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "kestro/model/records.hpp"
#include "kestro/project/paths.hpp"
#include "kestro/project/project_error.hpp"
#include "kestro/project/read_project.hpp"

namespace kestro::project {

// Project-relative Unix path to the file's bytes; `a/b`, `a//b` and `a/./b`
// name one entry.
using InMemoryFiles = std::map<std::string, std::string, PathComponentLess>;

class InMemoryProject : public ReadProject<InMemoryProjectError> {
 public:
  InMemoryProject() = default;
  InMemoryProject(std::vector<Source> sources_in_order, std::optional<model::InterchangeProjectInfoRaw> info_record,
                  std::optional<model::InterchangeProjectMetadataRaw> meta_record, InMemoryFiles project_files = {})
      : lock_sources(std::move(sources_in_order)),
        info(std::move(info_record)),
        meta(std::move(meta_record)),
        files(std::move(project_files)) {}

  // What `sources` returns, in this order.
  std::vector<Source> lock_sources;
  std::optional<model::InterchangeProjectInfoRaw> info;
  std::optional<model::InterchangeProjectMetadataRaw> meta;
  InMemoryFiles files;
  // Whether the project stands for one version of several that its source
  // offers (an index's listing): a usage without a version constraint then
  // admits only its releases.
  bool from_index = false;

  // Copies of both records; never fails.
  Result<ProjectRecords> get_project() const override;
  // A reader over a copy of the file's bytes; FileNotFound for a path that
  // names no file.
  Result<SourceReaderPtr> read_source(std::string_view path) const override;
  // A copy of `lock_sources`; the context is not consulted.
  Result<std::vector<Source>> sources(const ProjectContext& context) const override;
  // The canonical checksum as a source checksum; MissingInfoMeta when a
  // record is absent (tested after the entries).
  Result<EnvProjectChecksum> checksum_hex() const override;
};

}  // namespace kestro::project

// The reading interface of this kind and its canonicalization error, compiled
// once, in memory.cpp.
extern template class kestro::project::ReadProject<kestro::project::InMemoryProjectError>;
extern template class kestro::ErrorSum<kestro::project::CanonicalizationError<kestro::project::InMemoryProjectError>,
                                     kestro::project::CanonicalizationVariants<kestro::project::InMemoryProjectError>>;
