// The records a parsed `kestro` command line yields: the option groups the
// commands share, one record per command and subcommand, the global
// options and the parsed invocation. Apart from the command tree and the
// parser (cli.hpp), so that the handlers and the run take their options
// without the parser; reading a record out of the matches is declared with
// the record and takes the parser's types as declared only.
#pragma once

#include "kestro/cli/namespace.hpp"

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kestro/cli/args/value_enums.hpp"
#include "kestro/commands/argument_types.hpp"
#include "kestro/commands/resolution_options.hpp"
#include "kestro/utils/iri.hpp"
#include "kestro/utils/semver.hpp"

namespace kestro::cli {

// The parser's types (argparse.hpp), which the records' readers take.
struct Command;
// A declaration is enough here because ArgMatches is taken by reference and ParseError is named
// only inside the return types of functions that are declared, not defined. A source that defines
// or calls one of those readers needs the complete types and must include argparse.hpp.
class ArgMatches;
class ParseError;

// Shared option groups.
using commands::ResolutionOptions;

struct ProjectSourceOptions {
  std::optional<std::string> from_path;
  std::optional<iri::Iri> from_url;
  std::optional<std::string> as_editable;
  std::optional<std::string> as_local_src;
  std::optional<std::string> as_local_kpar;
  std::optional<iri::Iri> as_remote_src;
  std::optional<iri::Iri> as_remote_kpar;
  std::optional<iri::Iri> as_remote_git;
  bool operator==(const ProjectSourceOptions&) const = default;
};

struct InstallOptions {
  bool allow_overwrite = false;
  bool allow_multiple = false;
  bool no_deps = false;
  bool operator==(const InstallOptions&) const = default;
};

struct SourcesOptions {
  DependencySources deps = DependencySources::Deps;
  bool only_deps = false;
  bool operator==(const SourcesOptions&) const = default;
};

// Project locators: exactly one field is present after a parse.
struct AddProjectLocatorArgs {
  // The type itself does not enforce the rule above: both fields can be empty or set together.
  // Code that fills the record without the parser has to keep it. RemoveProjectLocatorArgs is an
  // alias, so a field added here also appears in the remove command, and the two cannot be told
  // apart by overloading.
  std::optional<iri::Iri> iri;
  std::optional<std::string> path;
  bool operator==(const AddProjectLocatorArgs&) const = default;
};
using RemoveProjectLocatorArgs = AddProjectLocatorArgs;
struct CloneProjectLocatorArgs {
  std::optional<std::string> auto_location;
  std::optional<iri::Iri> iri;
  std::optional<std::string> path;
  bool operator==(const CloneProjectLocatorArgs&) const = default;
};
struct ExpAddProjectLocatorArgs {
  std::optional<std::string> dir;
  std::optional<std::string> kpar_path;
  bool operator==(const ExpAddProjectLocatorArgs&) const = default;
};

// The alternatives can be compared, but AuthCommand declares no operator== of its own, so compare
// the `command` members. A default-built AuthCommand holds Status, the first alternative.
struct AuthCommand {
  struct Status {
    bool operator==(const Status&) const = default;
  };
  struct Login {
    std::optional<std::string> index_url;
    // Only the choice is recorded; Login has no field for the token text.
    bool token_stdin = false;
    bool operator==(const Login&) const = default;
  };
  struct Whoami {
    std::optional<std::string> index_url;
    bool operator==(const Whoami&) const = default;
  };
  struct Logout {
    std::optional<std::string> index_url;
    bool operator==(const Logout&) const = default;
  };
  std::variant<Status, Login, Whoami, Logout> command;
};

struct EnvCommand {
  struct Install {
    iri::Iri iri;
    // Plain text at this stage, as in Uninstall, whereas the version in Sources is already a
    // parsed VersionReq. A handler that needs a version here has to convert the text and deal with
    // failure itself.
    std::optional<std::string> version;
    std::optional<std::string> path;
    InstallOptions install;
    ResolutionOptions resolution;
  };
  struct Uninstall {
    iri::Iri iri;
    std::optional<std::string> version;
  };
  struct List {};
  struct Sources {
    iri::Iri iri;
    std::optional<semver::VersionReq> version;
    SourcesOptions sources;
  };
  std::variant<Install, Uninstall, List, Sources> command;

