/*
 * Answers an info request by finding the project it means, then describing that project or reading
 * or editing one field of it. command_info takes the first location it finds, in the order
 * `auto_location`, `path`, `iri`, then the project of the run. An IRI is resolved and can only be
 * read; a path is opened as a source directory or a KPAR archive, and an edit of a source
 * directory runs while the project is held. Field results from these roads end in field_values, so
 * they come back in one form, and a failure is wrapped in the InfoCommandError alternative of the
 * step that failed.
 */
#include "kestro/commands/info/info_command.hpp"

#include <fmt/format.h>

#include "kestro/commands/command_locks.hpp"
#include "kestro/commands/info/info_iri.hpp"
#include "kestro/commands/info/info_path.hpp"
#include "kestro/commands/lock/lock_setup.hpp"
#include "kestro/commands/run.hpp"
#include "kestro/model/usage_label.hpp"
#include "kestro/project/local_kpar.hpp"
#include "kestro/project/local_src.hpp"
#include "kestro/project/stdlib.hpp"
#include "kestro/utils/semver.hpp"
#include "kestro/utils/spdx.hpp"

namespace kestro::commands {

using model::InterchangeProjectInfoRaw;
using model::InterchangeProjectMetadataRaw;
using model::InterchangeProjectUsageRaw;
using model::ResourceUsageRaw;
using project::LocalKparProject;
using project::LocalSrcProject;

namespace {

using Outcome = std::expected<InfoOutcome, InfoCommandError>;
using Values = std::optional<std::vector<std::string>>;

// An absent value stays nullopt, which is distinct from a list holding an empty string.
Values one(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  return std::vector<std::string>{*value};
}

Values flag(std::optional<bool> value) {
  if (!value) return std::nullopt;
  return std::vector<std::string>{*value ? "true" : "false"};
}

// Maintainer and Topic are lists already and are passed on as they are, so a project without them
// answers an empty list, while an absent single value answers nullopt. Usage leaves the switch and
// is built below, likewise as a list that may be empty.
Values info_field_values(InfoField field, const InterchangeProjectInfoRaw& info) {
  switch (field) {
    case InfoField::Name: return one(info.name);
    case InfoField::Publisher: return one(info.publisher);
    case InfoField::Description: return one(info.description);
    case InfoField::Version: return one(info.version);
    case InfoField::License: return one(info.license);
    case InfoField::Maintainer: return info.maintainer;
    case InfoField::Website: return one(info.website);
    case InfoField::Topic: return info.topic;
    case InfoField::Usage: break;
  }
  std::vector<std::string> usages;
  usages.reserve(info.usage.size());
  for (const auto& usage : info.usage) usages.push_back(model::display_declared_usage(usage));
  return usages;
}

// An empty index answers an empty list. The checksum table is optional as a whole: without it the
// answer is nullopt, with an empty one it is an empty list.
Values meta_field_values(MetaField field, const InterchangeProjectMetadataRaw& meta) {
  switch (field) {
    case MetaField::Created: return one(meta.created);
    case MetaField::Metamodel: return one(meta.metamodel);
    case MetaField::IncludesDerived: return flag(meta.includes_derived);
    case MetaField::IncludesImplied: return flag(meta.includes_implied);
    case MetaField::Index: {
      std::vector<std::string> entries;
      for (const auto& [symbol, file] : meta.index) entries.push_back(fmt::format("`{}` in `{}`", symbol, file));
      return entries;
    }
    case MetaField::Checksum: break;
  }
  if (!meta.checksum) return std::nullopt;
  std::vector<std::string> entries;
  // With algorithm `SHA256`, path `a.txt` and value `12ab` the entry reads `SHA256(a.txt) = 12ab`.
  for (const auto& [path, checksum] : *meta.checksum)
    entries.push_back(fmt::format("{}({}) = {}", checksum.algorithm, path, checksum.value));
  return entries;
}

// The values of the field a read asks for, from the record holding it; an
// edit answers none.
InfoFieldValues field_values(const InfoFieldEdit& edit, const InterchangeProjectInfoRaw* info,
                             const InterchangeProjectMetadataRaw* meta) {
  const auto* get = std::get_if<InfoFieldEdit::Get>(&edit.edit);
  if (get == nullptr) return {};
  // The pointers are followed unchecked, so the caller must pass the record that the field belongs
  // to. get_field fills just that one, and an IRI lookup passes both.
  if (const auto* field = std::get_if<InfoField>(&get->field)) return {info_field_values(*field, *info)};
  return {meta_field_values(std::get<MetaField>(get->field), *meta)};
}

Outcome field_outcome(std::expected<InfoFieldReading, InfoFieldError> reading, const InfoFieldEdit& edit) {
  if (!reading) return std::unexpected(InfoCommandError::Field{std::move(reading.error())});
  // A successful edit yields a reading with neither record, so both pointers are null here;
  // field_values returns for an edit before it follows them.
  return field_values(edit, reading->info ? &*reading->info : nullptr, reading->meta ? &*reading->meta : nullptr);
}

// Only a usage held as ResourceUsageRaw can be ignored, looked up by its resource; other kinds of
// usage are listed.
bool is_ignored(const InterchangeProjectUsageRaw& usage, const IgnoredIdentifiers& ignored) {
  if (ignored.empty()) return false;
  const auto* resource = std::get_if<ResourceUsageRaw>(&usage);
  return resource != nullptr && ignored.contains(resource->resource);
}

// Splits the usages for display: of three usages with one ignored, two are listed and the ignored
// count goes up by one. The record kept in the description still has all three.
InfoDescription describe(InterchangeProjectInfoRaw info, bool include_std) {
  const IgnoredIdentifiers ignored = ignored_identifiers(include_std);
  InfoDescription description;
  for (const auto& usage : info.usage) {
    if (is_ignored(usage, ignored)) ++description.ignored_usages;
    else description.usages.push_back(model::display_declared_usage(usage));
  }
  // Moved only after the loop, which still reads `info.usage`.
  description.info = std::move(info);
  return description;
}

// The value checks of a `set` on the current project.
std::expected<void, InfoCommandError> check_field_value(const InfoRequest& request) {
  // A request without a field, and an edit other than a set, has nothing to check and passes.
  const auto* set = request.field ? std::get_if<InfoFieldEdit::Set>(&request.field->edit) : nullptr;
  if (set == nullptr) return {};
  // Only the text of a version or a license is parsed, each under its own flag; with the flag off
  // the text goes on unparsed. The parsed result is dropped, since the field keeps the text as
  // given.
  if (const auto* version = std::get_if<FieldValue::Version>(&set->value.value); version && request.check_version) {
    if (auto parsed = semver::Version::parse(version->value); !parsed)
      return std::unexpected(InfoCommandError::SemVer{version->value, parsed.error().message()});
  }
  if (const auto* license = std::get_if<FieldValue::License>(&set->value.value); license && request.check_license) {
    if (auto parsed = spdx::parse_expression(license->value); !parsed)
      return std::unexpected(InfoCommandError::Spdx{license->value, parsed.error().message()});
  }
  return {};
}

Outcome edit_source(const LocalSrcProject& project, const InfoFieldEdit& edit) {
  // An edit holds the project; a read never waits.
  std::optional<FileLock> held;
  if (!std::holds_alternative<InfoFieldEdit::Get>(edit.edit)) {
    auto hold = hold_project(project.project_path);
    if (!hold) return std::unexpected(InfoCommandError::Hold{std::move(hold.error())});
    // Moved into `held`, which outlives this block, so that the hold spans the read, the change
    // and the rewrite made by command_info_field. A lock local to the block would end before them.
    held.emplace(std::move(*hold));
  }
  return field_outcome(command_info_field(project, edit), edit);
}

// A description needs only the info record, whatever the kind of project. A field needs the
// project opened here first, because directories and archives are handled by different overloads.
Outcome at_path(const std::string& path, const InfoRequest& request, bool include_std) {
  if (!request.field) {
    auto info = command_info_path(path);
    if (!info) return std::unexpected(InfoCommandError::Path{std::move(info.error())});
    return describe(std::move(*info), include_std);
  }
  auto kind = open_local_project(path);
  if (!kind) return std::unexpected(InfoCommandError::Path{std::move(kind.error())});
  if (const auto* dir = std::get_if<LocalSrcProject>(&*kind)) return edit_source(*dir, *request.field);
  // No hold is taken for an archive, as this overload refuses edits. std::get throws for any other
  // kind, so a new kind of local project needs its own branch above.
  return field_outcome(command_info_field(std::get<LocalKparProject>(*kind), *request.field), *request.field);
}

}  // namespace

// With the standard library included the set is empty, and is_ignored then lets each usage
// through.
IgnoredIdentifiers ignored_identifiers(bool include_std) {
  IgnoredIdentifiers ignored;
  if (include_std) return ignored;
  for (const auto& [identifier, projects] : project::standard_library_projects()) ignored.insert(identifier);
  return ignored;
}

std::string InfoCommandError::text_of(const SemVer& v) {
  return fmt::format("failed to parse `{}` as a Semantic Version: {}", v.version, v.parse_error);
}

std::string InfoCommandError::text_of(const Spdx& v) {
  return fmt::format("failed to parse `{}` as an SPDX license expression:\n{}", v.license, v.parse_error);
}

std::string InfoCommandError::text_of(const OutsideProject&) {
  return "run outside of an active project, did you mean to use `--path` or `--iri`?";
}

std::string InfoCommandError::text_of(const EditOfRemote& v) {
  return fmt::format("`{}` cannot be used with remote projects", v.operation);
}

std::expected<InfoOutcome, InfoCommandError> command_info(const Run& run, const InfoRequest& request) {
  const Place& place = run.place;
  const bool include_std = run.resolution.include_std;
  // Locations and overrides are worked out before a road is chosen, so a failure in either ends
  // the command even when the request names a local path.
  auto locations = resolution_index_locations(run.resolution, run.config);
  if (!locations) return std::unexpected(InfoCommandError::Locations{std::move(locations.error())});
  const fs::path base = place.project ? place.project->project_path : place.dir;
  auto overrides = override_projects(run.config, base, run.client, run.policy);
  if (!overrides) return std::unexpected(InfoCommandError::Overrides{std::move(overrides.error())});

  // Moves `locations` and `overrides` out of the enclosing function, so it may run only once per
  // command; the calls below return its result straight away.
  auto iri_road = [&](const iri::Iri& iri) -> Outcome {
    // Refused before the lookup, so an attempted edit resolves nothing.
    if (request.field && !std::holds_alternative<InfoFieldEdit::Get>(request.field->edit))
      return std::unexpected(InfoCommandError::EditOfRemote{info_field_operation_name(*request.field)});
    auto records = command_info_iri(
        InfoIriRequest{iri, std::move(*locations), std::move(*overrides), place.environment, run.client, run.policy});
    if (!records) return std::unexpected(InfoCommandError::Resolution{std::move(records.error())});
    if (!request.field) return describe(std::move(records->first), include_std);
    return field_values(*request.field, &records->first, &records->second);
  };

  if (request.auto_location) {
    // Text that parses as an IRI wins over a path: `urn:a:b` is looked up, while `./lib` has no
    // scheme and is opened as a path.
    if (auto iri = iri::Iri::parse(*request.auto_location)) return iri_road(*iri);
    return at_path(*request.auto_location, request, include_std);
  }
  if (request.path) return at_path(*request.path, request, include_std);
  if (request.iri) return iri_road(*request.iri);
  if (!place.project) return std::unexpected(InfoCommandError::OutsideProject{});
  if (!request.field) return at_path(place.project->project_path.string(), request, include_std);
  // Checked before edit_source, so a rejected value neither takes the hold nor touches the record
  // file.
  if (auto checked = check_field_value(request); !checked) return std::unexpected(std::move(checked.error()));
  return edit_source(*place.project, *request.field);
}

}  // namespace kestro::commands

// The error sums of info_command.hpp, compiled here once.
template class kestro::ErrorSum<kestro::commands::InfoCommandError, kestro::commands::InfoCommandVariants>;
