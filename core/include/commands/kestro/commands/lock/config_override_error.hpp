// The error of turning a source configured in `kestro.toml` into a
// project, for the resolver of a lock.
#pragma once

#include "kestro/commands/namespace.hpp"

#include <string>
#include <variant>

#include "kestro/remote/remote_kpar_error.hpp"
#include "kestro/remote/remote_git_error.hpp"
#include "kestro/utils/error_sum.hpp"
#include "kestro/utils/fs_error.hpp"
#include "kestro/utils/url.hpp"

namespace kestro::commands {

// A source configured in `kestro.toml` cannot be turned into a project. The
// remote kinds' errors are held as error values of their own.
struct ConfigOverrideVariants {
  struct UnsupportedSource { std::string source; };
  struct LocalKpar { FsIoError err; };
  struct RemoteKpar { remote::RemoteKparError err; };
  struct IndexKpar { remote::RemoteKparError err; };
  // A remote source's address that the URL parser refused (git addresses
  // fail as RemoteGit).
  struct UrlParse { std::string url; url::UrlError source; };
  struct RemoteGit { remote::RemoteGitError err; };
  using Sum = std::variant<UnsupportedSource, LocalKpar, RemoteKpar, IndexKpar, UrlParse, RemoteGit>;
};
class ConfigOverrideError : public ErrorSum<ConfigOverrideError, ConfigOverrideVariants> {
 public:
  using ErrorSum::ErrorSum;
  static std::string text_of(const UnsupportedSource& v) { return "unsupported source\n" + v.source; }
  static std::string text_of(const LocalKpar& v) { return v.err.message(); }
  static const Error* text_cause_of(const LocalKpar& v) { return &v.err; }
  static ShownAs text_of(const RemoteKpar& v) { return {v.err}; }
  static ShownAs text_of(const IndexKpar& v) { return {v.err}; }
  static std::string text_of(const UrlParse& v);
  static ShownAs text_of(const RemoteGit& v) { return {v.err}; }
  static const Error* cause_of(const UrlParse& v) { return &v.source; }
};

}  // namespace kestro::commands

// Compiled once, in lock_setup.cpp.
extern template class kestro::ErrorSum<kestro::commands::ConfigOverrideError, kestro::commands::ConfigOverrideVariants>;
