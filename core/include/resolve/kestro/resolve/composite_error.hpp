// Errors of the composite project kinds. Each variant says which inner kind
// failed and shows that kind's error exactly: its text, its cause and so its
// whole chain. Which kind failed is visible only to code that inspects the
// variant.
#pragma once

#include "kestro/resolve/namespace.hpp"

#include <variant>

#include "kestro/project/project_error.hpp"
#include "kestro/project/tagged_error.hpp"
#include "kestro/remote/http_project_error.hpp"
#include "kestro/remote/index_entry_error.hpp"
#include "kestro/remote/remote_git_error.hpp"
#include "kestro/remote/remote_kpar_error.hpp"
#include "kestro/remote/remote_src_error.hpp"
#include "kestro/utils/error_sum.hpp"

namespace kestro::resolve {

// The error of a remote candidate: the HTTP project's or the git project's.
struct HttpOrGitProjectVariants : project::TaggedShapes {
  using HTTPRead = project::Tagged<"HTTPRead", remote::HttpProjectError>;
  using GitRead = project::Tagged<"GitRead", remote::RemoteGitError>;
  using Sum = std::variant<HTTPRead, GitRead>;
};
class HttpOrGitProjectError : public ErrorSum<HttpOrGitProjectError, HttpOrGitProjectVariants> {
 public:
  using ErrorSum::ErrorSum;
};

// The error of a configured (or locked) source's project, one variant per
// kind of source.
struct SourceProjectVariants : project::TaggedShapes {
  using Editable = project::Tagged<"Editable", project::LocalSrcError>;
  using LocalSrc = project::Tagged<"LocalSrc", project::LocalSrcError>;
  using LocalKpar = project::Tagged<"LocalKpar", project::LocalKparError>;
  using RemoteSrc = project::Tagged<"RemoteSrc", remote::RemoteSrcError>;
  using RemoteKpar = project::Tagged<"RemoteKpar", remote::RemoteKparError>;
  using IndexKpar = project::Tagged<"IndexKpar", remote::RemoteKparError>;
  using RemoteGit = project::Tagged<"RemoteGit", remote::RemoteGitError>;
  using Sum = std::variant<Editable, LocalSrc, LocalKpar, RemoteSrc, RemoteKpar, IndexKpar, RemoteGit>;
};
class SourceProjectError : public ErrorSum<SourceProjectError, SourceProjectVariants> {
 public:
  using ErrorSum::ErrorSum;
};

// The error of a project found by the combined resolver, one variant per
// kind.
struct CombinedProjectVariants : project::TaggedShapes {
  using FileProject = project::Tagged<"FileProject", project::LocalPathProjectError>;
  using RemoteProject = project::Tagged<"RemoteProject", HttpOrGitProjectError>;
  using IndexProject = project::Tagged<"IndexProject", remote::IndexEntryError>;
  using CachedRemoteProject = project::Tagged<"CachedRemoteProject", project::LocalSrcError>;
  using CachedIndexProject = project::Tagged<"CachedIndexProject", project::LocalSrcError>;
  using DanglingLocalProject = project::Tagged<"DanglingLocalProject", project::LocalSrcError>;
  // The lock sources of a cached kind come from its origin (the remote or
  // index candidate), whose failure (a source tree's checksum computed again
  // over HTTP, say) is reported with the origin's error, never swallowed.
  using CachedRemoteOrigin = project::Tagged<"CachedRemoteProject", HttpOrGitProjectError>;
  using CachedIndexOrigin = project::Tagged<"CachedIndexProject", remote::IndexEntryError>;
  using Sum = std::variant<FileProject, RemoteProject, IndexProject, CachedRemoteProject, CachedIndexProject,
                           DanglingLocalProject, CachedRemoteOrigin, CachedIndexOrigin>;
};
class CombinedProjectError : public ErrorSum<CombinedProjectError, CombinedProjectVariants> {
 public:
  using ErrorSum::ErrorSum;
};

// The error of a pair of resolvers asked in priority order: the side that
// failed, holding its error.
template <typename H, typename L>
struct PriorityVariants : project::TaggedShapes {
  using Higher = project::Tagged<"Higher", H>;
  using Lower = project::Tagged<"Lower", L>;
  using Sum = std::variant<Higher, Lower>;
};
template <typename H, typename L>
class PriorityError : public ErrorSum<PriorityError<H, L>, PriorityVariants<H, L>> {
 public:
  using ErrorSum<PriorityError<H, L>, PriorityVariants<H, L>>::ErrorSum;
};

}  // namespace kestro::resolve

// Compiled once, in combined_project.cpp, source_project.cpp.
extern template class kestro::ErrorSum<kestro::resolve::CombinedProjectError, kestro::resolve::CombinedProjectVariants>;
extern template class kestro::ErrorSum<kestro::resolve::HttpOrGitProjectError, kestro::resolve::HttpOrGitProjectVariants>;
extern template class kestro::ErrorSum<kestro::resolve::SourceProjectError, kestro::resolve::SourceProjectVariants>;
// The priority errors of the lock solver's resolvers (the configured overrides
// and standard libraries over the combined resolver), compiled once, in
// combined_project.cpp.
extern template class kestro::ErrorSum<kestro::resolve::PriorityError<kestro::resolve::SourceProjectError, kestro::project::InMemoryProjectError>, kestro::resolve::PriorityVariants<kestro::resolve::SourceProjectError, kestro::project::InMemoryProjectError>>;
extern template class kestro::ErrorSum<kestro::resolve::PriorityError<kestro::project::InMemoryProjectError, kestro::resolve::CombinedProjectError>, kestro::resolve::PriorityVariants<kestro::project::InMemoryProjectError, kestro::resolve::CombinedProjectError>>;
extern template class kestro::ErrorSum<kestro::resolve::PriorityError<kestro::resolve::PriorityError<kestro::resolve::SourceProjectError, kestro::project::InMemoryProjectError>, kestro::resolve::CombinedProjectError>, kestro::resolve::PriorityVariants<kestro::resolve::PriorityError<kestro::resolve::SourceProjectError, kestro::project::InMemoryProjectError>, kestro::resolve::CombinedProjectError>>;
