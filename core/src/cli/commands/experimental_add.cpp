#include "kestro/cli/commands/add.hpp"
#include "kestro/project/local_kpar.hpp"
#include "kestro/project/paths.hpp"
#include "kestro/project/record_files.hpp"
#include "kestro/utils/fs.hpp"

namespace kestro::cli {

namespace {

using InfoResult = std::expected<std::optional<InterchangeProjectInfoRaw>, ErrorPtr>;

InfoResult used_project_info(const ExpAddProjectLocatorArgs& locator, const fs::path& canonical) {
  if (locator.dir) {
    auto records = read_local_src_project(LocalSrcProject(canonical));
    if (!records) return std::unexpected(make_error<LocalSrcError>(std::move(records.error())));
    return std::move(records->first);
  }
  auto info = LocalKparProject(canonical).get_info();
  if (!info) return std::unexpected(make_error<LocalKparError>(std::move(info.error())));
  return std::move(*info);
}

}  // namespace

CommandResult command_experimental_add(const ExpAddProjectLocatorArgs& locator, UsageEditFlags flags,
                                       const ResolutionOptions& resolution, const model::Config& config,
                                       CommandContext context, const http::Client& client,
                                       const auth::AuthPolicy& policy) {
  if (!context.project) return command_error(ProjectLocatorError(ProjectLocatorError::MissingProjectCurrentDir{}));
  if (locator.dir.has_value() == locator.kpar_path.has_value())
    internal_error("`experimental add` needs exactly one of `--dir` and `--kpar-path`");
  const std::string& typed = locator.dir ? *locator.dir : *locator.kpar_path;

  // Canonical first, so that a path typed from a subdirectory is recorded
  // relative to the project root.
  auto canonical = canonicalize_utf8_path(typed);
  if (!canonical) return command_error(std::move(canonical.error()));
  auto relative = relativize_path(*canonical, context.project->project_path);
  if (!relative) return command_error(std::move(relative.error()));

  auto info = used_project_info(locator, *canonical);
  if (!info) return std::unexpected(std::move(info.error()));
  if (!*info) return command_error(ProjectLocatorError(ProjectLocatorError::MissingProject{canonical->string()}));
  if (!(*info)->publisher)
    return command_error(ProjectLocatorError(ProjectLocatorError::MissingPublisherForUsage{canonical->string()}));

  std::string publisher = *(*info)->publisher;
  std::string name = std::move((*info)->name);
  const InterchangeProjectUsageRaw usage =
      locator.dir ? InterchangeProjectUsageRaw(DirectoryUsageRaw{std::move(*relative), std::move(publisher), std::move(name)})
                  : InterchangeProjectUsageRaw(KparPathUsageRaw{std::move(*relative), std::move(publisher), std::move(name)});
  return add_usage_and_follow_up(usage, flags, resolution, config, std::move(context), client, policy);
}

}  // namespace kestro::cli
