/*
 * Runs the include and exclude commands on a project's source files. Both first turn the typed
 * paths into project-relative ones, then hand the whole list to include_files or exclude_files,
 * and wrap a failure from either stage in IncludeCommandError. The first bad path stops the
 * command before that second call.
 */
#include <sys/stat.h>

#include <cerrno>

#include <fmt/format.h>

#include "kestro/commands/project/include.hpp"
#include "kestro/commands/project/project_paths.hpp"

namespace kestro::commands {

std::string IncludeCommandError::text_of(const NotAFile& v) {
  return fmt::format("`{}` does not exist or is not a file", v.path);
}

using project::LocalSrcProject;

namespace {

// The typed paths relative to the project root; with `must_be_files`, each
// must name a regular file first. Python's are taken as passed.
std::expected<std::vector<std::string>, IncludeCommandError> project_relative_paths(const LocalSrcProject& project,
                                                                                 const std::vector<std::string>& typed,
                                                                                 bool must_be_files,
                                                                                 SourcePathStyle style) {
  // Returns ahead of the file check too, so a Python caller never gets NotAFile from here, even
  // when must_be_files is set.
  if (style == SourcePathStyle::Python) return typed;
  std::vector<std::string> relative;
  relative.reserve(typed.size());
  for (const std::string& path : typed) {
    if (must_be_files) {
      // stat follows symbolic links, so a link to a regular file passes. A relative path is looked
      // up from the process's working directory, not from the project root.
      struct ::stat st {};
      if (::stat(path.c_str(), &st) != 0) {
        // These two codes mean that nothing exists at the path; others, such as EACCES, leave that
        // unknown and are reported as I/O errors.
        if (errno != ENOENT && errno != ENOTDIR)
          return std::unexpected(IncludeCommandError::Kind{FsIoError::IsFile{path, IoError::last()}});
        // A zero mode fails S_ISREG, so a missing path ends in the same NotAFile error as a
        // directory.
        st.st_mode = 0;
      }
      if (!S_ISREG(st.st_mode)) return std::unexpected(IncludeCommandError::NotAFile{path});
    }
    auto rel = relativize_source_path(project.project_path, path);
    if (!rel) return std::unexpected(IncludeCommandError::Path{std::move(rel.error())});
    relative.push_back(std::move(*rel));
  }
  return relative;
}

}  // namespace

std::expected<void, IncludeCommandError> command_include(const IncludeRequest& request) {
  auto paths = project_relative_paths(request.project, request.paths, true, request.style);
  if (!paths) return std::unexpected(std::move(paths.error()));
  auto included =
      include_files(request.project, *paths, request.compute_checksum, request.index_symbols, request.language);
  if (!included) return std::unexpected(IncludeCommandError::Include{std::move(included.error())});
  return {};
}

std::expected<std::vector<ExcludedFile>, IncludeCommandError> command_exclude(const ExcludeRequest& request) {
  // Passing false skips the disk check, so a file already deleted from disk can still be named for
  // exclusion.
  auto paths = project_relative_paths(request.project, request.paths, false, request.style);
  if (!paths) return std::unexpected(std::move(paths.error()));
  auto excluded = exclude_files(request.project, *paths);
  if (!excluded) return std::unexpected(IncludeCommandError::Exclude{std::move(excluded.error())});
  return std::move(*excluded);
}

}  // namespace kestro::commands

// The error sums of include.hpp, compiled here once.
template class kestro::ErrorSum<kestro::commands::IncludeCommandError, kestro::commands::IncludeCommandVariants>;
