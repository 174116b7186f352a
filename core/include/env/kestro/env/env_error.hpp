// Errors of the environment directory (`env.toml`, reading and writing
// installed projects) and of the workspace file `.workspace.json`.
#pragma once

#include "kestro/env/namespace.hpp"

#include <optional>
#include <string>
#include <variant>

#include "kestro/project/project_error.hpp"
#include "kestro/utils/error.hpp"
#include "kestro/utils/error_sum.hpp"
#include "kestro/utils/fs_error.hpp"
#include "kestro/utils/iri.hpp"
#include "kestro/utils/json_error.hpp"
#include "kestro/utils/toml_error.hpp"

namespace kestro::env {

// `env.toml` cannot be used.
struct EnvMetadataVariants {
  struct Toml { toml::Error err; };
  struct UnsupportedVersion { std::string version; };
  struct NonNormalizedProjectPath { std::string path; };
  struct AbsoluteProjectPath { std::string path; };
  using Sum = std::variant<Toml, UnsupportedVersion, NonNormalizedProjectPath, AbsoluteProjectPath>;
};
class EnvMetadataError : public ErrorSum<EnvMetadataError, EnvMetadataVariants> {
 public:
  using ErrorSum::ErrorSum;
  static std::string text_of(const Toml&);
  static std::string text_of(const UnsupportedVersion& v);
  static std::string text_of(const NonNormalizedProjectPath& v);
  static std::string text_of(const AbsoluteProjectPath& v);
  static const Error* cause_of(const Toml& v) { return &v.err; }
};

// Opening an environment directory failed: `env.toml` could not be read
// (or the directory not canonicalised), or its content is not valid.
struct EnvMetadataLoadVariants {
  struct Read { FsIoError err; };
  struct Parse { std::string path; EnvMetadataError err; };
  using Sum = std::variant<Read, Parse>;
};
class EnvMetadataLoadError : public ErrorSum<EnvMetadataLoadError, EnvMetadataLoadVariants> {
 public:
  using ErrorSum::ErrorSum;
  static std::string text_of(const Read&) { return "failed to read environment metadata"; }
  static std::string text_of(const Parse& v);
  static const Error* cause_of(const Read& v) { return &v.err; }
  static const Error* cause_of(const Parse& v) { return &v.err; }
};

// The environment that holds nothing was asked for a project.
struct NullEnvironmentVariants {
  struct Empty {};
  using Sum = std::variant<Empty>;
};
class NullEnvironmentError : public ErrorSum<NullEnvironmentError, NullEnvironmentVariants> {
 public:
  using ErrorSum::ErrorSum;
  static std::string text_of(const Empty&) { return "null environment contains no packages"; }
};

// Reading from the environment directory failed.
struct LocalDirectoryEnvReadVariants {
  struct ProjectNotFound { std::string project; };
  struct Io { FsIoError err; };
  using Sum = std::variant<ProjectNotFound, Io>;
};
class LocalDirectoryEnvReadError : public ErrorSum<LocalDirectoryEnvReadError, LocalDirectoryEnvReadVariants> {
 public:
  using ErrorSum::ErrorSum;
  static std::string text_of(const ProjectNotFound& v);
  static std::string text_of(const Io& v) { return v.err.message(); }
  static const Error* text_cause_of(const Io& v) { return &v.err; }
};

// A transactional move into the environment failed; it was either undone or
// may have left the directory half changed. After a failed undo, `kept` names
// the scratch directory that was left in place because it may hold the only
// copy of a previous tree (empty when nothing was kept).
struct TryMoveVariants {
  struct RecoveredIO { FsIoError err; };
  struct CatastrophicIO { FsIoError err; FsIoError source; fs::path kept{}; };
  using Sum = std::variant<RecoveredIO, CatastrophicIO>;
};
class TryMoveError : public ErrorSum<TryMoveError, TryMoveVariants> {
 public:
  using ErrorSum::ErrorSum;
  static std::string text_of(const RecoveredIO& v);
  static std::string text_of(const CatastrophicIO& v);
  static const Error* cause_of(const CatastrophicIO& v) { return &v.source; }
  static const Error* text_cause_of(const RecoveredIO& v) { return &v.err; }
};

// Adding a project to the environment failed: its records could not be read,
// or it has no information record at `path`.
struct AddProjectVariants {
  struct ProjectRead { project::LocalSrcError err; };
  struct MissingInfo { std::string path; };
  using Sum = std::variant<ProjectRead, MissingInfo>;
};
class AddProjectError : public ErrorSum<AddProjectError, AddProjectVariants> {
 public:
  using ErrorSum::ErrorSum;
  static ShownAs text_of(const ProjectRead& v) { return {v.err}; }
  static std::string text_of(const MissingInfo& v);
};

// Writing into the environment directory failed. Shares the project kinds'
// shapes for records, mismatches and relative paths.
struct LocalDirectoryEnvWriteVariants : project::ProjectErrorShapes {
  struct Path { project::PathCheckError err; };
  struct AlreadyExists { std::string what; };
  struct TryMove { TryMoveError err; };
  struct LocalRead { LocalDirectoryEnvReadError err; };
  struct AddProject { AddProjectError err; };
  struct ProjectNotFound { std::string project; };
  // An entry whose files are not the environment's own to change: `action`
  // ("replace", "remove") was refused for entry `iri` (`version`) because it
  // is `what` ("an editable project", "a workspace project").
  struct Protected { std::string action; std::string iri; std::string version; std::string what; };
  // `action` ("write", "remove") at `path` inside the environment was
  // refused because `link`, a directory on the way to it, is a symbolic
  // link: what it leads to lies outside the environment.
  struct ThroughLink { std::string action; fs::path path; fs::path link; };
  using Sum = std::variant<Deserialize, Serialize, Path, AlreadyExists, Io, TryMove, LocalRead, AddProject,
                           ImpossibleRelativePath, MissingMeta, MissingInfoMeta, PublisherMismatch, NameMismatch,
                           ProjectNotFound, Protected, OutsideProject, ThroughLink>;

