// The field subcommands of `info` on the command line: the edit handed to
// `command_info_field`, and the field read printed.
#include <fmt/format.h>

#include "kestro/cli/commands/cli_error.hpp"
#include "kestro/cli/commands/info.hpp"
#include "kestro/commands/command_locks.hpp"
#include "kestro/commands/info/info_field.hpp"
#include "kestro/commands/info/info_path.hpp"
#include "kestro/utils/semver.hpp"
#include "kestro/utils/spdx.hpp"

namespace kestro::cli {

using commands::InfoFieldError;
using commands::InfoFieldReading;
using commands::open_local_project;
using model::InterchangeProjectInfoRaw;
using model::InterchangeProjectMetadataRaw;
using project::LocalKparProject;
using project::LocalSrcProject;

namespace {

void print_field(const std::variant<InfoField, MetaField>& field, const InterchangeProjectInfoRaw* info,
                 const InterchangeProjectMetadataRaw* meta, bool numbered) {
  if (const auto* f = std::get_if<InfoField>(&field)) print_info_field(*f, *info, numbered);
  else print_meta_field(std::get<MetaField>(field), *meta, numbered);
}

// A read prints the field from the record the command found; an edit
// prints nothing.
CommandResult printed(std::expected<InfoFieldReading, InfoFieldError> outcome, const InfoFieldEdit& edit,
                      bool numbered) {
  if (!outcome) return command_error(std::move(outcome.error()));
  if (const auto* get = std::get_if<InfoFieldEdit::Get>(&edit.edit))
    print_field(get->field, outcome->info ? &*outcome->info : nullptr, outcome->meta ? &*outcome->meta : nullptr,
                numbered);
  return {};
}

}  // namespace

std::string FieldValueError::text_of(const SemVer& v) {
  return fmt::format("failed to parse `{}` as a Semantic Version: {}", v.version, v.parse_error);
}

std::string FieldValueError::text_of(const Spdx& v) {
  return fmt::format("failed to parse `{}` as an SPDX license expression:\n{}", v.license, v.parse_error);
}

std::expected<void, FieldValueError> check_field_value(const InfoCommand& command) {
  if (const auto* version = std::get_if<InfoCommand::Version>(&command.command); version && version->set) {
    if (version->no_semver) return {};
    if (auto parsed = semver::Version::parse(*version->set); !parsed)
      return std::unexpected(FieldValueError::SemVer{*version->set, parsed.error().message()});
  }
  if (const auto* license = std::get_if<InfoCommand::License>(&command.command); license && license->set) {
    if (license->no_spdx) return {};
    if (auto parsed = spdx::parse_expression(*license->set); !parsed)
      return std::unexpected(FieldValueError::Spdx{*license->set, parsed.error().message()});
  }
  return {};
}

CommandResult apply_info_field(const LocalSrcProject& project, const InfoFieldEdit& edit, bool numbered) {
  // An edit holds the project; a read never waits.
  std::optional<FileLock> held;
  if (!std::holds_alternative<InfoFieldEdit::Get>(edit.edit)) {
    auto hold = commands::hold_project(project.project_path);
    if (!hold) return command_error(std::move(hold.error()));
    held.emplace(std::move(*hold));
  }
  return printed(command_info_field(project, edit), edit, numbered);
}

CommandResult handle_info_field_local(const std::string& path, const InfoFieldEdit& edit, bool numbered) {
  auto kind = open_local_project(path);
  if (!kind) return command_error(std::move(kind.error()));
  if (const auto* dir = std::get_if<LocalSrcProject>(&*kind)) return apply_info_field(*dir, edit, numbered);
  return printed(command_info_field(std::get<LocalKparProject>(*kind), edit), edit, numbered);
}

CommandResult handle_info_field_remote(const iri::Iri& iri, const InfoFieldEdit& edit, bool numbered,
                                        const InfoResolution& resolution) {
  if (!std::holds_alternative<InfoFieldEdit::Get>(edit.edit))
    return cli_error(CliError::EditOfRemote{info_field_operation_name(edit)});
  auto records = resolve_info(iri, resolution);
  if (!records) return std::unexpected(std::move(records.error()));
  print_field(std::get<InfoFieldEdit::Get>(edit.edit).field, &records->first, &records->second, numbered);
  return {};
}

}  // namespace kestro::cli