  static bool has_subcommand(std::string_view name);
};

// The default state names neither a version nor the project, and the type also permits both at
// once, so a reader of this record should not infer one field from the other.
struct IndexRemoveTarget {
  std::optional<std::string> version;
  bool project = false;
};

struct IndexCommand {
  struct Init {
    std::optional<std::string> index_root;
  };
  struct Add {
    // Optional here but required in Yank and Remove. In all three the IRI stays a std::string,
    // unlike the iri::Iri in EnvCommand.
    std::optional<std::string> iri;
    std::string kpar_path;
    std::optional<std::string> index_root;
  };
  struct Yank {
    std::string iri;
    std::string version;
    std::optional<std::string> index_root;
  };
  struct Remove {
    std::string iri;
    IndexRemoveTarget target;
    std::optional<std::string> index_root;
  };
  std::variant<Init, Add, Yank, Remove> command;
};

struct ExperimentalCommand {
  struct Add {
    ExpAddProjectLocatorArgs locator;
    bool no_lock = false;
    bool no_sync = false;
    bool no_prune = false;
    ResolutionOptions resolution;
  };
  struct Remove {
    std::string publisher;
    std::string name;
    bool no_lock = false;
    bool no_sync = false;
    bool no_prune = false;
    ResolutionOptions resolution;
  };
  std::variant<Add, Remove> command;
};

// The field subcommands of `info`, one record each.
struct InfoCommand {
  struct Name {
    std::optional<std::string> set;
  };
  struct Publisher {
    std::optional<std::string> set;
  };
  struct Description {
    std::optional<std::string> set;
    bool clear = false;
  };
  struct Version {
    std::optional<std::string> set;
    bool no_semver = false;
  };
  struct License {
    std::optional<std::string> set;
    bool no_spdx = false;
    bool clear = false;
  };
  // The shared fields of the list-valued subcommands. The first four match the parameters of
  // list_field_edit, while `numbered` concerns reads. ListEdit is not itself an alternative of the
  // variant: std::get_if must name Maintainer or Topic, though a visitor overload taking ListEdit
  // by reference accepts both.
  struct ListEdit {
    std::optional<std::string> set;
    bool clear = false;
    std::optional<std::string> add;
    std::optional<std::uint64_t> remove;
    bool numbered = false;
  };
  struct Maintainer : ListEdit {};
  struct Website {
    std::optional<iri::Iri> set;
    bool clear = false;
  };
  struct Topic : ListEdit {};
  struct Usage {
    bool numbered = false;
  };
  struct Index {
    bool numbered = false;
  };
  struct Created {};
  struct Metamodel {
    std::optional<MetamodelKind> set;
    // This has a value even when no release was given, so it cannot show whether the user chose
    // one. The other values of the record are optional and can.
    MetamodelRelease release = MetamodelRelease::R20250201;
    std::optional<std::uint32_t> release_custom;
    std::optional<std::string> set_custom;
    bool clear = false;
  };
  struct IncludesDerived {
    // Three states: absent, true and false. Testing the optional itself asks only whether a value
    // is present, so a `set` holding false still passes `if (set)`; dereference it to get the
    // value.
    std::optional<bool> set;
    bool clear = false;
  };
  struct IncludesImplied {
    std::optional<bool> set;
    bool clear = false;
  };
  struct Checksum {
    bool numbered = false;
  };
  std::variant<Name, Publisher, Description, Version, License, Maintainer, Website, Topic, Usage, Index, Created,
               Metamodel, IncludesDerived, IncludesImplied, Checksum>
      command;

