// Why a lock run failed, apart from the set-up that builds the resolvers:
// every command that locks (add, remove, sync, install, clone) holds this
// error by value in its own, and needs its shape, not the lock machinery.
#pragma once

#include "kestro/commands/namespace.hpp"

#include <string>
#include <variant>

#include "kestro/commands/lock/config_override_error.hpp"
#include "kestro/commands/lock/lock_error.hpp"
#include "kestro/index/index_location_error.hpp"
#include "kestro/lock/lock_error.hpp"
#include "kestro/lock/lock_write_error.hpp"
#include "kestro/resolve/composite_error.hpp"
#include "kestro/utils/error_sum.hpp"
#include "kestro/utils/fs_error.hpp"
#include "kestro/utils/iri.hpp"

namespace kestro::commands {

// Why a lock run failed: an index location, a configured identifier or
// source, the project being locked (reading it, or the lock built over its
// usages), or the lock file (a source its reader would refuse, its text, or
// writing it). Each shows the held error's text and causes.
struct LockSetupVariants {
  struct IndexLocation { index::IndexLocationError err; };
  struct Identifier { iri::IriError err; };
  struct Source { ConfigOverrideError err; };
  struct Project { LockCommandError<resolve::SourceProjectError> err; };
  struct UnreadableSource { lock::LockValidationError err; };
  // A local source inside the environment directory: a copy `sync` made,
  // which exists in this checkout alone. The project and the path.
  struct InsideEnvironment { std::string project; std::string path; };
  struct Serialize { lock::LockWriteError err; };
  struct WriteLockFile { FsIoError err; };
  using Sum = std::variant<IndexLocation, Identifier, Source, Project, UnreadableSource, InsideEnvironment, Serialize,
                           WriteLockFile>;
};
class LockRunError : public ErrorSum<LockRunError, LockSetupVariants> {
 public:
  using ErrorSum::ErrorSum;
  template <typename V>
  static ShownAs text_of(const V& v) { return {v.err}; }
  static HintedText text_of(const InsideEnvironment& v);
  template <typename V>
  static const Error* cause_of(const InsideEnvironment&) { return nullptr; }
};

}  // namespace kestro::commands

// Compiled once, in lock_setup.cpp.
extern template class kestro::ErrorSum<kestro::commands::LockRunError, kestro::commands::LockSetupVariants>;
