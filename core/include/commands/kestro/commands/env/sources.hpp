// The sources commands: the source files of a project and, by the
// dependency mode, of the installed projects its usages reach.
#pragma once

#include "kestro/commands/namespace.hpp"

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kestro/commands/env/installed_project.hpp"
#include "kestro/env/local_directory.hpp"
#include "kestro/model/validation_error.hpp"
#include "kestro/project/local_src.hpp"
#include "kestro/project/sources.hpp"
#include "kestro/solve/solve_for_sources.hpp"
#include "kestro/utils/error_sum.hpp"
#include "kestro/utils/semver.hpp"

namespace kestro::commands {

// Which front end asks, and so in which order the project is looked at and
// where its dependencies are solved.
enum class SourcesStyle {
  // The command line: the project's information is read and validated
  // before any file is listed; without an environment the dependencies are
  // solved against the standard libraries held in memory alone. The chosen
  // installed project is logged under the sources command's target.
  CommandLine,
  // Python: the project's own files first; its information is read only
  // when dependency sources are asked for, then the environment at
  // `env_dir` is opened (none named: "unable to identify local
  // environment"), then the information validated. The chosen installed
  // project is logged under the bindings' target.
  Python,
};

// `sources`: the current project, solved against `env` or, without one,
// against the standard libraries held in memory alone. The Python style
// opens the environment at `env_dir` instead.
struct SourcesRequest {
  project::LocalSrcProject project;
  std::optional<env::LocalDirectoryEnv> env;
  bool only_deps = false;
  solve::DependencySources deps = solve::DependencySources::Std;
  SourcesStyle style = SourcesStyle::CommandLine;
  std::optional<std::filesystem::path> env_dir = std::nullopt;
};

// `env sources`: the installed project chosen for `iri` (and `version`),
// solved against `env`.
struct EnvSourcesRequest {
  env::LocalDirectoryEnv env;
  std::string iri;
  std::optional<semver::VersionReq> version;
  bool only_deps = false;
  solve::DependencySources deps = solve::DependencySources::Std;
  SourcesStyle style = SourcesStyle::CommandLine;
};

// Takes one project's files, listed whole before any is handed on; false
// stops the command.
using SourcesSink = std::function<bool(const std::vector<std::filesystem::path>&)>;

// Why a sources command failed. Each is shown as it is, with its causes;
// MissingInfo is "project is missing project information", NoEnvironment
// "unable to identify local environment".
struct SourcesCommandVariants {
  struct Read { project::LocalSrcError err; };
  struct MissingInfo {};
  struct Validation { model::ProjectValidationError err; };
  struct List { project::ProjectSourcesError err; };
  // `of_project`: the usages are the current project's, which a sync of
  // that project installs; `lock_behind`: the project's lock file leaves
  // out one of them, so only a new lock brings it in.
  struct Solve { solve::SolverError err; bool of_project; bool lock_behind = false; };
  struct Choice { InstalledChoiceError err; };
  struct NoEnvironment {};
  struct OpenEnv { env::EnvMetadataLoadError err; };
  using Sum = std::variant<Read, MissingInfo, Validation, List, Solve, Choice, NoEnvironment, OpenEnv>;
};
class SourcesCommandError : public ErrorSum<SourcesCommandError, SourcesCommandVariants> {
 public:
  using ErrorSum::ErrorSum;
  static ShownAs text_of(const Read& v) { return {v.err}; }
  static std::string text_of(const MissingInfo&) { return "project is missing project information"; }
  static ShownAs text_of(const Validation& v) { return {v.err}; }
  static ShownAs text_of(const List& v) { return {v.err}; }
  static HintedText text_of(const Solve& v);
  static ShownAs text_of(const Choice& v) { return {v.err}; }
  static std::string text_of(const NoEnvironment&) { return "unable to identify local environment"; }
  static ShownAs text_of(const OpenEnv& v) { return {v.err}; }
  static const Error* head_cause_of(const Solve& v) { return &v.err; }
};

// The project's usages are validated first; then its files (unless
// `only_deps`) go to `sink`, then, project by project, those of the
// dependencies the mode selects. True when every list was taken, false when
// `sink` stopped the command.
std::expected<bool, SourcesCommandError> command_sources(const SourcesRequest& request, const SourcesSink& sink);

// The project is chosen first; its files (unless `only_deps`) go to `sink`
// before its usages are validated and its dependencies solved.
std::expected<bool, SourcesCommandError> command_env_sources(const EnvSourcesRequest& request, const SourcesSink& sink);

// The dependency mode an embedding names: "NONE", "DEPS", "DEPS_STD" or
// "STD".
struct DependencyMode {
  solve::DependencySources sources = solve::DependencySources::None;
};
std::optional<DependencyMode> dependency_mode_named(std::string_view text);

}  // namespace kestro::commands

// Compiled once, in sources.cpp.
extern template class kestro::ErrorSum<kestro::commands::SourcesCommandError, kestro::commands::SourcesCommandVariants>;
