// Errors of the project commands: include, exclude and init
// (parameterised by the error type `E` of the project kind they work on),
// and of a path given to include or exclude.
#pragma once

#include "kestro/commands/namespace.hpp"

#include <string>
#include <variant>

#include "kestro/commands/command_error.hpp"
#include "kestro/utils/error_sum.hpp"
#include "kestro/utils/fs_error.hpp"

namespace kestro::commands {

inline constexpr const char* kUnknownFormat =
    "unknown file format of `{}`, only SysML v2 (.sysml) and KerML (.kerml) files are supported";

// The variants of the include, exclude and init errors that do not depend
// on the project kind, with their texts (in include_files.cpp and
// init_project.cpp).
struct IncludeTexts {
  struct Extract { std::string path; std::string extract_error; };
  struct UnknownFormat { std::string path; };
  static std::string text_of(const Extract& v);
  static std::string text_of(const UnknownFormat& v);
};
struct ExcludeTexts {
  struct SourceNotFound { std::string path; };
  struct MissingMeta {};
  static std::string text_of(const SourceNotFound& v);
  static std::string text_of(const MissingMeta&) { return "project is missing metadata file `.meta.json`"; }
};
struct InitTexts {
  struct SemVerParse { std::string version; std::string parse_error; };
  struct SPDXLicenseParse { std::string license; std::string parse_error; };
  static std::string text_of(const SemVerParse& v);
  static std::string text_of(const SPDXLicenseParse& v);
};

template <typename E>
struct IncludeVariants : CommandShapes<E>, IncludeTexts {
  using typename CommandShapes<E>::Project;
  using typename CommandShapes<E>::Io;
  using Sum = std::variant<Project, Io, Extract, UnknownFormat>;
  using CommandShapes<E>::text_of;
  using IncludeTexts::text_of;
};
template <typename E>
class IncludeError : public ErrorSum<IncludeError<E>, IncludeVariants<E>> {
 public:
  using ErrorSum<IncludeError<E>, IncludeVariants<E>>::ErrorSum;
};

template <typename E>
struct ExcludeVariants : CommandShapes<E>, ExcludeTexts {
  using typename CommandShapes<E>::Project;
  using typename CommandShapes<E>::Io;
  using Sum = std::variant<Project, Io, SourceNotFound, MissingMeta>;
  using CommandShapes<E>::text_of;
  using ExcludeTexts::text_of;
};
template <typename E>
class ExcludeError : public ErrorSum<ExcludeError<E>, ExcludeVariants<E>> {
 public:
  using ErrorSum<ExcludeError<E>, ExcludeVariants<E>>::ErrorSum;
};

template <typename E>
struct InitVariants : CommandShapes<E>, InitTexts {
  using typename CommandShapes<E>::Project;
  using Sum = std::variant<SemVerParse, Project, SPDXLicenseParse>;
  using CommandShapes<E>::text_of;
  using InitTexts::text_of;
};
template <typename E>
class InitError : public ErrorSum<InitError<E>, InitVariants<E>> {
 public:
  using ErrorSum<InitError<E>, InitVariants<E>>::ErrorSum;
};

// A path given to `include` or `exclude` cannot be used.
struct IncludePathVariants {
  struct Canonicalize { std::string path; IoError io; };
  struct PathOutsideProject { std::string path; };
  using Sum = std::variant<Canonicalize, PathOutsideProject>;
};
class IncludePathError : public ErrorSum<IncludePathError, IncludePathVariants> {
 public:
  using ErrorSum::ErrorSum;
  static std::string text_of(const Canonicalize& v);
  static std::string text_of(const PathOutsideProject& v);
};

}  // namespace kestro::commands

// Compiled once, in project_paths.cpp.
extern template class kestro::ErrorSum<kestro::commands::IncludePathError, kestro::commands::IncludePathVariants>;

// The errors of creating a local project, compiled once, in init_project.cpp.
extern template class kestro::ErrorSum<kestro::commands::InitError<kestro::project::LocalSrcError>, kestro::commands::InitVariants<kestro::project::LocalSrcError>>;

// The errors of including and excluding files of a local project, compiled once, in include_files.cpp.
extern template class kestro::ErrorSum<kestro::commands::IncludeError<kestro::project::LocalSrcError>, kestro::commands::IncludeVariants<kestro::project::LocalSrcError>>;
extern template class kestro::ErrorSum<kestro::commands::ExcludeError<kestro::project::LocalSrcError>, kestro::commands::ExcludeVariants<kestro::project::LocalSrcError>>;
