// Reading the records of a parsed `kestro` command line out of the matches,
// and the parse entries.
#include <fmt/format.h>

#include "kestro/cli/cli.hpp"
#include "matches_read.hpp"

namespace kestro::cli {

namespace detail {

// Turns command words into an Args value in two steps: parse_args produces matches, then
// Args::from_arg_matches reads the global options and passes the same matches to CliCommand, which
// takes out the chosen subcommand and lets read_command dispatch on its name. Nested commands
// repeat that pattern one level down. Reading removes values from the matches, so one set of
// matches serves one conversion. An error from a reader ends the conversion and travels up as it
// is until try_parse_args_with formats it. The help functions at the end run the same parser and
// take the text of a failed parse as the help page.
ParseError missing_subcommand() {
  return ParseError(ErrorKind::MissingSubcommand, "a subcommand is required but one was not provided");
}

ParseError unrecognized_subcommand(std::string_view name) {
  return ParseError(ErrorKind::InvalidSubcommand, fmt::format("the subcommand '{}' wasn't recognized", name));
}

// The id is the key used to read the matches, not the spelling a user types: a missing "kpar_path"
// ends the message with "not provided: kpar_path".
ParseError missing_argument(std::string_view id) {
  return ParseError(ErrorKind::MissingRequiredArgument,
                    fmt::format("the following required argument was not provided: {}", id));
}

// Moves the subcommand out of m, so the returned Sub owns the nested matches. Callers that keep a
// reference to *sub->matches must keep the Sub alive as long as they use it.
std::expected<ArgMatches::Sub, ParseError> take_subcommand(ArgMatches& m) {
  auto sub = m.remove_subcommand();
  if (!sub) return std::unexpected(missing_subcommand());
  return std::move(*sub);
}

}  // namespace detail

namespace {

using detail::take;
using detail::take_flag;
using detail::take_required;

// Reads flags into the fields in order; the first missing one fails.
template <typename... Fields>
std::expected<void, ParseError> flags(ArgMatches& m, Fields... fields) {
  // A default-constructed expected<void> holds success, so an empty field list succeeds.
  std::expected<void, ParseError> out;
  auto one = [&](std::pair<std::string_view, bool*> f) {
    // The comma fold runs left to right, and this check turns the rest into no-ops after a
    // failure. With no_lock, no_sync, no_prune and no_sync missing, no_lock is already written,
    // no_prune is neither read nor written, and the error names no_sync. Callers drop the
    // half-filled record in that case.
    if (!out) return;
    auto v = take_flag(m, f.first);
    if (!v) out = std::unexpected(v.error());
    else *f.second = *v;
  };
  (one(fields), ...);
  return out;
}

// Cannot fail, unlike the readers built on flags: an absent switch counts as false instead of
// raising a missing-argument error. Callers can therefore assign the result without a check.
ResolutionOptions read_resolution(ArgMatches& m) {
  ResolutionOptions r;
  r.index = m.remove_many<std::string>("index");
  r.default_index = m.remove_many<std::string>("default_index");
  r.no_index = take<bool>(m, "no_index").value_or(false);
  r.include_std = take<bool>(m, "include_std").value_or(false);
  return r;
}

// Fills the fields independently and cannot fail. A record with nothing set is a normal result,
// meaning that no source option was given.
ProjectSourceOptions read_project_source(ArgMatches& m) {
  ProjectSourceOptions r;
  r.from_path = take<std::string>(m, "from_path");
  r.from_url = take<iri::Iri>(m, "from_url");
  r.as_editable = take<std::string>(m, "as_editable");
  r.as_local_src = take<std::string>(m, "as_local_src");
  r.as_local_kpar = take<std::string>(m, "as_local_kpar");
  r.as_remote_src = take<iri::Iri>(m, "as_remote_src");
  r.as_remote_kpar = take<iri::Iri>(m, "as_remote_kpar");
  r.as_remote_git = take<iri::Iri>(m, "as_remote_git");
  return r;
}

std::expected<InstallOptions, ParseError> read_install(ArgMatches& m) {
  InstallOptions r;
  if (auto ok = flags(m, std::pair{std::string_view("allow_overwrite"), &r.allow_overwrite},
                      std::pair{std::string_view("allow_multiple"), &r.allow_multiple},
                      std::pair{std::string_view("no_deps"), &r.no_deps});
      !ok)
    return std::unexpected(ok.error());
  return r;
}

std::expected<SourcesOptions, ParseError> read_sources(ArgMatches& m) {
  SourcesOptions r;
  auto deps = take_required<std::size_t>(m, "deps");
  if (!deps) return std::unexpected(deps.error());
  // The matches carry the choice as a number, and the cast takes it as the enumerator's value
  // without a range check. The numbers produced by the argument declaration must stay in step with
  // the order of DependencySources.
  r.deps = static_cast<DependencySources>(*deps);
  auto only = take_flag(m, "only_deps");
  if (!only) return std::unexpected(only.error());
  r.only_deps = *only;
  return r;
}

using F = std::pair<std::string_view, bool*>;

std::expected<AuthCommand, ParseError> read_auth(ArgMatches& parent) {
  auto sub = detail::take_subcommand(parent);
  if (!sub) return std::unexpected(sub.error());
  // This reference points into sub, which must stay in scope until the last value is read.
  ArgMatches& m = *sub->matches;
  if (sub->name == "status") return AuthCommand{AuthCommand::Status{}};
  if (sub->name == "login") {
    AuthCommand::Login l{take<std::string>(m, "index_url")};
    if (auto ok = flags(m, F{"token_stdin", &l.token_stdin}); !ok) return std::unexpected(ok.error());
    return AuthCommand{l};
  }
  if (sub->name == "whoami") return AuthCommand{AuthCommand::Whoami{take<std::string>(m, "index_url")}};
  if (sub->name == "logout") return AuthCommand{AuthCommand::Logout{take<std::string>(m, "index_url")}};
  return std::unexpected(detail::unrecognized_subcommand(sub->name));
}

std::expected<EnvCommand, ParseError> read_env(ArgMatches& parent) {
  auto sub = detail::take_subcommand(parent);
  if (!sub) return std::unexpected(sub.error());
  ArgMatches& m = *sub->matches;
  if (sub->name == "list") return EnvCommand{EnvCommand::List{}};
  // Unknown names are turned away before iri is required, so they are reported as unrecognized and
  // not as a missing argument. The check also leaves "sources" as the one name that can reach the
  // end of the function. A new subcommand has to be added here as well as given its own branch.
  if (sub->name != "install" && sub->name != "uninstall" && sub->name != "sources")
    return std::unexpected(detail::unrecognized_subcommand(sub->name));
  // Shared by install, uninstall and sources; list has returned by now because it takes no iri.
  auto iri = take_required<iri::Iri>(m, "iri");
  if (!iri) return std::unexpected(iri.error());
  if (sub->name == "install") {
    EnvCommand::Install r{std::move(*iri), take<std::string>(m, "version"), take<std::string>(m, "path"), {}, {}};
    auto install = read_install(m);
    if (!install) return std::unexpected(install.error());
    r.install = *install;
    r.resolution = read_resolution(m);
    return EnvCommand{std::move(r)};
  }
  if (sub->name == "uninstall")
    return EnvCommand{EnvCommand::Uninstall{std::move(*iri), take<std::string>(m, "version")}};
  // Here the version is read as a semver requirement, while install and uninstall read the same id
  // as a plain string.
  EnvCommand::Sources r{std::move(*iri), take<semver::VersionReq>(m, "version"), {}};
  auto sources = read_sources(m);
  if (!sources) return std::unexpected(sources.error());
  r.sources = *sources;
  return EnvCommand{std::move(r)};
}

std::expected<IndexCommand, ParseError> read_index(ArgMatches& parent) {
  auto sub = detail::take_subcommand(parent);
  if (!sub) return std::unexpected(sub.error());
  ArgMatches& m = *sub->matches;
  const std::string& name = sub->name;
  if (name == "init") return IndexCommand{IndexCommand::Init{take<std::string>(m, "index_root")}};
  if (name == "add") {
    auto iri = take<std::string>(m, "iri");
    // The archive path is required although the iri is optional, so an add without an iri still
    // succeeds and passes on an empty optional.
    auto kpar = take_required<std::string>(m, "kpar_path");
    if (!kpar) return std::unexpected(kpar.error());
    return IndexCommand{IndexCommand::Add{std::move(iri), std::move(*kpar), take<std::string>(m, "index_root")}};
  }
  // Both commands need an iri but differ on version: yank without one fails with a
  // missing-argument error for "version", while remove accepts its absence and records it as an
  // empty optional beside the project flag.
  if (name == "yank" || name == "remove") {
    auto iri = take_required<std::string>(m, "iri");
    if (!iri) return std::unexpected(iri.error());
    if (name == "yank") {
      auto version = take_required<std::string>(m, "version");
      if (!version) return std::unexpected(version.error());
      return IndexCommand{IndexCommand::Yank{std::move(*iri), std::move(*version), take<std::string>(m, "index_root")}};
    }
    IndexRemoveTarget target{take<std::string>(m, "version"), false};
    auto project = take_flag(m, "project");
    if (!project) return std::unexpected(project.error());
    target.project = *project;
    return IndexCommand{IndexCommand::Remove{std::move(*iri), std::move(target), take<std::string>(m, "index_root")}};
  }
  return std::unexpected(detail::unrecognized_subcommand(name));
}

std::expected<ExperimentalCommand, ParseError> read_experimental(ArgMatches& parent) {
  auto sub = detail::take_subcommand(parent);
  if (!sub) return std::unexpected(sub.error());
  ArgMatches& m = *sub->matches;
  if (sub->name == "add") {
    ExperimentalCommand::Add r;
    // Both parts of the locator are optional here, and neither being present is not treated as an
    // error.
    r.locator = ExpAddProjectLocatorArgs{take<std::string>(m, "dir"), take<std::string>(m, "kpar_path")};
    if (auto ok = flags(m, F{"no_lock", &r.no_lock}, F{"no_sync", &r.no_sync}, F{"no_prune", &r.no_prune}); !ok)
      return std::unexpected(ok.error());
    r.resolution = read_resolution(m);
    return ExperimentalCommand{std::move(r)};
  }
  if (sub->name == "remove") {
    ExperimentalCommand::Remove r;
    auto publisher = take_required<std::string>(m, "publisher");
    if (!publisher) return std::unexpected(publisher.error());
    auto name = take_required<std::string>(m, "name");
    if (!name) return std::unexpected(name.error());
    r.publisher = std::move(*publisher);
    r.name = std::move(*name);
    if (auto ok = flags(m, F{"no_lock", &r.no_lock}, F{"no_sync", &r.no_sync}, F{"no_prune", &r.no_prune}); !ok)
      return std::unexpected(ok.error());
    r.resolution = read_resolution(m);
    return ExperimentalCommand{std::move(r)};
  }
  return std::unexpected(detail::unrecognized_subcommand(sub->name));
}

using C = CliCommand;

// Expects m to be the matches of the subcommand called name, not those of its parent. Branches for
// auth, env, index and experimental pass m on as the parent, because their readers take the next
// subcommand out of it themselves.
std::expected<CliCommand, ParseError> read_command(const std::string& name, ArgMatches& m) {
  if (name == "init") {
    C::Init r;
    r.path = take<std::string>(m, "path");
    r.name = take<std::string>(m, "name");
    auto publisher = take_required<std::string>(m, "publisher");
    if (!publisher) return std::unexpected(publisher.error());
    r.publisher = std::move(*publisher);
    r.version = take<std::string>(m, "version");
    if (auto ok = flags(m, F{"no_semver", &r.no_semver}); !ok) return std::unexpected(ok.error());
    r.license = take<std::string>(m, "license");
    if (auto ok = flags(m, F{"no_spdx", &r.no_spdx}); !ok) return std::unexpected(ok.error());
    return C{std::move(r)};
  }
  if (name == "new") return C{C::New{m.remove_many<std::string>("args")}};
  if (name == "add") {
    C::Add r;
    r.locator = AddProjectLocatorArgs{take<iri::Iri>(m, "iri"), take<std::string>(m, "path")};
    r.version_constraint = take<std::string>(m, "version_constraint");
    if (auto ok = flags(m, F{"no_lock", &r.no_lock}, F{"no_sync", &r.no_sync}, F{"no_prune", &r.no_prune}); !ok)
      return std::unexpected(ok.error());
    r.resolution = read_resolution(m);
    // The pointer is set on each successful add, even when no source option was given, so its
    // being non-null says nothing about whether one was.
    r.source = std::make_unique<ProjectSourceOptions>(read_project_source(m));
    return C{std::move(r)};
  }
  if (name == "remove") {
    C::Remove r;
    r.locator = RemoveProjectLocatorArgs{take<iri::Iri>(m, "iri"), take<std::string>(m, "path")};
    if (auto ok = flags(m, F{"no_lock", &r.no_lock}, F{"no_sync", &r.no_sync}, F{"no_prune", &r.no_prune}); !ok)
      return std::unexpected(ok.error());
    r.resolution = read_resolution(m);
    return C{std::move(r)};
  }
  if (name == "clone") {
    C::Clone r;
    r.locator = CloneProjectLocatorArgs{take<std::string>(m, "auto_location"), take<iri::Iri>(m, "iri"),
                                        take<std::string>(m, "path")};
    r.target = take<std::string>(m, "target");
    r.version = take<std::string>(m, "version");
    if (auto ok = flags(m, F{"no_deps", &r.no_deps}); !ok) return std::unexpected(ok.error());
    r.resolution = read_resolution(m);
    return C{std::move(r)};
  }
  if (name == "include") {
    C::Include r{m.remove_many<std::string>("paths")};
    if (auto ok = flags(m, F{"compute_checksum", &r.compute_checksum}, F{"no_index_symbols", &r.no_index_symbols}); !ok)
      return std::unexpected(ok.error());
    return C{std::move(r)};
  }
  if (name == "exclude") return C{C::Exclude{m.remove_many<std::string>("paths")}};
  if (name == "build") {
    C::Build r;
    r.path = take<std::string>(m, "path");
    auto compression = take_required<std::size_t>(m, "compression");
    if (!compression) return std::unexpected(compression.error());
    // As with the dependency sources, the number read must equal the enumerator's value.
    r.compression = static_cast<KparCompression>(*compression);
    if (auto ok = flags(m, F{"allow_path_usage", &r.allow_path_usage}, F{"keep_index", &r.keep_index}); !ok)
      return std::unexpected(ok.error());
    return C{std::move(r)};
  }
  if (name == "publish") {
    auto path = take<std::string>(m, "path");
    auto index = take_required<commands::IndexLocation>(m, "index");
    if (!index) return std::unexpected(index.error());
    auto mode = take_required<std::size_t>(m, "trusted_publishing");
    if (!mode) return std::unexpected(mode.error());
    return C{C::Publish{std::move(path), std::move(*index), static_cast<TrustedPublishingMode>(*mode)}};
  }
  if (name == "auth") {
    auto auth = read_auth(m);
    if (!auth) return std::unexpected(auth.error());
    return C{C::Auth{std::move(*auth)}};
  }
  if (name == "lock") return C{C::Lock{read_resolution(m)}};
  if (name == "env") {
    C::Env r;
    // The subcommand is optional, so it is looked at before read_env, which would report its
    // absence as an error. Plain `kestro env` leaves r.command at its default, while `kestro env
    // list` fills it with List. A name that has_subcommand does not know also leaves it at its
    // default.
    if (m.subcommand() && EnvCommand::has_subcommand(m.subcommand()->name)) {
      auto env = read_env(m);
      if (!env) return std::unexpected(env.error());
      r.command = std::move(*env);
    }
    return C{std::move(r)};
  }
  if (name == "index") {
    auto index = read_index(m);
    if (!index) return std::unexpected(index.error());
    return C{C::Index{std::move(*index)}};
  }
  if (name == "sync") {
    C::Sync r{read_resolution(m)};
    if (auto ok = flags(m, F{"no_prune", &r.no_prune}); !ok) return std::unexpected(ok.error());
    return C{std::move(r)};
  }
  if (name == "info") {
    C::Info r;
    r.path = take<std::string>(m, "path");
    r.iri = take<iri::Iri>(m, "iri");
    r.auto_location = take<std::string>(m, "auto_location");
    if (auto ok = flags(m, F{"no_normalise", &r.no_normalise}); !ok) return std::unexpected(ok.error());
    r.resolution = read_resolution(m);
    // Info works with or without a subcommand, like env. Its own options are read from m first,
    // and InfoCommand then gets the same m to take the nested command from.
    if (m.subcommand() && InfoCommand::has_subcommand(m.subcommand()->name)) {
      auto info = InfoCommand::from_arg_matches(m);
      if (!info) return std::unexpected(info.error());
      r.command = std::move(*info);
    }
    return C{std::move(r)};
  }
  if (name == "sources") {
    auto sources = read_sources(m);
    if (!sources) return std::unexpected(sources.error());
    return C{C::Sources{*sources}};
  }
  if (name == "print-root") return C{C::PrintRoot{}};
  if (name == "experimental") {
    auto exp = read_experimental(m);
    if (!exp) return std::unexpected(exp.error());
    return C{C::Experimental{std::move(*exp)}};
  }
  return std::unexpected(detail::unrecognized_subcommand(name));
}

}  // namespace

// Decides whether read_command calls read_env at all, so this list must match the names handled
// there. A name missing here would be passed over without an error.
bool EnvCommand::has_subcommand(std::string_view name) {
  return name == "install" || name == "uninstall" || name == "list" || name == "sources";
}

std::expected<CliCommand, ParseError> CliCommand::from_arg_matches(ArgMatches& matches) {
  auto sub = detail::take_subcommand(matches);
  if (!sub) return std::unexpected(sub.error());
  return read_command(sub->name, *sub->matches);
}

// Global options come from the top-level matches, before CliCommand takes the subcommand out. A
// missing verbose, quiet or no_config is an error, while help, version and config_file may be
// absent.
std::expected<Args, ParseError> Args::from_arg_matches(ArgMatches& m) {
  GlobalOptions g;
  if (auto ok = flags(m, F{"verbose", &g.verbose}, F{"quiet", &g.quiet}, F{"no_config", &g.no_config}); !ok)
    return std::unexpected(ok.error());
  g.config_file = take<std::string>(m, "config_file");
  g.help = take<bool>(m, "help");
  auto command = CliCommand::from_arg_matches(m);
  if (!command) return std::unexpected(command.error());
  auto version = take<bool>(m, "version");
  return Args{std::move(g), std::move(*command), version};
}

namespace {

// Falls back to "kestro" when there are no words or when the first one gives no display name.
std::string shown_name(std::span<const std::string> words) {
  if (!words.empty())
    if (auto name = program_display_name(words.front())) return *name;
  return "kestro";
}

}  // namespace

std::expected<Args, ParseError> try_parse_args_with(Command& command, std::span<const std::string> words) {
  auto matches = parse_args(command, words);
  // Errors from the parser itself are returned as they are; only those raised while reading the
  // records go through format_error below.
  if (!matches) return std::unexpected(std::move(matches.error()));
  auto args = Args::from_arg_matches(*matches);
  if (args) return args;
  // The error is formatted against a newly built command tree, not the one that parse_args
  // received by mutable reference.
  Command fresh = build_cli_command();
  return std::unexpected(format_error(fresh, shown_name(words), args.error().kind(), args.error().text()));
}

std::expected<Args, ParseError> try_parse_args(std::span<const std::string> words) {
  Command command = build_cli_command();
  return try_parse_args_with(command, words);
}

// Returns text when the parse fails, whatever the kind of error, since requested help also arrives
// that way. A successful parse returns the chosen subcommand names from the outside in: `kestro
// env list` gives "env", "list", and no subcommand gives an empty list.
std::variant<std::vector<std::string>, std::string> render_long_help(std::span<const std::string> words) {
  Command command = build_cli_command();
  auto matches = parse_args(command, words);
  if (!matches) return strip_styles(matches.error().text());
  std::vector<std::string> chain;
  for (const ArgMatches* at = &*matches; at->subcommand(); at = at->subcommand()->matches.get())
    chain.push_back(at->subcommand()->name);
  return chain;
}

// Tries up to three ways to get help text. It first appends --help to the words; if that still
// parses as a normal command, it asks again through the help subcommand, so a chain of "env",
// "list" becomes `program help env list`. If that parses too, it renders help directly from a new
// command tree.
std::string host_long_help(std::string_view program, std::span<const std::string> args) {
  std::vector<std::string> words{std::string(program)};
  words.insert(words.end(), args.begin(), args.end());
  words.push_back("--help");
  auto first = render_long_help(words);
  if (auto* text = std::get_if<std::string>(&first)) return std::move(*text);
  std::vector<std::string> again{std::string(program), "help"};
  // The names are moved out of first, which is not read again afterwards.
  for (auto& name : std::get<std::vector<std::string>>(first)) again.push_back(std::move(name));
  auto second = render_long_help(again);
  if (auto* text = std::get_if<std::string>(&second)) return std::move(*text);
  Command command = build_cli_command();
  return strip_styles(render_help(command, program, {}, true));
}

}  // namespace kestro::cli
