// One locked project of the lock document, apart from the document and its
// writer (lock.hpp): the errors that show a project as its lock table hold
// one by value and need only this and the source kinds.
#pragma once

#include "kestro/lock/namespace.hpp"

#include <optional>
#include <string>
#include <vector>

#include "kestro/project/lock_source.hpp"

namespace kestro::lock {

// One locked project. Fields in the order the writer writes them.
struct Project {
  std::optional<std::string> publisher;
  std::string name;
  std::string version;
  std::vector<std::string> exports;
  std::vector<std::string> identifiers;  // the first one is the project's key
  std::vector<std::string> usages;
  std::vector<project::Source> sources;
  bool operator==(const Project&) const = default;
};

}  // namespace kestro::lock
