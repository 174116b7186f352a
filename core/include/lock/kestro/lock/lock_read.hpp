// Reading and checking lock text. Warnings (keys the format does not name,
// versions that are not semantic versions) go to the log at level warn,
// target `kestro_core::lock`.
#pragma once

#include "kestro/lock/namespace.hpp"

#include <expected>
#include <string_view>

#include "kestro/lock/lock.hpp"
#include "kestro/lock/lock_error.hpp"
#include "kestro/utils/toml_error.hpp"

namespace kestro::lock {

// The version check and unknown-key warnings, the typed read, then
// validate_lock; the first failing stage ends it. Never reorders. A TOML
// error quotes the text as `excerpt` says.
std::expected<Lock, LockfileError> parse_lock(std::string_view text, toml::Excerpt excerpt = toml::Excerpt::Quoted);

// The rules between the projects of a lock and the form of every source;
// the first broken rule is returned.
std::expected<void, LockValidationError> validate_lock(const Lock& lock);

// The form of every source alone, as validate_lock checks it: what a lock
// writer checks before it writes, so that its lock reads back.
std::expected<void, LockValidationError> validate_lock_sources(const Lock& lock);

}  // namespace kestro::lock
