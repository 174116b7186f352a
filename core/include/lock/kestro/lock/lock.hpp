// The lock document `kestro-lock.toml`: every project that a project's usages
// resolved to, with the sources each can be fetched from again, and its exact
// text form.
#pragma once

#include "kestro/lock/namespace.hpp"

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "kestro/lock/lock_project.hpp"
#include "kestro/lock/lock_write_error.hpp"
#include "kestro/project/lock_source.hpp"
#include "kestro/utils/root_names.hpp"

namespace kestro::lock {

// The only lock version written and read.
inline constexpr std::string_view kLockVersion = "0.5";

// The lock file's name in a project or workspace root.
using kestro::kLockFileName;

struct Lock {
  std::string lock_version;
  std::vector<Project> project;

  // An empty lock of the current version.
  static Lock create() { return Lock{std::string(kLockVersion), {}}; }
  bool operator==(const Lock&) const = default;
};

// The whole lock text: the header comment, `lock_version`, then one
// `[[project]]` table per project in list order. Never reorders anything.
std::expected<std::string, LockWriteError> serialize_lock(const Lock& lock);

// The key lines of one project table, each ending with a line feed, as they
// follow `[[project]]` in the lock text.
std::expected<std::string, LockWriteError> lock_project_to_toml(const Project& project);

// One source as an inline table: `{ editable = "." }`.
std::expected<std::string, LockWriteError> lock_source_to_toml(const project::Source& source);

}  // namespace kestro::lock
