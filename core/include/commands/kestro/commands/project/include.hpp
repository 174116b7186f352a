// The include and exclude commands as typed: the paths checked and made
// project-relative around `include_files` and `exclude_files`.
#pragma once

#include "kestro/commands/namespace.hpp"

#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "kestro/commands/project/project_edit_error.hpp"
#include "kestro/commands/project/include_files.hpp"
#include "kestro/utils/error_sum.hpp"
#include "kestro/utils/fs_error.hpp"

namespace kestro::commands {

// Which front end asks, and so how the paths are taken.
enum class SourcePathStyle {
  // The command line: paths relative to the current directory, made
  // project-relative (an included path must name a regular file first).
  CommandLine,
  // Python: paths relative to the project root, used as passed (not
  // checked, not normalised).
  Python,
};

// The include and exclude commands as typed: the project and the paths.
// The language is the forced one when given, else each file's extension.
struct IncludeRequest {
  project::LocalSrcProject project;
  std::vector<std::string> paths;
  bool compute_checksum = false;
  bool index_symbols = true;
  SourcePathStyle style = SourcePathStyle::CommandLine;
  std::optional<symbols::Language> language = std::nullopt;
};
struct ExcludeRequest {
  project::LocalSrcProject project;
  std::vector<std::string> paths;
  SourcePathStyle style = SourcePathStyle::CommandLine;
};

// Why an include or exclude command failed: a path given that is not a
// regular file, or whose kind the system would not tell, or that cannot be
// made project-relative; or the edit. The last three are shown as they are,
// with their causes.
struct IncludeCommandVariants {
  struct NotAFile { std::string path; };
  struct Kind { FsIoError err; };
  struct Path { IncludePathError err; };
  struct Include { IncludeError<project::LocalSrcError> err; };
  struct Exclude { ExcludeError<project::LocalSrcError> err; };
  using Sum = std::variant<NotAFile, Kind, Path, Include, Exclude>;
};
class IncludeCommandError : public ErrorSum<IncludeCommandError, IncludeCommandVariants> {
 public:
  using ErrorSum::ErrorSum;
  static std::string text_of(const NotAFile& v);
  static ShownAs text_of(const Kind& v) { return {v.err}; }
  static ShownAs text_of(const Path& v) { return {v.err}; }
  static ShownAs text_of(const Include& v) { return {v.err}; }
  static ShownAs text_of(const Exclude& v) { return {v.err}; }
};

// Every path checked to be a regular file (NotAFile, or Kind when the
// system does not tell) and made project-relative before `include_files`
// records them, symbols indexed by their file's extension.
std::expected<void, IncludeCommandError> command_include(const IncludeRequest& request);

// Every path made project-relative before `exclude_files` takes them out.
std::expected<std::vector<ExcludedFile>, IncludeCommandError> command_exclude(const ExcludeRequest& request);

}  // namespace kestro::commands

// Compiled once, in include.cpp.
extern template class kestro::ErrorSum<kestro::commands::IncludeCommandError, kestro::commands::IncludeCommandVariants>;
