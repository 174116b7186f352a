// Installing the project found at a local path (a source directory or a KPAR
// archive) into a local environment under a given IRI: the one road the
// command line's `env install --path` and the Python `do_env_install_path_py`
// take. Where the two front ends differ (the path recorded, the records read,
// the wording of their failures) the request names it.
#pragma once

#include "kestro/commands/namespace.hpp"

#include <expected>
#include <optional>
#include <string>
#include <variant>

#include "kestro/env/install.hpp"
#include "kestro/env/local_directory.hpp"
#include "kestro/project/local_kpar.hpp"
#include "kestro/project/project_error.hpp"
#include "kestro/utils/error_sum.hpp"
#include "kestro/utils/fs_error.hpp"

namespace kestro::commands {

// Which front end asks, and so how the project is read and its failures are
// worded.
enum class PathInstallStyle {
  // The command line: the path kept as the project's nominal path, both
  // record files read, "missing project info" and "path `P` is neither a
  // directory nor a file".
  CommandLine,
  // Python: no nominal path, only `.project.json` read, "project at P lacks
  // project information" (an archive's path in backticks) and "unable to
  // find project at `P`".
  Python,
};

struct EnvInstallPathVariants {
  // The path could not be looked at; shown as the file-system error itself.
  struct Metadata { FsIoError err; };
  // The path is neither a directory nor a regular file.
  struct NotAProject { std::string path; PathInstallStyle style; };
  // Reading the records, the checksum: the project's own error as it is.
  struct Read { project::LocalPathProjectError err; };
  struct MissingInfo { std::string path; bool archive; PathInstallStyle style; };
  struct VersionMismatch { std::string given; std::string version; };
  // Putting the project into the environment: the install error as it is.
  struct Install { env::EnvInstallError<project::LocalPathProjectError> err; };
  using Sum = std::variant<Metadata, NotAProject, Read, MissingInfo, VersionMismatch, Install>;
};

// Failures of a path install. Metadata, Read and Install show the wrapped
// error's own text and causes, so a front end renders them unchanged.
class EnvInstallPathError : public ErrorSum<EnvInstallPathError, EnvInstallPathVariants> {
 public:
  using ErrorSum::ErrorSum;
  static std::string text_of(const Metadata& v) { return v.err.message(); }
  static const Error* cause_of(const Metadata& v) { return v.err.cause(); }
  static std::string text_of(const NotAProject& v);
  static std::string text_of(const Read& v) { return v.err.message(); }
  static const Error* cause_of(const Read& v) { return v.err.cause(); }
  static std::string text_of(const MissingInfo& v);
  static std::string text_of(const VersionMismatch& v);
  static std::string text_of(const Install& v) { return v.err.message(); }
  static const Error* cause_of(const Install& v) { return v.err.cause(); }
};

// The project at `path` by what the path names (links followed): a source
// directory or a KPAR archive, named by `path` as typed when the style keeps
// it.
std::expected<project::LocalPathProject, EnvInstallPathError> open_path_project(const std::string& path,
                                                                                PathInstallStyle style);

struct EnvInstallPathRequest {
  env::LocalDirectoryEnv& env;
  std::string iri;
  // Compared as text with the project's `version` when given.
  std::optional<std::string> version;
  std::string path;  // as typed, for the failure texts
  const project::LocalPathProject& project;
  bool allow_overwrite = true;
  bool allow_multiple = true;
  PathInstallStyle style = PathInstallStyle::CommandLine;
};

// The project's version read, checked against the requested one, its
// checksum taken and the project installed under the IRI. Returns the
// version installed.
std::expected<std::string, EnvInstallPathError> command_env_install_path(const EnvInstallPathRequest& request);

}  // namespace kestro::commands

// Compiled once, in install_path.cpp.
extern template class kestro::ErrorSum<kestro::commands::EnvInstallPathError, kestro::commands::EnvInstallPathVariants>;

// The errors of installing a project found by its path, compiled once, in install_path.cpp.
extern template class kestro::ErrorSum<kestro::env::EnvInstallError<kestro::project::LocalPathProjectError>, kestro::env::EnvInstallVariants<kestro::project::LocalPathProjectError>>;
