/*
 * Adds one usage to the `.project.json` of a local project, or folds it into a usage already
 * declared there. The new usage is validated and put in stored form before the records are read,
 * then offered to the existing usages of its own kind. One that none of them takes is appended,
 * after a check that its identifier is not declared already. The single write comes last, so an
 * ignored duplicate or an error found earlier leaves the file as it was. The result is true when
 * the records were written and false when the usage was ignored.
 */
#include "kestro/commands/usage/add_to_project.hpp"

#include <type_traits>

#include <fmt/format.h>

#include "kestro/model/usage_label.hpp"
#include "kestro/model/usage_match.hpp"
#include "kestro/model/validation.hpp"
#include "kestro/project/record_files.hpp"
#include "kestro/utils/log.hpp"
#include "kestro/utils/log_targets.hpp"
#include "kestro/utils/styles.hpp"

namespace kestro::commands {

using model::DirectoryUsageRaw;
using model::InterchangeProjectUsage;
using model::InterchangeProjectUsageRaw;
using model::ResourceUsageRaw;
using model::UnknownUsage;
using project::LocalSrcError;
using project::LocalSrcProject;

namespace {

// The indent of a warning's continuation lines.
constexpr std::string_view kIndent = "         ";

// The error of adding a usage to a project in a local directory.
using LocalAddError = AddError<LocalSrcError>;

// The usage as `.project.json` stores it: a resource's constraint in its
// canonical text (a bare version read as a caret requirement).
InterchangeProjectUsageRaw stored_form(const InterchangeProjectUsageRaw& raw, const InterchangeProjectUsage& valid) {
  // `valid` must be the validated form of this same `raw`: a resource usage is then the first
  // alternative of `valid`, and `std::get<0>` throws on any other. Usages of other kinds are
  // returned as an unchanged copy.
  InterchangeProjectUsageRaw out = raw;
  if (auto* resource = std::get_if<ResourceUsageRaw>(&out)) {
    const auto& checked = std::get<0>(valid);
    resource->version_constraint.reset();
    if (checked.version_constraint) resource->version_constraint = checked.version_constraint->to_string();
  }
  return out;
}

// The constraint table for a resource already declared. True when the
// existing usage changed.
bool merge_constraint(ResourceUsageRaw& existing, const ResourceUsageRaw& added) {
  // Four cases by which side has a constraint. Only a constraint that is new to the existing usage
  // changes it; a usage added without one never loosens the constraint already there.
  const std::string& iri = added.resource;
  const auto& now = existing.version_constraint;
  const auto& wanted = added.version_constraint;
  if (!wanted && !now) {
    log::warn(log::targets::kAddCommand, "ignoring usage `{}`,\n{}since it is already present", iri, kIndent);
    return false;
  }
  if (!wanted) {
    log::warn(log::targets::kAddCommand,
              "ignoring usage `{}`\n{}without a version constraint, since it is already present with\n{}version "
              "constraint `{}`",
              iri, kIndent, kIndent, *now);
    return false;
  }
  if (!now) {
    log::warn(log::targets::kAddCommand,
              "usage `{}` is already present,\n{}but without a version constraint; version constraint\n{}`{}` will "
              "be added to it",
              iri, kIndent, kIndent, *wanted);
    existing.version_constraint = wanted;
    return true;
  }
  // The comparison is of text, so two spellings of the same range count as different and go on to
  // the join below.
  if (*now == *wanted) {
    log::warn(log::targets::kAddCommand,
              "ignoring usage `{}` with version constraint\n{}`{}`, since it is already present with identical "
              "version constraint",
              iri, kIndent, *wanted);
    return false;
  }
  log::warn(log::targets::kAddCommand,
            "usage `{}` is already present, but with version\n{}constraint `{}`; new version constraint\n{}`{}` will "
            "be added to the existing ones; this may\n{}result in failed version resolution or conflicting symbol "
            "errors",
            iri, kIndent, *now, kIndent, *wanted, kIndent);
  // A comma in a version requirement means that both parts must hold: `^1.2` with `<1.5` added
  // becomes `^1.2, <1.5`. Joining narrows the range and never drops what was declared before.
  existing.version_constraint = *now + ", " + *wanted;
  return true;
}

// The merge of step "same kind": whether the usage list changed, or none
// when no existing usage takes the new one.
std::optional<bool> merge_into_existing(std::vector<InterchangeProjectUsageRaw>& usages,
                                        const InterchangeProjectUsageRaw& added) {
  // None and false differ for the caller: none lets it append the usage, false means an existing
  // usage covers it and nothing is to be written.
  return std::visit(
      [&](const auto& a) -> std::optional<bool> {
        using U = std::decay_t<decltype(a)>;
        // An unknown usage has no fields to compare, so it is never merged.
        if constexpr (std::is_same_v<U, UnknownUsage>) {
          return std::nullopt;
        } else {
          for (auto& usage : usages) {
            auto* e = std::get_if<U>(&usage);
            if (e == nullptr) continue;
            if constexpr (std::is_same_v<U, ResourceUsageRaw>) {
              // The first usage with the same IRI decides, even when it ignores the new one; later
              // duplicates are not looked at.
              if (e->resource == a.resource) return merge_constraint(*e, a);
            } else if constexpr (std::is_same_v<U, DirectoryUsageRaw>) {
              // A path usage that matches is always updated, so there is no false here. A mismatch
              // goes on to the next usage of the kind.
              if (upsert_path_usage("path", e->dir, e->publisher, e->name, a.dir, a.publisher, a.name)) return true;
            } else {
              if (upsert_path_usage("file", e->kpar_path, e->publisher, e->name, a.kpar_path, a.publisher, a.name))
                return true;
            }
          }
          return std::nullopt;
        }
      },
      added);
}

}  // namespace

// Takes the new usage over into an existing one when they share either the publisher and name or
// the path, and returns false with nothing touched when they share neither. With `acme/a` at
// `../a` declared, adding `acme/a` at `../b` moves the path, while adding `acme/b` at `../a`
// renames the usage. `label` is only wording for the second warning.
bool upsert_path_usage(std::string_view label, std::string& path, std::string& publisher, std::string& name,
                       const std::string& new_path, const std::string& new_publisher, const std::string& new_name) {
  // Tested first, so a usage equal in all three fields also ends here and is reported as a change,
  // although the path keeps its value.
  if (publisher == new_publisher && name == new_name) {
    log::warn(log::targets::kAddCommand, "usage `{}`/`{}` is already present;\n{}it will be updated to point to `{}`",
              publisher, name, kIndent, new_path);
    path = new_path;
    return true;
  }
  if (path == new_path) {
    log::warn(log::targets::kAddCommand,
              "existing usage `{}`/`{}` already points to {}\n            {}`{}`; existing usage will be overwritten",
              publisher, name, label, kIndent, path);
    // Assigned only after the warning, which names the old publisher and name.
    publisher = new_publisher;
    name = new_name;
    return true;
  }
  return false;
}

std::expected<bool, AddError<LocalSrcError>> add_usage_to_project(const LocalSrcProject& project,
                                                    const InterchangeProjectUsageRaw& usage) {
  auto valid = validate_usage(usage);
  if (!valid) return std::unexpected(LocalAddError(LocalAddError::Validation{std::move(valid.error())}));
  InterchangeProjectUsageRaw added = stored_form(usage, *valid);
  // The status shows the usage as it was given, not its stored form.
  log_status(log::targets::kAddCommand, "Adding", "usage: " + display_declared_usage(usage));

  auto records = read_local_src_project(project);
  if (!records) return std::unexpected(LocalAddError(LocalAddError::Project{std::move(records.error())}));
  auto& info = records->first;
  if (!info) return std::unexpected(LocalAddError(LocalAddError::MissingInfo{"project is missing the interchange project information"}));

  auto merged = merge_into_existing(info->usage, added);
  // Ignored as already present: returns before the write, and the warning has been logged by the
  // merge.
  if (merged && !*merged) return false;
  if (!merged) {
    // The merge compares usages of one kind only, so the same identifier declared under another
    // kind is caught here. A usage without an identifier is appended unchecked.
    if (auto identifier = declared_usage_identifier(added)) {
      for (const auto& existing : info->usage) {
        if (declared_usage_identifier(existing) == identifier)
          return std::unexpected(
              LocalAddError(LocalAddError::DuplicateIdentifier{*identifier, usage_kind_name(existing), usage_kind_name(added)}));
      }
    }
    info->usage.push_back(std::move(added));
  }
  if (auto written = write_project_info(project, *info, true); !written)
    return std::unexpected(LocalAddError(LocalAddError::Project{std::move(written.error())}));
  return true;
}

template <typename E>
std::string AddVariants<E>::text_of(const DuplicateIdentifier& v) {
  return fmt::format("`{}` is already declared as a {} usage;\nremove it before adding it as a {} usage", v.identifier,
                     v.existing, v.new_kind);
}

// The member templates above are defined in this source file, so other sources can link to them
// only through this instantiation.
template struct AddVariants<project::LocalSrcError>;

}  // namespace kestro::commands

// The errors of adding a usage to a local project, compiled here once.
template class kestro::ErrorSum<kestro::commands::AddError<kestro::project::LocalSrcError>, kestro::commands::AddVariants<kestro::project::LocalSrcError>>;
