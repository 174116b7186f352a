// The errors the command line raises itself, above the commands it calls:
// a command it refuses, a place it was run from, a value it was given, an
// edit of one project field, a lock file it reads, a target directory, the
// terminal it prints to, the token it reads for a login. Texts that embed another error's rendered chain
// hold that rendering as `reason`, because the whole chain is part of the
// one line shown and no cause line follows it.
#pragma once

#include "kestro/cli/namespace.hpp"

#include <cstdint>
#include <expected>
#include <string>
#include <variant>

#include "kestro/commands/command_error.hpp"
#include "kestro/utils/error_sum.hpp"

namespace kestro::cli {

struct CliErrorVariants {
  // `new` is not a command of its own.
  struct NewCommand {
    bool operator==(const NewCommand&) const = default;
  };
  // `print-root` found no project above the current directory.
  struct NotInsideProject {
    bool operator==(const NotInsideProject&) const = default;
  };
  // `lock` found no project above the current directory.
  struct LockOutsideProject {
    bool operator==(const LockOutsideProject&) const = default;
  };
  // `info` without a location, outside a project.
  struct InfoOutsideProject {
    bool operator==(const InfoOutsideProject&) const = default;
  };

  // A project found at a URL for `add --from-url`: how its resolution came
  // back empty, or that no candidate names a source.
  struct UnsupportedProjectLocator {
    std::string locator;
    std::string reason;
    bool operator==(const UnsupportedProjectLocator&) const = default;
  };
  struct ProjectNotFoundAt {
    std::string locator;
    std::string reason;
    bool operator==(const ProjectNotFoundAt&) const = default;
  };
  struct LocatorNotResolvable {
    std::string locator;
    std::string reason;
    bool operator==(const LocatorNotResolvable&) const = default;
  };
  struct NoProjectFound {
    std::string locator;
    bool operator==(const NoProjectFound&) const = default;
  };
  // A path that must be a source directory or an archive.
  struct NeitherDirNorFile {
    std::string path;
    bool operator==(const NeitherDirNorFile&) const = default;
  };

  // A field edit other than a read, of a resolved project.
  struct EditOfRemote {
    std::string operation;
    bool operator==(const EditOfRemote&) const = default;
  };

  // The project's information record, as installs need it.
  struct MissingProjectInfo {
    bool operator==(const MissingProjectInfo&) const = default;
  };
  struct VersionMismatch {
    std::string given;
    std::string project;
    bool operator==(const VersionMismatch&) const = default;
  };
  // `env sources` outside any environment.
  struct NoLocalEnvironment {
    bool operator==(const NoLocalEnvironment&) const = default;
  };
  // Standard output refused a listing.
  struct StdoutWrite {
    IoError io;
    bool operator==(const StdoutWrite& o) const { return io.code() == o.io.code() && io.message() == o.io.message(); }
  };
  // A build refused for a path usage, with the option that allows it.
  struct PathUsageInBuild {
    commands::KParBuildError::PathUsage refused;
    bool operator==(const PathUsageInBuild& o) const { return refused.usage == o.refused.usage; }
  };

  // The lock file a command reads.
  struct LockfileUnreadable {
    std::string path;
    std::string reason;
    bool operator==(const LockfileUnreadable&) const = default;
  };
  struct LockfileInvalid {
    std::string path;
    std::string reason;
    bool operator==(const LockfileInvalid&) const = default;
  };

  // The directory a project is cloned into.
  struct TargetNotDirectory {
    std::string path;
    bool operator==(const TargetNotDirectory&) const = default;
  };
  struct TargetMetadata {
    std::string path;
    std::string reason;
    bool operator==(const TargetMetadata&) const = default;
  };
  struct TargetNotEmpty {
    std::string path;
    bool operator==(const TargetNotEmpty&) const = default;
  };

  // The login token could not be read from standard input or from the
  // terminal, or there is no terminal to prompt on.
  struct TokenFromStdin {
    IoError err;
    bool operator==(const TokenFromStdin& o) const { return err.code() == o.err.code(); }
  };
  struct TokenFromTerminal {
    IoError err;
    bool operator==(const TokenFromTerminal& o) const { return err.code() == o.err.code(); }
  };
  struct NoTerminal {
    bool operator==(const NoTerminal&) const = default;
  };

  using Sum = std::variant<NewCommand, NotInsideProject, LockOutsideProject, InfoOutsideProject,
                                                      UnsupportedProjectLocator, ProjectNotFoundAt, LocatorNotResolvable, NoProjectFound,
                           NeitherDirNorFile, EditOfRemote,
                           MissingProjectInfo, VersionMismatch, NoLocalEnvironment,
                           StdoutWrite, PathUsageInBuild, LockfileUnreadable, LockfileInvalid, TargetNotDirectory,
                           TargetMetadata, TargetNotEmpty, TokenFromStdin, TokenFromTerminal, NoTerminal>;
};

class CliError : public ErrorSum<CliError, CliErrorVariants> {
 public:
  using ErrorSum::ErrorSum;
  static std::string text_of(const NewCommand& v);
  static std::string text_of(const NotInsideProject& v);
  static std::string text_of(const LockOutsideProject& v);
  static std::string text_of(const InfoOutsideProject& v);
  static std::string text_of(const UnsupportedProjectLocator& v);
  static std::string text_of(const ProjectNotFoundAt& v);
  static std::string text_of(const LocatorNotResolvable& v);
  static std::string text_of(const NoProjectFound& v);
  static std::string text_of(const NeitherDirNorFile& v);
  static std::string text_of(const EditOfRemote& v);
  static std::string text_of(const MissingProjectInfo& v);
  static std::string text_of(const VersionMismatch& v);
  static std::string text_of(const NoLocalEnvironment& v);
  static std::string text_of(const StdoutWrite& v);
  static std::string text_of(const PathUsageInBuild& v);
  static std::string text_of(const LockfileUnreadable& v);
  static std::string text_of(const LockfileInvalid& v);
  static std::string text_of(const TargetNotDirectory& v);
  static std::string text_of(const TargetMetadata& v);
  static std::string text_of(const TargetNotEmpty& v);
  static std::string text_of(const TokenFromStdin&) { return "could not read the token from stdin"; }
  static std::string text_of(const TokenFromTerminal&) { return "could not read the token from the terminal"; }
  static std::string text_of(const NoTerminal&) { return "no terminal for prompt; pass the token with `--token-stdin`"; }
  static const Error* cause_of(const TokenFromStdin& v) { return &v.err; }
  static const Error* cause_of(const TokenFromTerminal& v) { return &v.err; }
};

// The run's failure carrying one of these errors.
template <typename P>
  requires is_sum_alternative<P, CliError::Sum>
std::unexpected<ErrorPtr> cli_error(P payload) {
  return std::unexpected(make_error<CliError>(std::move(payload)));
}

}  // namespace kestro::cli
