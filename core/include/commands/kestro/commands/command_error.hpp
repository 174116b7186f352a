// The error shapes every command family shares: the texts of a variant
// that wraps another family's error, the variants of the project-editing
// commands (parameterised by the error type `E` of the project kind they
// work on; `Project` wraps it transparently), and the error of locating the
// project a command works on, with the info error of a local project found
// at a path that it holds.
#pragma once

#include "kestro/commands/namespace.hpp"

#include <string>
#include <variant>

#include "kestro/model/validation_error.hpp"
#include "kestro/project/project_error.hpp"
#include "kestro/utils/error_sum.hpp"
#include "kestro/utils/fs_error.hpp"

namespace kestro::commands {

// A family's variants that wrap another family's error as `err` (held as a
// value, or shared where its type is not known) show as that error would
// alone: its text, cause and hints. A family takes them with
// `using WrappedTexts::text_of` beside the overloads of its own variants.
struct WrappedTexts {
  template <typename V>
    requires requires(const V& v) { v.err.message(); }
  static ShownAs text_of(const V& v) { return {v.err}; }
  template <typename V>
    requires requires(const V& v) { v.err->message(); }
  static ShownAs text_of(const V& v) { return {*v.err}; }
};

// Variants shared by the editing commands, with their texts.
template <typename E>
struct CommandShapes {
  struct Project { E err; };
  struct Io { FsIoError err; };
  struct Validation { model::ProjectValidationError err; };
  static ShownAs text_of(const Project& v) { return {v.err}; }
  static std::string text_of(const Io& v) { return v.err.message(); }
  static const Error* text_cause_of(const Io& v) { return &v.err; }
  static ShownAs text_of(const Validation& v) { return {v.err}; }
};

template <typename E>
struct InfoVariants {
  struct MissingProject {};
  struct MissingInfo {};
  struct MissingMeta {};
  struct InvalidProject { E err; };
  using Sum = std::variant<MissingProject, MissingInfo, MissingMeta, InvalidProject>;
  static std::string text_of(const MissingProject&) { return "project is missing"; }
  static std::string text_of(const MissingInfo&) { return "project has .meta.json but not .project.json"; }
  static std::string text_of(const MissingMeta&) { return "project has .project.json but not .meta.json"; }
  static ShownAs text_of(const InvalidProject& v) { return {v.err}; }
};
template <typename E>
class InfoError : public ErrorSum<InfoError<E>, InfoVariants<E>> {
 public:
  using ErrorSum<InfoError<E>, InfoVariants<E>>::ErrorSum;
};

// The command line cannot locate the project a command works on.
// `InvalidProject::source` is the info error of reading the local project
// found at a path (a directory or an archive).
struct ProjectLocatorVariants {
  struct InvalidDirectory { std::string dir; };
  struct NoResolve { std::string iri; };
  struct InvalidProject { std::string iri; InfoError<project::LocalPathProjectError> source; };
  struct InvalidIri { std::string iri; std::string parse_error; };
  struct MissingProject { std::string what; };
  struct MissingProjectVersion { std::string iri; std::string version; };
  struct OnlyPrereleaseVersions { std::string iri; std::string versions; };
  struct MissingProjectCurrentDir {};
  struct MissingPublisherForUsage { std::string project; };
  using Sum = std::variant<InvalidDirectory, NoResolve, InvalidProject, InvalidIri, MissingProject,
                           MissingProjectVersion, OnlyPrereleaseVersions, MissingProjectCurrentDir,
                           MissingPublisherForUsage>;
};
class ProjectLocatorError : public ErrorSum<ProjectLocatorError, ProjectLocatorVariants> {
 public:
  using ErrorSum::ErrorSum;
  static std::string text_of(const InvalidDirectory& v);
  static std::string text_of(const NoResolve& v);
  static std::string text_of(const InvalidProject& v);
  static std::string text_of(const InvalidIri& v);
  static std::string text_of(const MissingProject& v);
  static std::string text_of(const MissingProjectVersion& v);
  static std::string text_of(const OnlyPrereleaseVersions& v);
  static std::string text_of(const MissingProjectCurrentDir&);
  static std::string text_of(const MissingPublisherForUsage& v);
  static const Error* cause_of(const InvalidProject& v) { return &v.source; }
};

}  // namespace kestro::commands

// Compiled once, in command_error.cpp.
extern template class kestro::ErrorSum<kestro::commands::ProjectLocatorError, kestro::commands::ProjectLocatorVariants>;

// The errors of reading a local path project's information, compiled once, in command_error.cpp.
extern template class kestro::ErrorSum<kestro::commands::InfoError<kestro::project::LocalPathProjectError>, kestro::commands::InfoVariants<kestro::project::LocalPathProjectError>>;
