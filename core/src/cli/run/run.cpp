#include "kestro/cli/run/run.hpp"

#include <unistd.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "kestro/cli/args/command_decl.hpp"
#include "kestro/cli/commands/auth.hpp"
#include "kestro/cli/commands/add.hpp"
#include "kestro/cli/commands/build.hpp"
#include "kestro/cli/commands/clone.hpp"
#include "kestro/cli/commands/env.hpp"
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
#include "kestro/cli/commands/publish.hpp"
#include "kestro/cli/output/terminal.hpp"
#include "kestro/cli/program.hpp"
#include "kestro/cli/run/logger.hpp"
#include "kestro/cli/run/startup.hpp"
#include "kestro/commands/place.hpp"
#include "kestro/commands/run.hpp"
#include "kestro/commands/run_parts.hpp"
#include "kestro/utils/error.hpp"
#include "kestro/utils/interrupt.hpp"
#include "kestro/utils/log_targets.hpp"
#include "kestro/utils/styles.hpp"
#include "kestro/utils/text.hpp"
#include "kestro/utils/url_redaction.hpp"

namespace kestro::cli {

using commands::ConfigOrigin;
using commands::Run;

namespace {

CommandResult dispatch_experimental(const Run& run, const ExperimentalCommand& cmd) {
  struct Road {
    const Run& run;
    CommandResult operator()(const ExperimentalCommand::Add& c) const { return handle_experimental_add(run, c); }
    CommandResult operator()(const ExperimentalCommand::Remove& c) const { return handle_experimental_remove(run, c); }
  };
  return std::visit(Road{run}, cmd.command);
}

// The resolution options of the command, none for one that takes none.
struct ResolutionOf {
  template <typename C>
  ResolutionOptions operator()(const C& command) const {
    if constexpr (requires { command.resolution; }) return command.resolution;
    else return {};
  }
  ResolutionOptions operator()(const CliCommand::Env& env) const {
    return env.command ? std::visit(*this, env.command->command) : ResolutionOptions{};
  }
  ResolutionOptions operator()(const CliCommand::Experimental& experimental) const {
    return std::visit(*this, experimental.command.command);
  }
};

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

CommandResult dispatch_env(const Run& run, const CliCommand::Env& cmd) {
  if (!cmd.command) return handle_env_create(run);
  struct Road {
    const Run& run;
    CommandResult operator()(const EnvCommand::Install& i) const { return handle_env_install(run, i); }
    CommandResult operator()(const EnvCommand::Uninstall& u) const { return handle_env_uninstall(run, u); }
    CommandResult operator()(const EnvCommand::List&) const { return handle_env_list(run); }
    CommandResult operator()(const EnvCommand::Sources& s) const { return handle_env_sources(run, s); }
  };
  return std::visit(Road{run}, cmd.command->command);
}

CommandResult dispatch_auth(const Run& run, const AuthCommand& cmd) {
  struct Road {
    const Run& run;
    CommandResult operator()(const AuthCommand::Status& c) const { return handle_auth_status(run, c); }
    CommandResult operator()(const AuthCommand::Login& c) const { return handle_auth_login(run, c); }
    CommandResult operator()(const AuthCommand::Whoami& c) const { return handle_auth_whoami(run, c); }
    CommandResult operator()(const AuthCommand::Logout& c) const { return handle_auth_logout(run, c); }
  };
  return std::visit(Road{run}, cmd.command);
}

}  // namespace

namespace {
// A text of the report as a terminal shows it: its URLs redacted and every
// control character but the line feed and the tab escaped, whatever part of
// it came from outside.
std::string shown(std::string_view text) { return escape_controls(url::redact_urls_in_text(text), LineFeeds::Keep); }

std::string error_line(std::string_view text) {
  const Style red{Color::Red, std::nullopt, std::nullopt, kBold};
  return fmt::format("{}: {}\n", HelpStyles::paint(red, "error"), shown(text));
}
}  // namespace

std::string format_interrupted_report() { return error_line(kInterruptedText); }

std::string format_failure_report(const Error& error, bool with_note) {
  const Style red{Color::Red, std::nullopt, std::nullopt, kBold};
  const Style green{Color::Green, std::nullopt, std::nullopt, kBold};
  // The hints of the whole chain follow its last cause, each a line of its
  // own.
  std::string report = error_line(error.message());
  for (const Error* cause = listed_cause(error); cause != nullptr; cause = listed_cause(*cause))
    report += fmt::format("{} {}\n", HelpStyles::paint(red, "  caused by:"), shown(cause->message()));
  for (const std::string& hint : chain_hints(error))
    report += fmt::format("{} {}\n", HelpStyles::paint(green, "hint:"), shown(hint));
  if (with_note) {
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

  auto place = discover_run_place(*cwd);
  if (!place) return std::unexpected(std::move(place.error()));
  const std::optional<fs::path> project_root =
      place->project ? std::optional<fs::path>(place->project->project_path) : std::nullopt;
  const std::optional<fs::path> workspace_root =
      place->workspace ? std::optional<fs::path>(place->workspace->root) : std::nullopt;
  auto config = load_run_config(args.global.no_config, args.global.config_file, project_root, place->dir, workspace_root);
  if (!config) return command_error(std::move(config.error()));

  auto client = commands::build_http_client();
  if (!client) return command_error(std::move(client.error()));

  // The one run of the invocation, handed to every handler. Its policy is
  // built after the account commands are dispatched: they read none, and a
  // malformed `KESTRO_CRED_*` variable must not stop them.
  Run run{std::move(*place), std::visit(ResolutionOf{}, args.command.command), std::move(*config),
          ConfigOrigin{args.global.config_file, args.global.no_config}, std::move(*client), auth::AuthPolicy()};

  // auth status, login, whoami, logout: handle_auth_status,
  // handle_auth_login, handle_auth_whoami, handle_auth_logout
  if (const auto* auth = std::get_if<CliCommand::Auth>(&args.command.command)) return dispatch_auth(run, auth->command);

  auto policy = commands::build_auth_policy(true);
  if (!policy) return command_error(std::move(policy.error()));
  run.policy = std::move(*policy);

  // One handler per command, `handle_<name>(run, options)` in
  // core/src/cli/commands/; each maps its options and the run to the
  // request of the one function in the commands layer that does the
  // command's work, and that function's outcome or error to text:
  //   init: command_init           include, exclude: command_include, command_exclude
  //   build: command_build         publish: command_publish
  //   lock: command_lock           sync: command_sync
  //   add: command_add             remove: command_remove
  //   experimental add, remove: command_experimental_add,
  //     command_experimental_remove
  //   clone: command_clone         env install: command_env_install
  //   info: command_info_path, command_info_iri, command_info_field
  //   sources, env sources: command_sources, command_env_sources
  //   print-root: command_print_root
  //   index: command_index_init, command_index_add, command_index_yank, command_index_remove
  struct Dispatch {
    const Run& run;
    CommandResult operator()(const CliCommand::Init& c) const { return handle_init(run, c); }
    CommandResult operator()(const CliCommand::New& c) const { return handle_new(c); }
    CommandResult operator()(const CliCommand::Add& c) const { return handle_add(run, c); }
    CommandResult operator()(const CliCommand::Remove& c) const { return handle_remove(run, c); }
    CommandResult operator()(const CliCommand::Clone& c) const { return handle_clone(run, c); }
    CommandResult operator()(const CliCommand::Include& c) const { return handle_include(run, c); }
    CommandResult operator()(const CliCommand::Exclude& c) const { return handle_exclude(run, c); }
    CommandResult operator()(const CliCommand::Build& c) const { return handle_build(run, c); }
    CommandResult operator()(const CliCommand::Publish& c) const { return handle_publish(run, c); }
    CommandResult operator()(const CliCommand::Auth&) const {
      internal_error("`auth` reached the dispatch of other commands");
    }
    CommandResult operator()(const CliCommand::Lock& c) const { return handle_lock(run, c); }
    CommandResult operator()(const CliCommand::Env& c) const { return dispatch_env(run, c); }
    CommandResult operator()(const CliCommand::Index& c) const { return handle_index(run, c); }
    CommandResult operator()(const CliCommand::Sync& c) const { return handle_sync(run, c); }
    CommandResult operator()(const CliCommand::Info& c) const { return handle_info(run, c); }
    CommandResult operator()(const CliCommand::Sources& c) const { return handle_sources(run, c); }
    CommandResult operator()(const CliCommand::PrintRoot& c) const { return handle_print_root(run, c); }
    CommandResult operator()(const CliCommand::Experimental& c) const { return dispatch_experimental(run, c.command); }
  };
  return std::visit(Dispatch{run}, args.command.command);
}

}  // namespace kestro::cli
