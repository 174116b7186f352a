// The error of the git kind: its own failures (clone, address, fetch,
// checkout), each naming the git library's error, beside the shapes it
// shares with the other project kinds.
#pragma once

#include "kestro/remote/namespace.hpp"

#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "kestro/project/git_error.hpp"
#include "kestro/project/project_error.hpp"
#include "kestro/utils/error_sum.hpp"

namespace kestro::remote {

// The error of a project read from a git checkout. The git client's errors
// appear inside the messages only, never on lines of their own.
struct RemoteGitVariants : project::ProjectErrorShapes {
  struct Clone {
    std::string url;
    project::GitError git;
  };
  struct UrlParse {
    std::string url;
    project::GitError git;
  };
  struct Fetch {
    std::string url;
    project::GitError git;
  };
  struct Checkout {
    std::filesystem::path dir;
    project::GitError git;
  };
  using Sum = std::variant<Clone, UrlParse, Io, Path, Deserialize, Serialize, Fetch, Checkout, ImpossibleRelativePath,
                           MissingMeta, MissingInfoMeta, PublisherMismatch, NameMismatch, Other>;

  using project::ProjectErrorShapes::debug_of;
  using project::ProjectErrorShapes::text_cause_of;
  using project::ProjectErrorShapes::text_of;
  static std::string text_of(const Clone& v);
  static std::string text_of(const UrlParse& v);
  static std::string text_of(const Fetch& v);
  static std::string text_of(const Checkout& v);
  static std::string debug_of(const Clone& v);
  static std::string debug_of(const UrlParse& v);
  static std::string debug_of(const Fetch& v);
  static std::string debug_of(const Checkout& v);
  // The git client's error is inside the message: the chain reaches it, and
  // so its advice (an SSH client's hint), without a line of its own.
  static const Error* text_cause_of(const Clone& v) { return &v.git; }
  static const Error* text_cause_of(const UrlParse& v) { return &v.git; }
  static const Error* text_cause_of(const Fetch& v) { return &v.git; }
  static const Error* text_cause_of(const Checkout& v) { return &v.git; }
};
class RemoteGitError : public ErrorSum<RemoteGitError, RemoteGitVariants> {
 public:
  using ErrorSum::ErrorSum;
};

}  // namespace kestro::remote

// Compiled once, in remote_git_error.cpp.
extern template class kestro::ErrorSum<kestro::remote::RemoteGitError, kestro::remote::RemoteGitVariants>;
