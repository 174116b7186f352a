// Locking given input projects over a resolver stack: the solve over the
// usages of one project and the lock it yields. The lock command, `clone`
// and `install` build their locks with it; apart from the lock command's
// entry, as it needs the resolver stack's definition.
#pragma once

#include "kestro/commands/namespace.hpp"

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "kestro/commands/lock/lock_error.hpp"
#include "kestro/lock/lock.hpp"
#include "kestro/project/read_project.hpp"
#include "kestro/resolve/source_project.hpp"
#include "kestro/solve/chains.hpp"

namespace kestro::commands {

// One project to lock and the identifiers it is known by (none, or an
// empty list, are both allowed).
struct LockInput {
  std::optional<std::vector<std::string>> identifiers;
  resolve::SourceProject project;
};

// A new lock holding the input project's entry (when given) and one entry
// per dependency the solve over its usages chose, in the solver's order.
// Labels of the incomplete-project error: "`name` version", or before the
// information is read the first identifier in backticks, else
// "<unknown input project>".
std::expected<lock::Lock, LockProjectsError> lock_input_projects(std::optional<LockInput> input,
                                                                 solve::LockResolver resolver,
                                                                 const solve::InMemoryMap& memory,
                                                                 const project::ProjectContext& roots);

}  // namespace kestro::commands
