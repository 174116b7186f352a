// The init command as typed: the directory, the warnings about what
// encloses it, and the name, around `init_project`.
#pragma once

#include "kestro/commands/namespace.hpp"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kestro/commands/command_error.hpp"
#include "kestro/commands/project/project_edit_error.hpp"
#include "kestro/commands/project/init_project.hpp"
#include "kestro/env/env_error.hpp"
#include "kestro/utils/error_sum.hpp"

namespace kestro::commands {

// The log target of the warnings about an enclosing project or workspace.

// The project and workspace roots found around the current directory at
// start-up.
struct EnclosingRoots {
  std::optional<std::filesystem::path> project;
  std::optional<std::filesystem::path> workspace;
};

// Which front end asks, and so what is done around the project's creation.
enum class InitStyle {
  // The command line: the directory created, the warnings about what
  // encloses it, the name defaulted to the directory's.
  CommandLine,
  // Python: the directory used as passed, neither created nor looked
  // around; the name, publisher and version are the caller's.
  Python,
};

// The init command as typed: the directory (the current one when none is
// given, else created with its parents), the name (else the directory's).
struct InitRequest {
  std::optional<std::string> path;
  std::optional<std::string> name;
  std::string publisher;
  std::optional<std::string> version;
  bool no_semver = false;
  std::optional<std::string> license;
  bool no_spdx = false;
  EnclosingRoots around_cwd;
  InitStyle style = InitStyle::CommandLine;
};

// Why an init command failed. Each is shown as it is, with its causes.
struct InitCommandVariants {
  struct Io { FsIoError err; };
  struct Workspace { env::WorkspaceError err; };
  struct Locate { ProjectLocatorError err; };
  struct Init { InitError<project::LocalSrcError> err; };
  using Sum = std::variant<Io, Workspace, Locate, Init>;
};
class InitCommandError : public ErrorSum<InitCommandError, InitCommandVariants> {
 public:
  using ErrorSum::ErrorSum;
  static ShownAs text_of(const Io& v) { return {v.err}; }
  static ShownAs text_of(const Workspace& v) { return {v.err}; }
  static ShownAs text_of(const Locate& v) { return {v.err}; }
  static ShownAs text_of(const Init& v) { return {v.err}; }
};

// Warns when `target` lies inside a project or a workspace. A relative
// target that stays below the current directory takes the roots found
// around it (no file is looked at); any other target is searched from
// itself upwards, and that search's failures are returned.
std::expected<void, InitCommandError> warn_enclosing_project(const std::string& target, const EnclosingRoots& around_cwd);

// Makes the directory a command creates (init's, clone's) and its missing
// parents. A path below the current directory is made from it held open,
// one directory at a time, no link followed: a link the checkout planted on
// the way is refused, not made a directory elsewhere. Any other path is the
// user's own to name up to its last component; a link standing there is
// refused all the same. A failure is the first step's error. With `made`:
// the directories this call made, the outermost first.
std::expected<void, FsIoError> make_target_directories(const std::string& target,
                                                       std::vector<std::filesystem::path>* made = nullptr);

// Creates the directory when given, warns about an enclosing project, then
// `init_project` with version "0.0.1" unless another is given; in Python's style
// `init_project` alone. A name taken from
// a directory that has none (the root) is InvalidDirectory.
std::expected<project::LocalSrcProject, InitCommandError> command_init(const InitRequest& request);

}  // namespace kestro::commands

// Compiled once, in init.cpp.
extern template class kestro::ErrorSum<kestro::commands::InitCommandError, kestro::commands::InitCommandVariants>;
