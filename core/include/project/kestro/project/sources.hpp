// The files that make up a source project, as named by its metadata.
#pragma once

#include "kestro/project/namespace.hpp"

#include <expected>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "kestro/model/records.hpp"
#include "kestro/model/validation.hpp"
#include "kestro/project/local_src.hpp"
#include "kestro/project/project_error.hpp"
#include "kestro/utils/error_sum.hpp"

namespace kestro::project {

// Why the files could not be listed. Here rather than with the projects'
// errors (project_error.hpp), which every holder of a project includes: only
// this error holds a validation error.
struct ProjectSourcesVariants {
  // Reading the project's records failed; shown as it is.
  struct Project {
    LocalSrcError err;
  };
  // `name` is the record's short name ("meta"); `source` its validation error.
  struct Validation {
    std::string name;
    model::ProjectValidationError source;
  };
  struct Path {
    PathCheckError err;
  };
  using Sum = std::variant<Project, Validation, Path>;
};

// The error of listing a source project's files.
class ProjectSourcesError : public ErrorSum<ProjectSourcesError, ProjectSourcesVariants> {
 public:
  using ErrorSum::ErrorSum;
  static ShownAs text_of(const Project& v) { return {v.err}; }
  static std::string text_of(const Validation& v);
  static std::string text_of(const Path& v) { return v.err.message(); }
  static std::string debug_of(const Project& v) { return "Project(" + v.err.debug() + ")"; }
  static std::string debug_of(const Validation& v);
  static std::string debug_of(const Path& v) { return "Path(" + v.err.debug() + ")"; }
  static const Error* cause_of(const Validation& v) { return &v.source; }
  static const Error* text_cause_of(const Path& v) { return &v.err; }
};

// The platform path of every file the project's metadata names: the keys of
// its `checksum` map, then the files of its `index`, each once (paths equal
// component by component count once), in that first-seen order. No
// `.meta.json` gives an empty list. Reading failures (including name or
// publisher mismatches) give Project, a metadata record that validation
// rejects gives Validation ("meta"), the first path that cannot be resolved
// under the root gives Path.
std::expected<std::vector<std::filesystem::path>, ProjectSourcesError> list_project_sources(
    const LocalSrcProject& project);

}  // namespace kestro::project

// Compiled once, in project_error.cpp.
extern template class kestro::ErrorSum<kestro::project::ProjectSourcesError, kestro::project::ProjectSourcesVariants>;
