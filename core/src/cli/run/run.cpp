#include "kestro/cli/run/run.hpp"

#include <unistd.h>

#include <cstdio>

#include <fmt/format.h>

#include "kestro/auth/env_credentials.hpp"
#include "kestro/cli/commands/auth.hpp"
#include "kestro/cli/commands/cli_error.hpp"
#include "kestro/cli/commands/add.hpp"
#include "kestro/cli/commands/build.hpp"
#include "kestro/cli/commands/clone.hpp"
#include "kestro/cli/commands/env_install.hpp"
#include "kestro/cli/commands/include.hpp"
#include "kestro/cli/commands/index.hpp"
#include "kestro/cli/commands/info.hpp"
#include "kestro/cli/commands/init.hpp"
#include "kestro/cli/commands/lock.hpp"
#include "kestro/cli/commands/print_root.hpp"
#include "kestro/cli/commands/remove.hpp"
#include "kestro/cli/commands/sources.hpp"
#include "kestro/cli/commands/sync.hpp"
#include "kestro/cli/run/logger.hpp"
#include "kestro/cli/commands/publish.hpp"
#include "kestro/cli/run/startup.hpp"
#include "kestro/cli/run/terminal.hpp"
#include "kestro/commands/setup/command_locks.hpp"
#include "kestro/commands/env/list.hpp"
#include "kestro/commands/setup/place.hpp"
#include "kestro/env/maintenance.hpp"
#include "kestro/http/client_build.hpp"
#include "kestro/utils/interrupt.hpp"
#include "kestro/utils/log_targets.hpp"
#include "kestro/utils/styles.hpp"
#include "kestro/utils/url_redaction.hpp"

