/*
 * Checks that a lock is consistent in itself and stops at the first fault. validate_lock makes
 * several passes over all projects, because a usage may name a project that stands later in the
 * list: the set of keys has to be complete before usages are looked up in it. Sources come last,
 * through validate_lock_sources, which can also be called alone. A version that is not a semantic
 * version is only logged.
 */
#include <string>
#include <unordered_set>

#include "kestro/lock/lock_read.hpp"
#include "kestro/utils/log.hpp"
#include "kestro/utils/log_targets.hpp"
#include "kestro/utils/semver.hpp"
#include "kestro/utils/sha256.hpp"
#include "source_kinds.hpp"

namespace kestro::lock {

using model::RelativePathKind;
using model::validate_relative_path;

namespace {

using Unexpected = std::unexpected<LockValidationError>;

// The reason given by the path check travels inside the error, next to the name of the project.
std::expected<void, LockValidationError> check_path(std::string_view path, RelativePathKind kind,
                                                    const Project& p) {
  if (auto r = validate_relative_path(path, kind); !r)
    return Unexpected(LockValidationError::InvalidSourcePath{p.name, std::move(r.error())});
  return {};
}

// Only tests whether the URL parses; the parsed form is thrown away and the lock keeps its text.
std::expected<void, LockValidationError> check_iri(std::string_view url, const Project& p) {
  if (auto r = iri::Iri::parse(url); !r)
    return Unexpected(LockValidationError::InvalidSourceUrl{p.name, std::move(r.error())});
  return {};
}

// `kind` has no influence on the check, it only labels the digest in the error.
std::expected<void, LockValidationError> check_digest(std::string_view kind, const std::string& digest,
                                                      const Project& p) {
  if (!is_lower_hex_digest(digest))
    return Unexpected(LockValidationError::InvalidDigestFormat{std::string(kind), digest, p.name});
  return {};
}

// The location check, then (when it passed) the digest check.
template <typename F>
std::expected<void, LockValidationError> both(std::expected<void, LockValidationError> location, F&& digest) {
  // The digest check comes as a callable so that it does not run after a failed location. A source
  // with a bad path and a bad digest therefore reports the path.
  if (!location) return location;
  return digest();
}

std::expected<void, LockValidationError> check_source(const Source& source, const Project& p) {
  constexpr std::string_view kKpar = "kpar", kCanonical = "project canonical";
  return std::visit(
      [&](const auto& s) -> std::expected<void, LockValidationError> {
        using S = std::decay_t<decltype(s)>;
        // Source trees must be valid as a relative directory and local archives as a relative
        // file, while remote locations must parse as an IRI.
        if constexpr (std::is_same_v<S, EditableSource>) {
          return check_path(s.editable, RelativePathKind::RelativeDirectory, p);
        } else if constexpr (std::is_same_v<S, LocalSrcSource>) {
          return both(check_path(s.src_path, RelativePathKind::RelativeDirectory, p), [&] { return check_digest(kCanonical, s.checksum, p); });
        } else if constexpr (std::is_same_v<S, LocalKparSource>) {
          return both(check_path(s.kpar_path, RelativePathKind::RelativeFile, p), [&] { return check_digest(kKpar, s.kpar_digest, p); });
        } else if constexpr (std::is_same_v<S, RemoteKparSource>) {
          return both(check_iri(s.remote_kpar, p), [&] { return check_digest(kKpar, s.kpar_digest, p); });
        } else if constexpr (std::is_same_v<S, IndexKparSource>) {
          return both(check_iri(s.index_kpar, p), [&] { return check_digest(kKpar, s.kpar_digest, p); });
        } else if constexpr (std::is_same_v<S, RemoteSrcSource>) {
          return both(check_iri(s.remote_src, p), [&] { return check_digest(kCanonical, s.checksum, p); });
        } else {
          // The last branch takes what remains, the git source, for which there is no digest to
          // check. A new source kind without a `remote_git` member fails to compile here until it
          // gets its own branch.
          return check_iri(s.remote_git, p);
        }
      },
      source);
}

}  // namespace

std::expected<void, LockValidationError> validate_lock(const Lock& lock) {
  // parse_lock has tested this already, but a Lock built in memory passes through here without
  // that test.
  if (lock.lock_version != kLockVersion) return Unexpected(LockValidationError::UnsupportedVersion{lock.lock_version});

  // Pass 1: project keys and exported symbols.
  std::unordered_set<std::string_view> keys, symbols;
  // One project without identifiers is accepted. The second one is an error, and the error names
  // that second project.
  bool seen_without_id = false;
  for (const Project& p : lock.project) {
    if (p.identifiers.empty()) {
      if (seen_without_id) return Unexpected(LockValidationError::ProjectWithoutId{p.name});
      seen_without_id = true;
    } else if (!keys.insert(p.identifiers.front()).second) {
      // Only the first identifier is a key, so a usage that names a project by its second
      // identifier counts as unsatisfied in pass 3.
      return Unexpected(LockValidationError::ProjectIdCollision{p.identifiers.front()});
    }
    // The symbols of all projects share one set, so a symbol listed twice within a single project
    // is a collision as well.
    for (const std::string& s : p.exports)
      if (!symbols.insert(s).second) return Unexpected(LockValidationError::NameCollision{s});
  }

  // Pass 2: version warnings; the usable identifiers are the keys above.
  for (const Project& p : lock.project)
    if (auto v = semver::Version::parse(p.version); !v)
      log::warn(log::targets::kLock, "invalid semantic version `{}` for project `{}`\n{:>8} {}", p.version, p.name, "",
                v.error().message());

  // Pass 3: usages.
  for (const Project& p : lock.project)
    for (const std::string& u : p.usages)
      if (!keys.contains(u)) return Unexpected(LockValidationError::UnsatisfiedUsage{u, p.name});

  // Pass 4: sources.
  return validate_lock_sources(lock);
}

// Relies on nothing from the earlier passes. The error returned is that of the first bad source,
// in the order of projects and then of their sources.
std::expected<void, LockValidationError> validate_lock_sources(const Lock& lock) {
  for (const Project& p : lock.project)
    for (const Source& s : p.sources)
      if (auto r = check_source(s, p); !r) return r;
  return {};
}

}  // namespace kestro::lock
