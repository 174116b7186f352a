#include "kestro/commands/usage/set_constraint.hpp"

#include "usage_edit_steps.hpp"

namespace kestro::commands {

std::expected<UsageConstraintOutcome, UsageEditError> command_set_usage_constraint(
    const SetUsageConstraintRequest& request) {
  auto project = edited_project(request.run);
  if (!project) return std::unexpected(std::move(project.error()));
  auto outcome = set_usage_constraint(project->project, request.identifier, request.constraint);
  if (!outcome) return std::unexpected(UsageEditError::SetConstraint{std::move(outcome.error())});
  return std::move(*outcome);
}

}  // namespace kestro::commands