  using project::ProjectErrorShapes::cause_of;
  using project::ProjectErrorShapes::text_of;
  static std::string text_of(const Path& v);
  static std::string text_of(const AlreadyExists& v);
  static ShownAs text_of(const TryMove& v) { return {v.err}; }
  static std::string text_of(const LocalRead& v) { return v.err.message(); }
  static ShownAs text_of(const AddProject& v) { return {v.err}; }
  static std::string text_of(const ProjectNotFound& v);
  static std::string text_of(const Protected& v);
  static std::string text_of(const ThroughLink& v);
  static const Error* cause_of(const Path& v) { return &v.err; }
  // A path's failure is the cause here; the other wrapped errors' texts are
  // the variants' own.
  static const Error* text_cause_of(const Deserialize& v) { return &v.err; }
  static const Error* text_cause_of(const Serialize& v) { return &v.err; }
  static const Error* text_cause_of(const Io& v) { return &v.err; }
  static const Error* text_cause_of(const LocalRead& v) { return &v.err; }
};
class LocalDirectoryEnvWriteError : public ErrorSum<LocalDirectoryEnvWriteError, LocalDirectoryEnvWriteVariants> {
 public:
  using ErrorSum::ErrorSum;
};

// The workspace file is no workspace record; `context` says what the
// reader was reading.
struct WorkspaceDeserializationVariants {
  struct Json { std::string context; json::JsonError err; };
  using Sum = std::variant<Json>;
};
class WorkspaceDeserializationError
    : public ErrorSum<WorkspaceDeserializationError, WorkspaceDeserializationVariants> {
 public:
  using ErrorSum::ErrorSum;
  static std::string text_of(const Json& v);
  static const Error* text_cause_of(const Json& v) { return &v.err; }
};

struct WorkspaceValidationVariants {
  struct InvalidIri { std::string iri; iri::IriError err; };
  using Sum = std::variant<InvalidIri>;
};
class WorkspaceValidationError : public ErrorSum<WorkspaceValidationError, WorkspaceValidationVariants> {
 public:
  using ErrorSum::ErrorSum;
  static std::string text_of(const InvalidIri& v);
  static const Error* text_cause_of(const InvalidIri& v) { return &v.err; }
};

// The workspace file cannot be used.
struct WorkspaceVariants {
  struct Io { FsIoError err; };
  struct Deserialize { WorkspaceDeserializationError err; };
  struct Validation { std::string path; WorkspaceValidationError err; };
  using Sum = std::variant<Io, Deserialize, Validation>;
};
class WorkspaceError : public ErrorSum<WorkspaceError, WorkspaceVariants> {
 public:
  using ErrorSum::ErrorSum;
  static std::string text_of(const Io& v) { return v.err.message(); }
  static std::string text_of(const Deserialize& v);
  static std::string text_of(const Validation& v);
  static const Error* cause_of(const Deserialize& v) { return &v.err; }
  static const Error* text_cause_of(const Io& v) { return &v.err; }
  static const Error* text_cause_of(const Validation& v) { return &v.err; }
};

}  // namespace kestro::env

// Compiled once, in env_error.cpp.
extern template class kestro::ErrorSum<kestro::env::EnvMetadataError, kestro::env::EnvMetadataVariants>;
extern template class kestro::ErrorSum<kestro::env::EnvMetadataLoadError, kestro::env::EnvMetadataLoadVariants>;
extern template class kestro::ErrorSum<kestro::env::NullEnvironmentError, kestro::env::NullEnvironmentVariants>;
extern template class kestro::ErrorSum<kestro::env::LocalDirectoryEnvReadError, kestro::env::LocalDirectoryEnvReadVariants>;
extern template class kestro::ErrorSum<kestro::env::TryMoveError, kestro::env::TryMoveVariants>;
extern template class kestro::ErrorSum<kestro::env::AddProjectError, kestro::env::AddProjectVariants>;
extern template class kestro::ErrorSum<kestro::env::LocalDirectoryEnvWriteError, kestro::env::LocalDirectoryEnvWriteVariants>;
extern template class kestro::ErrorSum<kestro::env::WorkspaceValidationError, kestro::env::WorkspaceValidationVariants>;
extern template class kestro::ErrorSum<kestro::env::WorkspaceError, kestro::env::WorkspaceVariants>;
