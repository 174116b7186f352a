// The project behind one configured source, and the remote candidate of the
// combined resolver: sums of project kinds that answer every operation by
// the kind they hold, tagging failures with that kind.
#pragma once

#include "kestro/resolve/namespace.hpp"

#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kestro/project/local_kpar.hpp"
#include "kestro/project/local_src.hpp"
#include "kestro/project/read_project.hpp"
#include "kestro/remote/http_project.hpp"
#include "kestro/remote/kpar_download.hpp"
#include "kestro/remote/remote_src.hpp"
#include "kestro/remote/remote_git.hpp"
#include "kestro/resolve/composite_error.hpp"

namespace kestro::resolve {

class SourceProject : public project::ReadProject<SourceProjectError> {
 public:
  // A directory used in place, written as an `editable` source.
  struct Editable {
    using error_tag = SourceProjectError::Editable;
    project::LocalSrcProject project;
    std::string editable_path;
    // Whether the directory's own sources follow the `editable` one.
    bool include_project_sources = false;
  };
  struct LocalSrc {
    using error_tag = SourceProjectError::LocalSrc;
    project::LocalSrcProject project;
  };
  struct LocalKpar {
    using error_tag = SourceProjectError::LocalKpar;
    project::LocalKparProject project;
  };
  // A source tree served under a base URL.
  struct RemoteSrc {
    using error_tag = SourceProjectError::RemoteSrc;
    remote::RemoteSrcProject project;
  };
  // A KPAR at a URL, downloaded once on first use.
  struct RemoteKpar {
    using error_tag = SourceProjectError::RemoteKpar;
    remote::RemoteKparProject project;
  };
  // One version's KPAR of a package index, verified against the size and
  // digest the index advertises.
  struct IndexKpar {
    using error_tag = SourceProjectError::IndexKpar;
    remote::IndexKparProject project;
  };
  struct RemoteGit {
    using error_tag = SourceProjectError::RemoteGit;
    remote::RemoteGitProject project;
  };
  using Kind = std::variant<Editable, LocalSrc, LocalKpar, RemoteSrc, RemoteKpar, IndexKpar, RemoteGit>;

  explicit SourceProject(Kind held) : kind(std::move(held)) {}
  Kind kind;

  Result<project::ProjectRecords> get_project() const override;
  Result<project::SourceReaderPtr> read_source(std::string_view path) const override;
  // Editable: the `editable` source, then (when asked for) the directory's
  // own sources; a git repository's source needs no clone.
  Result<std::vector<project::Source>> sources(const project::ProjectContext& context) const override;
  Result<project::EnvProjectChecksum> checksum_hex() const override;
};

// Both records of the project a source names, read by the kind's own
// reader; a failure is the kind's variant. An absent record is no failure.
SourceProject::Result<project::ProjectRecords> get_project_of_source(const SourceProject& project);

class HttpOrGitProject : public project::ReadProject<HttpOrGitProjectError> {
 public:
  // A project read over HTTP (a source tree or an archive at a URL), shared:
  // the environment's copy of a candidate keeps it as its origin.
  struct Http {
    using error_tag = HttpOrGitProjectError::HTTPRead;
    std::shared_ptr<const remote::HttpProject> project;
  };
  struct Git {
    using error_tag = HttpOrGitProjectError::GitRead;
    remote::RemoteGitProject project;
  };
  using Kind = std::variant<Http, Git>;

  explicit HttpOrGitProject(Kind held) : kind(std::move(held)) {}
  Kind kind;

  Result<project::ProjectRecords> get_project() const override;
  Result<project::SourceReaderPtr> read_source(std::string_view path) const override;
  Result<std::vector<project::Source>> sources(const project::ProjectContext& context) const override;
  Result<std::optional<model::InterchangeProjectInfoRaw>> get_info() const override;
  Result<std::optional<model::InterchangeProjectMetadataRaw>> get_meta() const override;
  bool is_known_unusable() const override;
  // As the held kind computes it (an HTTP source tree requests no file when
  // a record is absent).
  std::expected<std::optional<std::string>, project::CanonicalizationError<HttpOrGitProjectError>> checksum_canonical_hex()
      const override;
  Result<project::EnvProjectChecksum> checksum_hex() const override;
};

// The HTTP project as the remote candidate of the combined resolver.
HttpOrGitProject remote_candidate(remote::HttpProject project);
// The HTTP project's error inside a remote candidate's error; none for a git
// error.
const remote::HttpProjectError* http_error_of(const HttpOrGitProjectError& err);

}  // namespace kestro::resolve

// The reading interface of this kind and its canonicalization error, compiled
// once, in source_project.cpp.
extern template class kestro::project::ReadProject<kestro::resolve::SourceProjectError>;
extern template class kestro::ErrorSum<kestro::project::CanonicalizationError<kestro::resolve::SourceProjectError>,
                                     kestro::project::CanonicalizationVariants<kestro::resolve::SourceProjectError>>;
extern template class kestro::project::ReadProject<kestro::resolve::HttpOrGitProjectError>;
extern template class kestro::ErrorSum<kestro::project::CanonicalizationError<kestro::resolve::HttpOrGitProjectError>,
                                     kestro::project::CanonicalizationVariants<kestro::resolve::HttpOrGitProjectError>>;
