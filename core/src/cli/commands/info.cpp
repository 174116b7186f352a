// The `info` command of the command line: the road from its options to a
// description or a field subcommand, and the description itself.
#include "kestro/cli/commands/info.hpp"

#include <unistd.h>

#include <fmt/format.h>

#include "kestro/cli/commands/cli_error.hpp"
#include "kestro/commands/lock/lock_setup.hpp"
#include "kestro/cli/output/terminal.hpp"
#include "kestro/commands/info/info_iri.hpp"
#include "kestro/commands/info/info_path.hpp"
#include "kestro/model/usage_label.hpp"
#include "kestro/project/stdlib.hpp"
#include "kestro/utils/styles.hpp"

namespace kestro::cli {

using commands::InfoIriRequest;
using commands::InfoResult;
using commands::Place;
using commands::Run;
using commands::command_info_path;
using commands::override_projects;
using model::InterchangeProjectInfoRaw;
using model::InterchangeProjectUsageRaw;
using model::ResourceUsageRaw;
using project::standard_library_projects;

namespace {

constexpr std::string_view kAllIgnored =
    "All usages are ignored. Standard library usages are not\nshown by default, unless `--include-std` is passed\n";
constexpr std::string_view kSomeIgnored =
    "Some usages are ignored. Standard library usages are not\nshown by default, unless `--include-std` is passed\n";

std::string label(std::string_view text) {
  const Style& style = global_styles().status();
  return style.render() + std::string(text) + style.render_reset();
}

void labelled(std::string& out, std::string_view name, std::string_view value) {
  out += label(name);
  out += ' ';
  out += value;
  out += '\n';
}

bool is_ignored(const InterchangeProjectUsageRaw& usage, const IgnoredIdentifiers& ignored) {
  if (ignored.empty()) return false;
  const auto* resource = std::get_if<ResourceUsageRaw>(&usage);
  return resource != nullptr && ignored.contains(resource->resource);
}

}  // namespace

IgnoredIdentifiers ignored_identifiers(bool include_std) {
  IgnoredIdentifiers ignored;
  if (include_std) return ignored;
  for (const auto& [identifier, projects] : standard_library_projects()) ignored.insert(identifier);
  return ignored;
}

std::string project_info_text(const InterchangeProjectInfoRaw& info, const IgnoredIdentifiers& ignored) {
  std::string out;
  labelled(out, "Name:", info.name);
  if (info.publisher) labelled(out, "Publisher:", *info.publisher);
  if (info.description) labelled(out, "Description:", *info.description);
  labelled(out, "Version:", info.version);
  if (info.license) labelled(out, "License:", *info.license);
  if (info.website) labelled(out, "Website:", *info.website);
  if (!info.maintainer.empty()) labelled(out, "Maintainer(s):", fmt::format("{}", fmt::join(info.maintainer, ", ")));
  if (!info.topic.empty()) labelled(out, "Topics:", fmt::format("{}", fmt::join(info.topic, ", ")));

  if (info.usage.empty()) return out + "No usages.\n";
  std::string listed;
  bool some_ignored = false;
  for (const auto& usage : info.usage) {
    if (is_ignored(usage, ignored)) {
      some_ignored = true;
      continue;
    }
    listed += "    " + model::display_declared_usage(usage) + "\n";
  }
  if (listed.empty()) return out + std::string(kAllIgnored);
  out += label("Usages:") + "\n" + listed;
  if (some_ignored) out += kSomeIgnored;
  return out;
}

void print_project_info(const InterchangeProjectInfoRaw& info, const IgnoredIdentifiers& ignored) {
  // Standard output that cannot be written has no one left to tell.
  (void)write_styled(STDOUT_FILENO, project_info_text(info, ignored));
}

CommandResult handle_info_path(const std::string& path, const IgnoredIdentifiers& ignored) {
  auto info = command_info_path(path);
  if (!info) return command_error(std::move(info.error()));
  print_project_info(*info, ignored);
  return {};
}

CommandResult handle_info_current(const fs::path& root, const IgnoredIdentifiers& ignored) {
  return handle_info_path(root.string(), ignored);
}

std::expected<InfoResult, ErrorPtr> resolve_info(const iri::Iri& iri, const InfoResolution& resolution) {
  auto records = command_info_iri(InfoIriRequest{iri, resolution.locations, resolution.overrides, resolution.run.place.environment,
                                            resolution.run.client, resolution.run.policy});
  if (!records) return std::unexpected(make_error<resolve::ResolutionError>(std::move(records.error())));
  return std::move(*records);
}

CommandResult handle_info_iri(const iri::Iri& iri, const InfoResolution& resolution, const IgnoredIdentifiers& ignored) {
  auto records = resolve_info(iri, resolution);
  if (!records) return std::unexpected(std::move(records.error()));
  print_project_info(records->first, ignored);
  return {};
}

CommandResult handle_info(const Run& run, const CliCommand::Info& command) {
  const Place& place = run.place;
  auto locations = resolution_index_locations(run.resolution, run.config);
  if (!locations) return command_error(std::move(locations.error()));
  const IgnoredIdentifiers ignored = ignored_identifiers(run.resolution.include_std);
  const fs::path base = place.project ? place.project->project_path : place.dir;
  auto overrides = override_projects(run.config, base, run.client, run.policy);
  if (!overrides) return command_error(std::move(overrides.error()));
  const InfoResolution resolution{std::move(*locations), std::move(*overrides), run};

  auto iri_road = [&](const iri::Iri& iri) -> CommandResult {
    if (!command.command) return handle_info_iri(iri, resolution, ignored);
    return handle_info_field_remote(iri, info_field_edit(*command.command), info_field_numbered(*command.command),
                                     resolution);
  };
  auto path_road = [&](const std::string& path) -> CommandResult {
    if (!command.command) return handle_info_path(path, ignored);
    return handle_info_field_local(path, info_field_edit(*command.command), info_field_numbered(*command.command));
  };

  if (command.auto_location) {
    if (auto iri = iri::Iri::parse(*command.auto_location)) return iri_road(*iri);
    return path_road(*command.auto_location);
  }
  if (command.path) return path_road(*command.path);
  if (command.iri) return iri_road(*command.iri);
  if (!place.project)
    return cli_error(CliError::InfoOutsideProject{});
  if (!command.command) return handle_info_current(place.project->project_path, ignored);
  if (auto checked = check_field_value(*command.command); !checked) return command_error(std::move(checked.error()));
  return apply_info_field(*place.project, info_field_edit(*command.command), info_field_numbered(*command.command));
}

}  // namespace kestro::cli
