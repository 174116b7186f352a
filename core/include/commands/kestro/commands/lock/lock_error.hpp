// The error of one lock run over the project being locked: the input
// project's own error (`E`: its kind's error), its canonical checksum, or
// the lock itself.
#pragma once

#include "kestro/commands/namespace.hpp"

#include <string>
#include <variant>

#include "kestro/project/canonicalization_error.hpp"
#include "kestro/resolve/composite_error.hpp"
#include "kestro/solve/lock_error.hpp"
#include "kestro/utils/error_sum.hpp"

namespace kestro::commands {

template <typename E>
struct LockCommandVariants {
  struct InputProjectError { E err; };
  struct InputProjectCanonicalizationError { project::CanonicalizationError<E> err; };
  struct LockError { solve::LockError err; };
  using Sum = std::variant<InputProjectError, InputProjectCanonicalizationError, LockError>;
  static ShownAs text_of(const InputProjectError& v) { return {v.err}; }
  static ShownAs text_of(const InputProjectCanonicalizationError& v) { return {v.err}; }
  static ShownAs text_of(const LockError& v) { return {v.err}; }
  static std::string debug_of(const InputProjectError& v) { return "InputProjectError(" + v.err.debug() + ")"; }
  static std::string debug_of(const InputProjectCanonicalizationError& v) {
    return "InputProjectCanonicalizationError(" + v.err.debug() + ")";
  }
  static std::string debug_of(const LockError& v) { return "LockError(" + v.err.debug() + ")"; }
};

template <typename E>
class LockCommandError : public ErrorSum<LockCommandError<E>, LockCommandVariants<E>> {
 public:
  using ErrorSum<LockCommandError<E>, LockCommandVariants<E>>::ErrorSum;
};

// The error of locking one input project: reading it, its three lock
// kinds (incomplete, invalid, input/output), or the solve over its usages.
using LockProjectsError = LockCommandError<resolve::SourceProjectError>;

}  // namespace kestro::commands

// The errors of the lock command's error over its input project, compiled once, in lock_setup.cpp.
extern template class kestro::ErrorSum<kestro::commands::LockCommandError<kestro::resolve::SourceProjectError>, kestro::commands::LockCommandVariants<kestro::resolve::SourceProjectError>>;
