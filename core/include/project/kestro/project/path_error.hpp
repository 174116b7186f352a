// The errors of project-relative paths: a path that cannot be resolved
// under a project root, and one that cannot be expressed relative to a root.
// Apart from the path functions (paths.hpp) so that the errors wrapping them
// need neither those nor their containers.
#pragma once

#include "kestro/project/namespace.hpp"

#include <string>
#include <variant>

#include "kestro/utils/error_sum.hpp"

namespace kestro::project {

struct PathCheckVariants {
  // `reason` is one of the fixed texts of the check; only kEscapesRoot is
  // produced.
  struct UnsafePath {
    std::string path;
    std::string reason;
  };
  struct AbsolutePath {
    std::string path;
  };
  using Sum = std::variant<UnsafePath, AbsolutePath>;
};

// A project-relative path that cannot be resolved under a project root.
class PathCheckError : public ErrorSum<PathCheckError, PathCheckVariants> {
 public:
  using ErrorSum::ErrorSum;
  static constexpr const char* kEscapesRoot = "path attempts to escape original path";
  static std::string text_of(const UnsafePath& v);
  static std::string text_of(const AbsolutePath& v);
  static std::string debug_of(const UnsafePath& v);
  static std::string debug_of(const AbsolutePath& v);
};

struct RelativizeVariants {
  struct NoCommonPrefix {
    std::string path;
    std::string root;
  };
  using Sum = std::variant<NoCommonPrefix>;
};

// A path that cannot be expressed relative to a root.
class RelativizeError : public ErrorSum<RelativizeError, RelativizeVariants> {
 public:
  using ErrorSum::ErrorSum;
  static std::string text_of(const NoCommonPrefix& v);
  static std::string debug_of(const NoCommonPrefix& v);
};

}  // namespace kestro::project

// Compiled once, in path_error.cpp.
extern template class kestro::ErrorSum<kestro::project::PathCheckError, kestro::project::PathCheckVariants>;
extern template class kestro::ErrorSum<kestro::project::RelativizeError, kestro::project::RelativizeVariants>;
