// Why installing the project at a local path failed, apart from the
// install: `env install` holds this error in its own, and needs its shape,
// not the environment's install machinery.
#pragma once

#include "kestro/commands/namespace.hpp"

#include <string>
#include <variant>

#include "kestro/env/install_error.hpp"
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
  static ShownAs text_of(const Metadata& v) { return {v.err}; }
  static std::string text_of(const NotAProject& v);
  static ShownAs text_of(const Read& v) { return {v.err}; }
  static std::string text_of(const MissingInfo& v);
  static std::string text_of(const VersionMismatch& v);
  static ShownAs text_of(const Install& v) { return {v.err}; }
};

}  // namespace kestro::commands

// Compiled once, in install_path.cpp.
extern template class kestro::ErrorSum<kestro::commands::EnvInstallPathError, kestro::commands::EnvInstallPathVariants>;

// The errors of installing a project found by its path, compiled once, in install_path.cpp.
extern template class kestro::ErrorSum<kestro::env::EnvInstallError<kestro::project::LocalPathProjectError>, kestro::env::EnvInstallVariants<kestro::project::LocalPathProjectError>>;
