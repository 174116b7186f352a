// How a failed command is told apart by the callers that raise typed
// errors (the Python bindings' registered exception classes): one class per
// failure, with the message to show, and for a refused index read (HTTP 401
// or 403) a hint naming the credential that was sent or the one that is
// missing. Hints never show a token or a password, and never mention
// stored logins.
#pragma once

#include "kestro/commands/namespace.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kestro/auth/policy.hpp"
#include "kestro/commands/lock/lock_setup.hpp"
#include "kestro/commands/setup/error_class_kind.hpp"
#include "kestro/resolve/resolution_error.hpp"
#include "kestro/solve/solver_error.hpp"

namespace kestro::commands {

class SyncCommandError;

// What a refusal hint reads of the caller's authentication besides the
// credentials its policy configured: its kind ("none", "basic", "bearer",
// "env") and its URL glob.
struct AuthDescription {
  std::string kind;
  std::optional<std::string> url_glob;
};

// The credentials an authentication policy configured, by URL glob.
using ConfiguredCredentials = auth::UrlGlobMap<auth::ConfiguredCredential>;

struct ClassifiedError {
  ErrorClass kind;
  HintedText message;
};

// A failed resolver read of the index or of what it names: Auth for a
// refused JSON fetch (with the hint), Resolution for a request that was not
// answered or a failure of another resolver, IndexProtocol for the rest.
// `rendered` is the failure with its causes and hints.
ClassifiedError classify_resolver_error(const resolve::CombinedResolverError& error, const HintedText& rendered,
                                        const AuthDescription& described, const ConfiguredCredentials& configured);

// A resolution of one identifier: NotFound when nothing answers it, a
// resolver failure as classify_resolver_error sorts it, Resolution for the
// rest.
ClassifiedError classify_resolution_error(const resolve::ResolutionError& error, const HintedText& rendered,
                                          const AuthDescription& described, const ConfiguredCredentials& configured);

// One conflict of a solver failure as the caller reports it: a usage's
// constraint on a project (`required_by` the project whose usage it is,
// none for the root), the versions found of a project none of which met
// its constraint (`defaulted` when the constraint was the default one), or
// a project not found, with the reason.
struct SolveConflict {
  struct Constraint {
    std::string iri;
    std::string constraint;
    std::optional<std::string> required_by;
  };
  struct NoVersions {
    std::string iri;
    std::string constraint;
    std::vector<std::string> found;
    std::optional<std::string> required_by;
    bool defaulted = false;
  };
  struct NotFound {
    std::string iri;
    std::string reason;
  };
  std::variant<Constraint, NoVersions, NotFound> value;
};

// A solver failure as the caller reports it.
struct SolveFailure {
  std::string report;  // the solver's own text
  std::string kind;    // "no_solution", "retrieval" or "choosing_version"
  std::vector<SolveConflict> conflicts;
};

struct ClassifiedLockError {
  ClassifiedError error;
  // Set for ErrorClass::Solve.
  std::optional<SolveFailure> solve;
};

// A failed lock run: a failed read of what resolution fetched as
// classify_resolver_error sorts it (Resolution when it came from elsewhere),
// a solver failure Solve, anything else (the lock file write included)
// Project. `rendered` is the failure with its causes and hints.
ClassifiedLockError classify_lock_error(const LockRunError& error, const HintedText& rendered,
                                        const AuthDescription& described, const ConfiguredCredentials& configured);

// A failed sync: the lock (missing, unreadable, invalid, or not made) is
// Project; the environment's own creation, read and write failures are Env;
// the rest Sync.
ErrorClass classify_sync_error(const SyncCommandError& error);

}  // namespace kestro::commands
