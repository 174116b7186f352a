// Errors of the usage edits: setting a usage's version constraint, and
// adding and removing a usage (parameterised by the error type `E` of the
// project kind they edit).
#pragma once

#include "kestro/commands/namespace.hpp"

#include <cstddef>
#include <string>
#include <variant>

#include "kestro/commands/command_error.hpp"
#include "kestro/model/validation_error.hpp"
#include "kestro/project/project_error.hpp"
#include "kestro/utils/error_sum.hpp"
#include "kestro/utils/semver.hpp"

namespace kestro::commands {

// Setting the version constraint of one usage in `.project.json`. `kind` is
// a usage kind name ("directory", ...).
struct UsageConstraintVariants {
  struct InvalidConstraint { std::string constraint; semver::SemverError err; };
  struct MalformedUsage { model::ProjectValidationError err; };
  struct NotAnObject {};
  struct UsageNotAnArray {};
  struct Ambiguous { std::string resource; std::size_t count; };
  struct UsageCannotHoldConstraint { std::string identifier; std::string kind; };
  using Sum = std::variant<InvalidConstraint, MalformedUsage, NotAnObject, UsageNotAnArray, Ambiguous,
                           UsageCannotHoldConstraint>;
};
class UsageConstraintError : public ErrorSum<UsageConstraintError, UsageConstraintVariants> {
 public:
  using ErrorSum::ErrorSum;
  static std::string text_of(const InvalidConstraint& v);
  static ShownAs text_of(const MalformedUsage& v) { return {v.err}; }
  static std::string text_of(const NotAnObject&) { return "`.project.json` is not a JSON object"; }
  static std::string text_of(const UsageNotAnArray&) {
    return "`usage` is present in `.project.json` but is not an array";
  }
  static std::string text_of(const Ambiguous& v);
  static std::string text_of(const UsageCannotHoldConstraint& v);
  static const Error* cause_of(const InvalidConstraint& v) { return &v.err; }
};

struct SetUsageConstraintVariants {
  struct Edit { UsageConstraintError err; };
  struct Project { project::LocalSrcError err; };
  using Sum = std::variant<Edit, Project>;
};
class SetUsageConstraintError : public ErrorSum<SetUsageConstraintError, SetUsageConstraintVariants> {
 public:
  using ErrorSum::ErrorSum;
  static ShownAs text_of(const Edit& v) { return {v.err}; }
  static ShownAs text_of(const Project& v) { return {v.err}; }
};

// `existing` and `new_kind` are usage kind names.
template <typename E>
struct AddVariants : CommandShapes<E> {
  using typename CommandShapes<E>::Project;
  using typename CommandShapes<E>::Validation;
  struct MissingInfo { std::string what; };
  struct DuplicateIdentifier { std::string identifier; std::string existing; std::string new_kind; };
  using Sum = std::variant<Project, Validation, MissingInfo, DuplicateIdentifier>;
  using CommandShapes<E>::text_of;
  static std::string text_of(const MissingInfo& v) { return "missing project information: " + v.what; }
  // Defined in add_to_project.cpp, for the project kinds a usage is added to.
  static std::string text_of(const DuplicateIdentifier& v);
};
template <typename E>
class AddError : public ErrorSum<AddError<E>, AddVariants<E>> {
 public:
  using ErrorSum<AddError<E>, AddVariants<E>>::ErrorSum;
};

template <typename E>
struct RemoveVariants : CommandShapes<E> {
  using typename CommandShapes<E>::Project;
  using typename CommandShapes<E>::Validation;
  struct UsageNotFound { std::string identifier; };
  struct ExpUsageNotFound { std::string publisher; std::string name; };
  struct UsageIsTyped { std::string identifier; std::string kind; };
  struct MissingInfo {};
  using Sum = std::variant<Project, Validation, UsageNotFound, ExpUsageNotFound, UsageIsTyped, MissingInfo>;
  using CommandShapes<E>::text_of;
  // Defined in remove_from_project.cpp, for the project kinds a usage is
  // removed from.
  static std::string text_of(const UsageNotFound& v);
  static std::string text_of(const ExpUsageNotFound& v);
  static std::string text_of(const UsageIsTyped& v);
  static std::string text_of(const MissingInfo&) { return "project is missing project information"; }
};
template <typename E>
class RemoveError : public ErrorSum<RemoveError<E>, RemoveVariants<E>> {
 public:
  using ErrorSum<RemoveError<E>, RemoveVariants<E>>::ErrorSum;
};

}  // namespace kestro::commands

// Compiled once, in remove_from_project.cpp.
extern template class kestro::ErrorSum<kestro::commands::SetUsageConstraintError, kestro::commands::SetUsageConstraintVariants>;
extern template class kestro::ErrorSum<kestro::commands::UsageConstraintError, kestro::commands::UsageConstraintVariants>;

// The errors of adding a usage to a local project, compiled once, in add_to_project.cpp.
extern template class kestro::ErrorSum<kestro::commands::AddError<kestro::project::LocalSrcError>, kestro::commands::AddVariants<kestro::project::LocalSrcError>>;

// The errors of removing a usage from a local project, compiled once, in remove_from_project.cpp.
extern template class kestro::ErrorSum<kestro::commands::RemoveError<kestro::project::LocalSrcError>, kestro::commands::RemoveVariants<kestro::project::LocalSrcError>>;
