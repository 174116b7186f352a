// Setting the version constraint of one usage already in a project's
// `.project.json`, as a front end asks for it: the project held, then the
// file's own JSON edited (set_usage_constraint). No lock or sync follows.
#pragma once

#include "kestro/commands/namespace.hpp"

#include <expected>
#include <optional>
#include <string>

#include "kestro/commands/usage/remove_from_project.hpp"
#include "kestro/commands/usage/usage_edit.hpp"

namespace kestro::commands {

struct SetUsageConstraintRequest {
  // An IRI or a `<publisher>/<name>` shorthand.
  std::string identifier;
  // The text stored as given; none removes the constraint.
  std::optional<std::string> constraint;
  UsageEditRun run;
};

// The run's project held (edited_project), then the constraint of the usage
// the identifier names set in `.project.json`, written only when the
// document changed. A missing usage is no error: the outcome says so.
std::expected<UsageConstraintOutcome, UsageEditError> command_set_usage_constraint(
    const SetUsageConstraintRequest& request);

}  // namespace kestro::commands
