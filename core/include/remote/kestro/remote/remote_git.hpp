// A project kept in a git repository, read through a checkout made on first
// need into a private temporary directory. A checkout is untrusted input: a
// symbolic link in it that leads outside the checkout is never followed.
#pragma once

#include "kestro/remote/namespace.hpp"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestro/http/client.hpp"
#include "kestro/project/local_src.hpp"
#include "kestro/project/git_error.hpp"
#include "kestro/project/read_project.hpp"
#include "kestro/remote/remote_git_error.hpp"
#include "kestro/utils/temp_dir.hpp"

namespace kestro::remote {

// A repository address: a URL with a scheme (held in its serialised form),
// the scp-like short form `[user@]host:path`, or a local path (both held as
// written).
struct GitUrl {
  std::string text;
};

// Classifies and checks `text`; the error is the parser's.
std::expected<GitUrl, project::GitError> parse_git_url(std::string_view text);

class RemoteGitProject : public project::ReadProject<RemoteGitError> {
 public:
  // Creates the temporary directory, then parses the URL (deleting the
  // directory when it does not parse); nothing is fetched. Io or UrlParse.
  // The clone's connections go through `client`'s memory of unreachable
  // hosts and within its limits (without one: a client's default limits
  // and no memory).
  static std::expected<RemoteGitProject, RemoteGitError> create(std::string url,
                                                                std::optional<http::Client> client = std::nullopt);

  RemoteGitProject(RemoteGitProject&&) = default;
  RemoteGitProject& operator=(RemoteGitProject&&) = default;

  const GitUrl& url() const { return url_; }
  // The work tree, read as a source directory rooted at the canonical path of
  // the temporary directory.
  const project::LocalSrcProject& checkout() const { return checkout_; }

  // Clones into the temporary directory unless it holds a `.git` directory.
  // Preparing, fetching and checking out are separate steps (Clone, Fetch,
  // Checkout); a failure removes what the attempt wrote, so the next call
  // tries again from the start. A host the client could not reach is not
  // cloned from: Clone with the detail of the first failure, at once.
  std::expected<void, RemoteGitError> ensure_cloned() const;

  Result<project::ProjectRecords> get_project() const override;
  // The checked-out file; a path whose links lead outside the checkout is
  // refused with Io naming it.
  Result<project::SourceReaderPtr> read_source(std::string_view path) const override;
  // One `remote_git` source; never clones, never fails.
  Result<std::vector<project::Source>> sources(const project::ProjectContext& context) const override;
  // The source checksum of the work tree, its files read as read_source
  // reads them.
  Result<project::EnvProjectChecksum> checksum_hex() const override;

 private:
  RemoteGitProject(GitUrl url, project::LocalSrcProject checkout, OwnedTempDir temp_dir,
                   std::optional<http::Client> client)
      : url_(std::move(url)),
        checkout_(std::move(checkout)),
        temp_dir_(std::move(temp_dir)),
        client_(std::move(client)) {}
  // The platform path of a checkout file, refused when it resolves outside.
  Result<std::filesystem::path> checked_path(std::string_view path) const;

  GitUrl url_;
  project::LocalSrcProject checkout_;
  OwnedTempDir temp_dir_;
  std::optional<http::Client> client_;
};

}  // namespace kestro::remote

// The reading interface of this kind and its canonicalization error, compiled
// once, in remote_git.cpp.
extern template class kestro::project::ReadProject<kestro::remote::RemoteGitError>;
extern template class kestro::ErrorSum<kestro::project::CanonicalizationError<kestro::remote::RemoteGitError>,
                                     kestro::project::CanonicalizationVariants<kestro::remote::RemoteGitError>>;
