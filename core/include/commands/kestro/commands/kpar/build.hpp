// The build command: the current project packed into one KPAR archive, or,
// outside any project but inside a workspace, every member of the workspace
// into one output directory.
#pragma once

#include "kestro/commands/namespace.hpp"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "kestro/commands/command_error.hpp"
#include "kestro/commands/kpar/kpar_build_error.hpp"
#include "kestro/env/workspace.hpp"
#include "kestro/project/kpar_error.hpp"
#include "kestro/project/local_src.hpp"
#include "kestro/utils/error_sum.hpp"
#include "kestro/utils/fs_error.hpp"

namespace kestro::commands {

// Who holds a project while it is built.
enum class BuildHold {
  // The command line: the command takes each hold itself.
  Command,
  // Python: the caller took the hold already, waiting for it with the
  // interpreter free to run other threads.
  Caller,
};

// The build command as typed: the current project, else the workspace
// around the current directory, and where the archives go.
struct BuildRequest {
  std::optional<project::LocalSrcProject> project;
  std::optional<env::LoadedWorkspace> workspace;
  // The archive (with a project) or the output directory (for a workspace).
  std::optional<std::filesystem::path> path;
  project::KparCompression compression = project::KparCompression::Deflated;
  bool update_index = true;
  bool allow_path_usage = false;
  BuildHold hold = BuildHold::Command;
};

// Why a build command failed: the current project's build, a workspace
// member's build, the output directory, no project to build, or the hold of
// the project or member built. Each is shown as it is, with its causes.
struct BuildCommandVariants {
  struct Project { KParBuildError err; };
  struct Member { KParBuildError err; };
  struct OutputDir { FsIoError err; };
  struct Locate { ProjectLocatorError err; };
  struct Hold { FsIoError err; };
  using Sum = std::variant<Project, Member, OutputDir, Locate, Hold>;
};
class BuildCommandError : public ErrorSum<BuildCommandError, BuildCommandVariants> {
 public:
  using ErrorSum::ErrorSum;
  static ShownAs text_of(const Project& v) { return {v.err}; }
  static ShownAs text_of(const Member& v) { return {v.err}; }
  static ShownAs text_of(const OutputDir& v) { return {v.err}; }
  static ShownAs text_of(const Locate& v) { return {v.err}; }
  static std::string text_of(const Hold& v) { return v.err.message(); }
  static const Error* text_cause_of(const Hold& v) { return &v.err; }
};

// The log target of the workspace warning.

// With a project, its archive: the given path (where a link standing there
// leads, see user_output_file; a failure there is Project with Io
// CreateFile naming the path), or `output/<name>-<version>.kpar`
// under the workspace root, else the project root, whose `output` directory
// is made when missing. Else with a workspace, a warning that workspaces are
// experimental, then every member in file order into the given directory or
// `output` under its root (made when missing), under its default file name
// and with the workspace's metamodel; the first failure ends the loop and
// archives already built stay. Else Locate (MissingProjectCurrentDir).
std::expected<void, BuildCommandError> command_build(const BuildRequest& request);

}  // namespace kestro::commands

// Compiled once, in build.cpp.
extern template class kestro::ErrorSum<kestro::commands::BuildCommandError, kestro::commands::BuildCommandVariants>;
