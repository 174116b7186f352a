// The classes a failed command is sorted into, one per registered Python
// exception class, in the order of `_register_errors`' keywords; apart
// from the sorting, so that the bindings' registry names them without the
// sorting's inputs.
#pragma once

#include "kestro/commands/namespace.hpp"

namespace kestro::commands {

enum class ErrorClass { Project, Env, Resolution, NotFound, Auth, IndexProtocol, Solve, Sync };

}  // namespace kestro::commands
