// The `sync` command of the command line.
#include <fmt/format.h>

#include "kestro/cli/command_env.hpp"
#include "kestro/cli/lock_sync.hpp"
#include "kestro/lock/lock_read.hpp"
#include "kestro/utils/fs.hpp"

namespace kestro::cli {

namespace {

CommandResult fail(std::string text) { return std::unexpected(make_error<MessageError>(std::move(text))); }

}  // namespace

CommandResult run_sync_command(const ResolutionOptions& options, bool no_prune, const model::Config& config,
                               CommandContext& context, const http::Client& client,
                               const auth::AuthPolicy& policy) {
  const InMemoryMap provided = memory_projects(options.include_std);
  const fs::path root = context.project ? context.project->project_path : context.cwd;
  const fs::path lock_path = root / kLockFileName;

  lock::Lock lock;
  auto text = read_utf8_file(lock_path);
  if (text) {
    auto parsed = lock::parse_lock(*text);
    if (!parsed)
      return fail(fmt::format("invalid lockfile `{}`:\n{}", lock_path.string(), render_error_chain(parsed.error())));
    lock = std::move(*parsed);
  } else {
    // Only a lock file that is not there is made here; one that cannot be
    // read is reported, not replaced.
    const auto* read = text.error().get_if<FsIoError::ReadFile>();
    if (!read || !read->io.is_not_found())
      return fail(fmt::format("failed to read lockfile `{}`: {}", lock_path.string(),
                              read ? read->io.message() : text.error().message()));
    auto locked = lock_current_project(options, config, root, context, client, policy);
    if (!locked) return std::unexpected(std::move(locked.error()));
    lock = std::move(*locked);
  }

  auto env = get_or_create_env(std::move(context.env), context.workspace, context.project, context.cwd);
  if (!env) return command_error(std::move(env.error()));
  auto synced = run_sync(lock, root, *env, policy, provided, client, context.workspace, no_prune);
  if (!synced) return command_error(std::move(synced.error()));
  return {};
}

}  // namespace kestro::cli
