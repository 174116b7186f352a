// The `add` command of the command line.
#include "kestro/cli/commands/add.hpp"

#include "kestro/cli/commands/usage_edit.hpp"
#include "kestro/commands/usage/add.hpp"

namespace kestro::cli {

using commands::AddRequest;
using commands::AddSource;
using commands::Run;
using commands::SourceFromPath;
using commands::SourceFromUrl;
using commands::UsageEditRun;
using commands::UsageEditStyle;
using model::OverrideSource;
using model::ResourceUsageRaw;

namespace {

// The source the first set option names, or none.
std::optional<AddSource> add_source(const ProjectSourceOptions& options) {
  using Kind = OverrideSource::Kind;
  if (options.from_path) return SourceFromPath{*options.from_path};
  if (options.from_url) return SourceFromUrl{*options.from_url};
  if (options.as_editable) return OverrideSource{Kind::Editable, *options.as_editable};
  if (options.as_local_src) return OverrideSource{Kind::LocalSrc, *options.as_local_src};
  if (options.as_local_kpar) return OverrideSource{Kind::LocalKpar, *options.as_local_kpar};
  if (options.as_remote_src) return OverrideSource{Kind::RemoteSrc, options.as_remote_src->as_str()};
  if (options.as_remote_kpar) return OverrideSource{Kind::RemoteKpar, options.as_remote_kpar->as_str()};
  if (options.as_remote_git) return OverrideSource{Kind::RemoteGit, options.as_remote_git->as_str()};
  return std::nullopt;
}

}  // namespace

CommandResult handle_add(const Run& run, const CliCommand::Add& options) {
  auto iri = usage_iri(options.locator);
  if (!iri) return std::unexpected(std::move(iri.error()));
  return command_result(commands::command_add(
      AddRequest{ResourceUsageRaw{std::move(*iri), options.version_constraint}, add_source(*options.source),
                 edit_config_target(run),
                 UsageEditRun{{options.no_lock, options.no_sync, options.no_prune}, run, UsageEditStyle::CommandLine}}));
}

}  // namespace kestro::cli