  // Adds the fifteen field subcommands to `info`.
  static void augment_subcommands(Command& info);
  static bool has_subcommand(std::string_view name);
  // Takes the matches of `info` itself, not the root's. They are passed as non-const because
  // ArgMatches hands out values by removing them: after remove_one the argument counts as absent,
  // so a second read of the same matches would not find it.
  static std::expected<InfoCommand, ParseError> from_arg_matches(ArgMatches& info_matches);
};

// The record of each top-level command, in the order of the command list.
struct CliCommand {
  struct Init {
    std::optional<std::string> path;
    std::optional<std::string> name;
    std::string publisher;
    std::optional<std::string> version;
    bool no_semver = false;
    std::optional<std::string> license;
    bool no_spdx = false;
  };
  struct New {
    std::vector<std::string> args;
  };
  struct Add {
    AddProjectLocatorArgs locator;
    std::optional<std::string> version_constraint;
    bool no_lock = false;
    bool no_sync = false;
    bool no_prune = false;
    ResolutionOptions resolution;
    // The pointer makes Add move-only, and with it CliCommand and Args, so these records are moved
    // rather than copied. It starts out null in an Add built by hand, which must allocate the
    // options before passing the record on.
    std::unique_ptr<ProjectSourceOptions> source;  // always set
  };
  struct Remove {
    RemoveProjectLocatorArgs locator;
    bool no_lock = false;
    bool no_sync = false;
    bool no_prune = false;
    ResolutionOptions resolution;
  };
  struct Clone {
    CloneProjectLocatorArgs locator;
    std::optional<std::string> target;
    std::optional<std::string> version;
    bool no_deps = false;
    ResolutionOptions resolution;
  };
  struct Include {
    std::vector<std::string> paths;
    bool compute_checksum = false;
    bool no_index_symbols = false;
  };
  struct Exclude {
    std::vector<std::string> paths;
  };
  struct Build {
    std::optional<std::string> path;
    KparCompression compression = KparCompression::Deflated;
    bool allow_path_usage = false;
    bool keep_index = false;
  };
  struct Publish {
    std::optional<std::string> path;
    commands::IndexLocation index;
    TrustedPublishingMode trusted_publishing = TrustedPublishingMode::Auto;
  };
  struct Auth {
    AuthCommand command;
  };
  struct Lock {
    ResolutionOptions resolution;
  };
  struct Env {
    // Empty when `env` is given without a subcommand. Auth and Index hold their command directly
    // and so have no such state.
    std::optional<EnvCommand> command;
  };
  struct Index {
    IndexCommand command;
  };
  struct Sync {
    ResolutionOptions resolution;
    bool no_prune = false;
  };
  struct Info {
    std::optional<std::string> path;
    std::optional<iri::Iri> iri;
    std::optional<std::string> auto_location;
    bool no_normalise = false;
    ResolutionOptions resolution;
    // Empty when no field subcommand was chosen. Otherwise the variant inside tells which field is
    // meant.
    std::optional<InfoCommand> command;
  };
  struct Sources {
    SourcesOptions sources;
  };
  struct PrintRoot {};
  struct Experimental {
    ExperimentalCommand command;
  };
  // The alternative held is the only record of which command was chosen, which is why commands
  // without options, such as PrintRoot, still have an empty struct. Equal short names in other
  // records, such as IndexCommand::Add, are separate types.
  std::variant<Init, New, Add, Remove, Clone, Include, Exclude, Build, Publish, Auth, Lock, Env, Index, Sync, Info,
               Sources, PrintRoot, Experimental>
      command;

  // Reads the chosen top-level command out of the root's matches.
  static std::expected<CliCommand, ParseError> from_arg_matches(ArgMatches& matches);
};

struct GlobalOptions {
  bool verbose = false;
  bool quiet = false;
  bool no_config = false;
  std::optional<std::string> config_file;
  // An optional flag keeps "not given" apart from an explicit false, which the plain bools above
  // cannot do. `version` in Args works the same way.
  std::optional<bool> help;
};

// A parsed invocation.
struct Args {
  GlobalOptions global;
  CliCommand command;
  std::optional<bool> version;

  // Call it once per parse, since reading takes values out of the matches. Global options can be
  // read at the root even when typed after a subcommand, because the parser makes them visible at
  // every level of the chosen path.
  static std::expected<Args, ParseError> from_arg_matches(ArgMatches& matches);
};

}  // namespace kestro::cli
