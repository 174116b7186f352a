/*
 * Removes usages from the `.project.json` of a local project, and sets or clears the version
 * constraint of a usage that stays. Removal works on the typed records: a predicate splits the
 * usage list in two, the kept part is written back and the removed part returned. The constraint
 * edit works on the JSON document instead: it finds the one matching usage object, changes it in
 * place and writes the document out again. Both write only after a real change. A removal that
 * matches nothing is an error, while a constraint edit that matches nothing succeeds with an
 * outcome that says so.
 */
#include "kestro/commands/usage/remove_from_project.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "kestro/model/purl.hpp"
#include "kestro/model/usage_label.hpp"
#include "kestro/project/record_files.hpp"
#include "kestro/utils/fs.hpp"
#include "kestro/utils/json_reader.hpp"
#include "kestro/utils/json_writer.hpp"
#include "kestro/utils/log_targets.hpp"
#include "kestro/utils/semver.hpp"
#include "kestro/utils/styles.hpp"

namespace kestro::commands {

using model::DirectoryUsageRaw;
using model::InterchangeProjectUsageRaw;
using model::KparPathUsageRaw;
using model::ProjectValidationError;
using model::ResourceUsageRaw;
using model::UsageMatch;
using model::UsageMatchCursor;
using model::expand_purl_shorthand;
using model::remove_version_constraint;
using project::LocalSrcError;
using project::LocalSrcProject;
using project::project_info_path;

namespace {

using RError = RemoveError<LocalSrcError>;

// The outcome for the matched usage object, edited in place.
UsageConstraintOutcome edit_constraint(json::Object& usage, std::string matched,
                                       const std::optional<std::string>& constraint) {
  // Starts as matched but unchanged; the second member is what tells it from the `not_found`
  // outcome of the caller.
  UsageConstraintOutcome outcome{std::move(matched), true, false, std::nullopt, std::nullopt};
  const json::Value* current = usage.find("versionConstraint");
  // A constraint that is not a string counts as no old constraint: clearing leaves it in place,
  // setting overwrites it.
  if (current && current->as_string()) outcome.old_constraint = *current->as_string();
  // No constraint given means clear the present one. Clearing a usage that has none leaves
  // `changed` false.
  if (!constraint) {
    if (outcome.old_constraint) {
      remove_version_constraint(usage);
      outcome.changed = true;
    }
    return outcome;
  }
  // Recorded before the comparison, so that an outcome without a change still reports the
  // constraint asked for.
  outcome.new_constraint = constraint;
  // Compared as text: `^1.2` over `^1.2` is no change, but `1.2` over `^1.2` is.
  if (outcome.old_constraint == constraint) return outcome;
  usage.insert_or_assign("versionConstraint", json::Value(*constraint));
  outcome.changed = true;
  return outcome;
}

}  // namespace

namespace {

// The usage list split in two, each part in its original order.
struct TakenUsages {
  std::vector<InterchangeProjectUsageRaw> removed;
  std::vector<InterchangeProjectUsageRaw> kept;
};

// Reads `.project.json` and takes out every usage `matches` picks, keeping
// the order of both parts; the rest is written back only when something
// was taken.
template <typename Match>
std::expected<TakenUsages, RError> take_usages(const LocalSrcProject& project, Match&& matches) {
  auto records = read_local_src_project(project);
  if (!records) return std::unexpected(RError(RError::Project{std::move(records.error())}));
  auto& info = records->first;
  if (!info) return std::unexpected(RError(RError::MissingInfo{}));
  TakenUsages taken;
  // `matches` sees the usage before it is moved into the chosen part. Afterwards `info->usage`
  // holds only moved-from elements and must be assigned again before it is written.
  for (auto& usage : info->usage) (matches(usage) ? taken.removed : taken.kept).push_back(std::move(usage));
  if (!taken.removed.empty()) {
    // Copied rather than moved, so that the returned value still holds both parts.
    info->usage = taken.kept;
    if (auto written = write_project_info(project, *info, true); !written)
      return std::unexpected(RError(RError::Project{std::move(written.error())}));
  }
  return taken;
}

}  // namespace

std::expected<std::vector<InterchangeProjectUsageRaw>, RemoveError<LocalSrcError>> remove_usages_from_project(
    const LocalSrcProject& project, std::string_view identifier) {
  log_status(log::targets::kRemoveCommand, "Removing", fmt::format("`{}` from usages", identifier));
  // Takes out every resource usage whose text equals the identifier, so duplicates go together.
  // The identifier is compared as given, without the purl expansion that the constraint edit
  // applies.
  auto taken = take_usages(project, [&](const InterchangeProjectUsageRaw& usage) {
    const auto* resource = std::get_if<ResourceUsageRaw>(&usage);
    return resource && resource->resource == identifier;
  });
  if (!taken) return std::unexpected(std::move(taken.error()));
  if (!taken->removed.empty()) return std::move(taken->removed);
  // Nothing was taken, so `kept` is the whole list. It is searched for a usage of another kind
  // with this identifier, to give a more helpful error than not found.
  for (const auto& usage : taken->kept) {
    if (std::holds_alternative<ResourceUsageRaw>(usage)) continue;
    if (declared_usage_identifier(usage) == identifier)
      return std::unexpected(RError(RError::UsageIsTyped{std::string(identifier), usage_kind_name(usage)}));
  }
  return std::unexpected(RError(RError::UsageNotFound{std::string(identifier)}));
}

std::expected<std::vector<InterchangeProjectUsageRaw>, RemoveError<LocalSrcError>> remove_path_usages(
    const LocalSrcProject& project, const std::string& publisher, const std::string& name) {
  log_status(log::targets::kRemoveCommand, "Removing", fmt::format("`{}/{}` from usages", publisher, name));
  // Directory and archive usages are both matched, on publisher and name alone; the path plays no
  // part. A resource usage is never taken here.
  auto taken = take_usages(project, [&](const InterchangeProjectUsageRaw& usage) {
    if (const auto* dir = std::get_if<DirectoryUsageRaw>(&usage)) return dir->publisher == publisher && dir->name == name;
    if (const auto* kpar = std::get_if<KparPathUsageRaw>(&usage))
      return kpar->publisher == publisher && kpar->name == name;
    return false;
  });
  if (!taken) return std::unexpected(std::move(taken.error()));
  if (taken->removed.empty()) return std::unexpected(RError(RError::ExpUsageNotFound{publisher, name}));
  return std::move(taken->removed);
}

std::vector<UsageMatch> match_usages(const json::Array& usages, std::string_view identifier) {
  std::vector<UsageMatch> matches;
  // The cursor is shared by the calls, which lets each go on after the previous match. The
  // `position` of a match is an index into `usages`.
  UsageMatchCursor cursor{usages};
  while (auto match = match_usage_identifier(cursor, identifier)) matches.push_back(std::move(*match));
  return matches;
}

std::expected<UsageConstraintOutcome, UsageConstraintError> set_usage_constraint_in_document(
    json::Value& document, std::string_view identifier, const std::optional<std::string>& constraint) {
  // The identifier and the constraint are checked before the document is looked at, and the
  // document is changed only by the last step, so an error leaves it untouched.
  auto expanded = expand_purl_shorthand(identifier);
  if (!expanded) {
    return std::unexpected(UsageConstraintError::MalformedUsage{ProjectValidationError(
        ProjectValidationError::MalformedUsageKestroPurl{std::string(identifier), std::move(expanded.error())})});
  }
  // An identifier that is not a shorthand has no expansion and is matched as given.
  std::string matched = expanded->value_or(std::string(identifier));
  if (constraint) {
    // Parsed only to refuse invalid text; what gets stored is the text as given, not a canonical
    // form.
    if (auto req = semver::VersionReq::parse(*constraint); !req)
      return std::unexpected(UsageConstraintError::InvalidConstraint{*constraint, std::move(req.error())});
  }
  auto* root = std::get_if<json::Object>(&document.v);
  if (root == nullptr) return std::unexpected(UsageConstraintError::NotAnObject{});
  UsageConstraintOutcome not_found{matched, false, false, std::nullopt, std::nullopt};
  auto usage = std::find_if(root->members().begin(), root->members().end(),
                            [](const auto& member) { return member.first == "usage"; });
  // A document without a usage list simply does not declare the usage; a `usage` member that is
  // not an array is an error.
  if (usage == root->members().end()) return not_found;
  auto* usages = std::get_if<json::Array>(&usage->second.v);
  if (usages == nullptr) return std::unexpected(UsageConstraintError::UsageNotAnArray{});

  auto matches = match_usages(*usages, matched);
  if (matches.empty()) return not_found;
  // A match without a `kind` is a plain usage, which can hold a constraint. Matches that all have
  // a kind are refused as such, before they are counted.
  bool any_plain = std::any_of(matches.begin(), matches.end(), [](const UsageMatch& m) { return !m.kind; });
  if (!any_plain) return std::unexpected(UsageConstraintError::UsageCannotHoldConstraint{matched, *matches.front().kind});
  // The count includes matches of every kind: one plain and one directory usage with the same
  // identifier give 2 and are refused. Past this check there is exactly one match, and it is
  // plain.
  if (matches.size() > 1) return std::unexpected(UsageConstraintError::Ambiguous{matched, matches.size()});
  auto& object = std::get<json::Object>((*usages)[matches.front().position].v);
  return edit_constraint(object, std::move(matched), constraint);
}

std::expected<UsageConstraintOutcome, SetUsageConstraintError> set_usage_constraint(
    const LocalSrcProject& project, std::string_view identifier, const std::optional<std::string>& constraint) {
  using Error = SetUsageConstraintError;
  auto fail = [](LocalSrcError err) { return std::unexpected(Error(Error::Project{std::move(err)})); };
  const std::filesystem::path path = project_info_path(project.project_path);
  auto text = read_utf8_file(path, kMaxDocumentFileSize);
  if (!text) return fail(LocalSrcError::Io{std::move(text.error())});
  json::Reader reader(*text);
  // Reading a value stops at its end, so `end` is asked as well: text left after the document is
  // reported as the same parse error.
  auto parsed = reader.read_value();
  if (parsed) {
    if (auto end = reader.end(); !end) parsed = std::unexpected(std::move(end.error()));
  }
  if (!parsed) return fail(LocalSrcError::Deserialize{display_path(path), std::move(parsed.error())});

  json::Value document = json::normalized(*parsed);
  // Copied after normalizing, so that differences made by normalizing alone do not count as an
  // edit.
  const json::Value before = document;
  auto outcome = set_usage_constraint_in_document(document, identifier, constraint);
  if (!outcome) return std::unexpected(Error(Error::Edit{std::move(outcome.error())}));
  // Covers both a usage not found and a constraint already as asked: the file keeps its exact
  // bytes.
  if (json::same_json(before, document)) return std::move(*outcome);

  // The whole document is written anew in the pretty style, so a changed file does not keep its
  // former layout.
  json::Writer writer(json::Writer::Style::Pretty);
  writer.value(document);
  std::string bytes = writer.take();
  bytes += '\n';
  if (auto written = write_record_bytes(project, ".project.json", bytes); !written)
    return fail(LocalSrcError::Io{std::move(written.error())});
  return std::move(*outcome);
}

std::string UsageConstraintError::text_of(const InvalidConstraint& v) {
  return fmt::format("`{}` is not a valid version requirement", v.constraint);
}

// The count is that of all matches, whatever their kind.
std::string UsageConstraintError::text_of(const Ambiguous& v) {
  return fmt::format("`{}` is declared {} times in `.project.json`; refusing to guess", v.resource, v.count);
}

std::string UsageConstraintError::text_of(const UsageCannotHoldConstraint& v) {
  return fmt::format(
      "`{}` is declared as a {} usage, which carries no\nversion constraint: it always resolves to the single "
      "version found there",
      v.identifier, v.kind);
}

template <typename E>
std::string RemoveVariants<E>::text_of(const UsageNotFound& v) {
  return fmt::format("could not find usage for `{}`", v.identifier);
}

template <typename E>
std::string RemoveVariants<E>::text_of(const ExpUsageNotFound& v) {
  return fmt::format("could not find usage for `{}/{}`", v.publisher, v.name);
}

// Names the other command because removal by identifier takes resource usages only.
template <typename E>
std::string RemoveVariants<E>::text_of(const UsageIsTyped& v) {
  return fmt::format(
      "`{}` is declared as a {} usage, not as a resource usage;\nremove it with `kestro experimental remove "
      "<publisher> <name>`",
      v.identifier, v.kind);
}

// Makes the member templates above available to other sources, which cannot see their definitions.
template struct RemoveVariants<project::LocalSrcError>;

}  // namespace kestro::commands

// The error sums of usage_error.hpp, compiled here once.
template class kestro::ErrorSum<kestro::commands::SetUsageConstraintError, kestro::commands::SetUsageConstraintVariants>;
template class kestro::ErrorSum<kestro::commands::UsageConstraintError, kestro::commands::UsageConstraintVariants>;

// The errors of removing a usage from a local project, compiled here once.
template class kestro::ErrorSum<kestro::commands::RemoveError<kestro::project::LocalSrcError>, kestro::commands::RemoveVariants<kestro::project::LocalSrcError>>;