namespace kestro::cli {

namespace {

CommandResult dispatch_experimental(const ExperimentalCommand& cmd, const EditRun& run) {
  struct Road {
    const EditRun& run;
    CommandResult operator()(const ExperimentalCommand::Add& c) const { return handle_experimental_add(c, run); }
    CommandResult operator()(const ExperimentalCommand::Remove& c) const {
      return handle_experimental_remove(c, run);
    }
  };
  return std::visit(Road{run}, cmd.command);
}

// Step 3 of a run: the command line's logger, or the process-wide level
// alone when a logger was installed before.
void set_up_logging(log::LevelFilter level, bool host_mode) {
  if (!init_logger(level)) return;
  log::set_max_level(level);
  if (host_mode) {
    log::debug(log::targets::kCli,
               "the host installed the global logger first; kestro's own formatting and `{}` filters do not apply",
               kLogFilterVariable);
    return;
  }
  const Style warning{Color::Yellow, std::nullopt, std::nullopt, kBold};
  (void)write_styled(STDERR_FILENO,
                     HelpStyles::paint(warning, "warning") +
                         ": failed to set up logger because it has already been set up;\n"
                         "         log messages may not be formatted properly\n");
}

CommandResult dispatch_env(const CliCommand::Env& cmd, CommandContext& context, const model::Config& config,
                           const http::Client& client, const auth::AuthPolicy& policy) {
  if (!cmd.command) {
    return command_result(env::do_env_local_dir(
        commands::environment_dir(commands::EnvHome::ProjectFirst, context.workspace, context.project, context.cwd)));
  }
  struct Road {
    CommandContext& context;
    const model::Config& config;
    const http::Client& client;
    const auth::AuthPolicy& policy;
    CommandResult operator()(const EnvCommand::Install& i) const {
      return handle_env_install(i, config, context, client, policy);
    }
    CommandResult operator()(const EnvCommand::Uninstall& u) const {
      // Held for the removal, and read again once held.
      LockContext where = lock_context(context);
      auto held = commands::hold_environment(where, context.cwd);
      if (!held) return command_error(std::move(held.error()));
      if (!where.environment) {
        log::warn(log::targets::kCli, "no environment to uninstall from");
        return {};
      }
      return command_result(env::do_env_uninstall(u.iri.as_str(), u.version, *where.environment));
    }
    CommandResult operator()(const EnvCommand::List&) const {
      auto listed = commands::command_env_list(commands::EnvListRequest{context.env});
      if (!listed) return command_error(std::move(listed.error()));
      std::fwrite(listed->text.data(), 1, listed->text.size(), stdout);
      std::fflush(stdout);
      return {};
    }
    CommandResult operator()(const EnvCommand::Sources& s) const {
      return handle_env_sources(s, context);
    }
  };
  return std::visit(Road{context, config, client, policy}, cmd.command->command);
}

CommandResult dispatch_auth(const AuthCommand& cmd, const model::Config& config, http::Client& client) {
  struct Road {
    const model::Config& config;
    http::Client& client;
    CommandResult operator()(const AuthCommand::Status&) const { return handle_auth_status(config); }
    CommandResult operator()(const AuthCommand::Login& c) const {
      return handle_auth_login(c.index_url, c.token_stdin, config, client);
    }
    CommandResult operator()(const AuthCommand::Whoami& c) const {
      return handle_auth_whoami(c.index_url, config, client);
    }
    CommandResult operator()(const AuthCommand::Logout& c) const { return handle_auth_logout(c.index_url, config); }
  };
  return std::visit(Road{config, client}, cmd.command);
}

}  // namespace

namespace {
std::string error_line(std::string_view text) {
  const Style red{Color::Red, std::nullopt, std::nullopt, kBold};
  return fmt::format("{}: {}\n", HelpStyles::paint(red, "error"), url::redact_urls_in_text(text));
}
}  // namespace

std::string format_interrupted_report() { return error_line(kInterruptedText); }

std::string format_failure_report(const Error& error, bool with_note) {
  const Style red{Color::Red, std::nullopt, std::nullopt, kBold};
  std::string report = error_line(error.message());
  for (const Error* cause = error.cause(); cause != nullptr; cause = cause->cause())
    report += fmt::format("{} {}\n", HelpStyles::paint(red, "  caused by:"),
                          url::redact_urls_in_text(cause->message()));
  if (with_note) {
    const Style green{Color::Green, std::nullopt, std::nullopt, kBold};
    report += fmt::format("\n{}: pass `-v`/`--verbose` to output additional logs\n", HelpStyles::paint(green, "note"));
  }
  return report;
}

log::LevelFilter run_log_level(const GlobalOptions& global) {
  if (global.verbose && global.quiet) internal_error("`--verbose` and `--quiet` together reached the run");
  if (global.verbose) return log::LevelFilter::Debug;
  if (global.quiet) return log::LevelFilter::Error;
  return log::LevelFilter::Info;
}

CommandResult run_cli(Args args, bool host_mode) {
  set_global_styles(StyleTable::colored());

  auto cwd = current_dir_utf8();
  if (!cwd) return command_error(std::move(cwd.error()));

  set_up_logging(run_log_level(args.global), host_mode);
  log::debug(log::targets::kCli, "kestro v{}", kVersion);

  auto context = discover_command_context(std::move(*cwd));
  if (!context) return std::unexpected(std::move(context.error()));
  const std::optional<fs::path> project_root =
      context->project ? std::optional<fs::path>(context->project->project_path) : std::nullopt;
  auto config = load_run_config(args.global.no_config, args.global.config_file, project_root, context->cwd);
  if (!config) return command_error(std::move(config.error()));

  auto client = http::build_http_client();
  if (!client) return command_error(std::move(client.error()));

  // auth status, login, whoami, logout: handle_auth_status,
  // handle_auth_login, command_whoami, handle_auth_logout
  if (const auto* auth = std::get_if<CliCommand::Auth>(&args.command.command))
    return dispatch_auth(auth->command, *config, *client);

  auto policy = auth::build_auth_policy(true);
  if (!policy) return command_error(std::move(policy.error()));

  // One handler per command, `command_<name>` in core/src/cli/commands/;
  // each maps its options to the request of the one function in the
  // commands layer that does the command's work, and that function's
  // outcome or error to text:
  //   init: init_project            include, exclude: include_files, exclude_files
  //   build: command_build          publish: command_publish
  //   lock: handle_lock       sync: command_sync
  //   add: handle_add         remove: handle_remove
  //   experimental add, remove: handle_experimental_add,
  //     handle_experimental_remove
  //   clone: handle_clone     env install: handle_env_install
  //   info: command_info_path, command_info_iri, command_info_field
  //   sources, env sources: command_sources, command_env_sources
  //   print-root: command_print_root
  //   index: command_index_init, command_index_add, command_index_yank, command_index_remove
  struct Dispatch {
    CommandContext& context;
    auth::AuthPolicy& policy;
    http::Client& client;
    const model::Config& config;
    EditRun edit;
    CommandResult operator()(const CliCommand::Init& c) const { return handle_init(c, context); }
    CommandResult operator()(const CliCommand::New&) const { return cli_error(CliError::NewCommand{}); }
    CommandResult operator()(const CliCommand::Add& c) const { return handle_add(c, edit); }
    CommandResult operator()(const CliCommand::Remove& c) const { return handle_remove(c, edit); }
    CommandResult operator()(const CliCommand::Clone& c) const {
      return handle_clone(c, context, config, policy, client);
    }
    CommandResult operator()(const CliCommand::Include& c) const { return handle_include(c, context); }
    CommandResult operator()(const CliCommand::Exclude& c) const { return handle_exclude(c, context); }
    CommandResult operator()(const CliCommand::Build& c) const { return handle_build(c, context); }
    CommandResult operator()(const CliCommand::Publish& c) const {
      return handle_publish(c, context, policy, client);
    }
    CommandResult operator()(const CliCommand::Auth&) const {
      internal_error("`auth` reached the dispatch of other commands");
    }
    CommandResult operator()(const CliCommand::Lock& c) const {
      return handle_lock(c, config, context, client, policy);
    }
    CommandResult operator()(const CliCommand::Env& c) const {
      return dispatch_env(c, context, config, client, policy);
    }
    CommandResult operator()(const CliCommand::Index& c) const { return handle_index(c.command, context); }
    CommandResult operator()(const CliCommand::Sync& c) const {
      return handle_sync(c, config, context, client, policy);
    }
    CommandResult operator()(const CliCommand::Info& c) const {
      return handle_info(c, config, context, client, policy);
    }
    CommandResult operator()(const CliCommand::Sources& c) const { return handle_sources(c, context); }
    CommandResult operator()(const CliCommand::PrintRoot&) const { return handle_print_root(context.cwd); }
    CommandResult operator()(const CliCommand::Experimental& c) const { return dispatch_experimental(c.command, edit); }
  };
  const EditRun edit{*context, *config, args.global, *policy, *client};
  return std::visit(Dispatch{*context, *policy, *client, *config, edit}, args.command.command);
}

}  // namespace kestro::cli
