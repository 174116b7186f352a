// The error of building a KPAR archive.
#pragma once

#include "kestro/commands/namespace.hpp"

#include <string>
#include <variant>

#include "kestro/commands/kpar/kpar_path_usage.hpp"
#include "kestro/commands/project/project_edit_error.hpp"
#include "kestro/env/env_error.hpp"
#include "kestro/model/validation_error.hpp"
#include "kestro/project/project_error.hpp"
#include "kestro/utils/error_sum.hpp"
#include "kestro/utils/fs_error.hpp"

namespace kestro::commands {

// Building a KPAR archive failed. `Validation::name` is "project" or "meta".
struct KParBuildVariants {
  struct ProjectRead { project::LocalSrcError err; };
  struct WorkspaceRead { env::WorkspaceError err; };
  struct Io { FsIoError err; };
  // `name` says which of the two records was refused, while `source` stays a whole error so that
  // it can still be reported as the cause.
  struct Validation { std::string name; model::ProjectValidationError source; };
  struct Extract { IncludeError<project::LocalSrcError> err; };
  struct UnknownFormat { std::string path; };
  struct MissingInfoMeta {};
  struct MissingInfo {};
  struct MissingMeta {};
  struct Zip { project::ZipArchiveError err; };
  // The JSON failure is kept as text, not as an error object, so this alternative has no cause
  // overload and the chain ends with its own text.
  struct Serialize { std::string what; std::string json_error; };
  using PathUsage = KParPathUsage;
  // All three members are strings, so swapping the two metamodels in an initialiser still
  // compiles: the workspace's comes first, then the project's.
  struct WorkspaceMetamodelConflict { std::string workspace_metamodel; std::string project_metamodel; std::string project_path; };
  struct MissingIndexSymbol { std::string path; std::string symbol; };
  using Sum = std::variant<ProjectRead, WorkspaceRead, Io, Validation, Extract, UnknownFormat, MissingInfoMeta,
                           MissingInfo, MissingMeta, Zip, Serialize, PathUsage, WorkspaceMetamodelConflict,
                           MissingIndexSymbol>;
};
// Each alternative of `Sum` has its own `text_of` overload, picked by type; a new alternative
// needs its struct, its place in `Sum` and its overload.
class KParBuildError : public ErrorSum<KParBuildError, KParBuildVariants> {
 public:
  using ErrorSum::ErrorSum;
  // The wrapped error stands for the whole text, so no words are added and no cause overload
  // accompanies it.
  static ShownAs text_of(const ProjectRead& v) { return {v.err}; }
  static ShownAs text_of(const WorkspaceRead& v) { return {v.err}; }
  static std::string text_of(const Io& v) { return v.err.message(); }
  // Points into `v`, so the result must not outlive the error value.
  static const Error* text_cause_of(const Io& v) { return &v.err; }
  static std::string text_of(const Validation& v);
  static ShownAs text_of(const Extract& v) { return {v.err}; }
  static std::string text_of(const UnknownFormat& v);
  static std::string text_of(const MissingInfoMeta&);
  static std::string text_of(const MissingInfo&) { return "missing project info file `.project.json`"; }
  static std::string text_of(const MissingMeta&) { return "missing project metadata file `.meta.json`"; }
  static std::string text_of(const Zip& v) { return v.err.message(); }
  static const Error* text_cause_of(const Zip& v) { return &v.err; }
  static std::string text_of(const Serialize& v);
  static std::string text_of(const PathUsage& v);
  static std::string text_of(const WorkspaceMetamodelConflict& v);
  static std::string text_of(const MissingIndexSymbol& v);
  // Validation has a text of its own, so `source` goes through `cause_of`; Io and Zip use
  // `text_cause_of` because their text is already the wrapped error's message.
  static const Error* cause_of(const Validation& v) { return &v.source; }
};

}  // namespace kestro::commands

// Compiled once, in kpar_build_error.cpp.
extern template class kestro::ErrorSum<kestro::commands::KParBuildError, kestro::commands::KParBuildVariants>;
