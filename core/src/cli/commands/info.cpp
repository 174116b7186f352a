// The `info` command of the command line: its options as the request of
// `command_info`, and the description or the field's values it answers
// printed.
#include "kestro/cli/commands/info.hpp"

#include <unistd.h>

#include <fmt/format.h>

#include "kestro/cli/args/info_args.hpp"
#include "kestro/cli/output/terminal.hpp"
#include "kestro/commands/info/info_command.hpp"
#include "kestro/utils/fs.hpp"
#include "kestro/utils/styles.hpp"
#include "kestro/utils/text.hpp"

namespace kestro::cli {

using commands::InfoDescription;
using commands::InfoFieldValues;
using commands::InfoRequest;
using commands::Run;

namespace {

constexpr std::string_view kAllIgnored =
    "All usages are ignored. Standard library usages are not\nshown by default, unless `--include-std` is passed\n";
constexpr std::string_view kSomeIgnored =
    "Some usages are ignored. Standard library usages are not\nshown by default, unless `--include-std` is passed\n";

std::string label(std::string_view text) {
  const Style& style = global_styles().status();
  return style.render() + std::string(text) + style.render_reset();
}

// A value of the project's record after its label: escaped, line feeds
// included, so that no part of it begins a line of its own.
void labelled(std::string& out, std::string_view name, std::string_view value) {
  out += label(name);
  out += ' ';
  out += escape_controls(value);
  out += '\n';
}

// The request of the options: the locator, the field subcommand, and the
// value checks `--no-semver` and `--no-spdx` turn off.
InfoRequest info_request(const CliCommand::Info& command) {
  InfoRequest request{command.auto_location, command.path, command.iri, std::nullopt};
  if (!command.command) return request;
  if (const auto* version = std::get_if<InfoCommand::Version>(&command.command->command))
    request.check_version = !version->no_semver;
  if (const auto* license = std::get_if<InfoCommand::License>(&command.command->command))
    request.check_license = !license->no_spdx;
  request.field = info_field_edit(*command.command);
  return request;
}

}  // namespace

std::string project_info_text(const InfoDescription& description) {
  const auto& info = description.info;
  std::string out;
  labelled(out, "Name:", info.name);
  if (info.publisher) labelled(out, "Publisher:", *info.publisher);
  if (info.description) labelled(out, "Description:", *info.description);
  labelled(out, "Version:", info.version);
  if (info.license) labelled(out, "License:", *info.license);
  if (info.website) labelled(out, "Website:", *info.website);
  if (!info.maintainer.empty()) labelled(out, "Maintainer(s):", fmt::format("{}", fmt::join(info.maintainer, ", ")));
  if (!info.topic.empty()) labelled(out, "Topics:", fmt::format("{}", fmt::join(info.topic, ", ")));

  if (description.usages.empty())
    return out + std::string(description.ignored_usages == 0 ? std::string_view("No usages.\n") : kAllIgnored);
  out += label("Usages:") + "\n";
  for (const std::string& usage : description.usages) out += "    " + usage + "\n";
  if (description.ignored_usages != 0) out += kSomeIgnored;
  return out;
}

std::string value_list_text(const std::optional<std::vector<std::string>>& values, bool numbered) {
  std::string out;
  if (!values) return out;
  std::size_t position = 0;
  for (const std::string& value : *values) {
    if (numbered) out += fmt::format("{}: ", ++position);
    out += value;
    out += '\n';
  }
  return out;
}

CommandResult handle_info(const Run& run, const CliCommand::Info& command) {
  auto outcome = commands::command_info(run, info_request(command));
  if (!outcome) return command_error(std::move(outcome.error()));
  // Standard output that cannot be written has no one left to tell.
  if (const auto* description = std::get_if<InfoDescription>(&*outcome))
    (void)write_styled(STDOUT_FILENO, project_info_text(*description));
  else
    (void)write_all(STDOUT_FILENO, value_list_text(std::get<InfoFieldValues>(*outcome).values,
                                                   command.command && info_field_numbered(*command.command)));
  return {};
}

}  // namespace kestro::cli
