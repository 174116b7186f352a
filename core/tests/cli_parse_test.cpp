// The `kestro` command line through its parse entry: outcomes, records,
// refusals, field edits and help pages.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>

#include "kestro/cli/args/info_args.hpp"
#include "kestro/cli/cli.hpp"

namespace kestro::cli::cli_parse_test {
namespace {

// Sets (or unsets, for nullopt) environment variables for one scope; the
// command reads them when it is built.
class EnvScope {
 public:
  // The four variables named here are unset unless the caller gives them, so settings on the
  // machine that runs the tests can't change a result. The map is taken by value because these
  // defaults are added to it.
  explicit EnvScope(std::map<std::string, std::optional<std::string>> vars) {
    for (const char* name : {"KESTRO_NO_CONFIG", "KESTRO_CONFIG_FILE", "KESTRO_INDEX", "KESTRO_DEFAULT_INDEX"})
      if (!vars.contains(name)) vars[name] = std::nullopt;
    for (const auto& [name, value] : vars) {
      // getenv returns a pointer into the environment, which a later setenv may invalidate. The
      // old value is copied into saved_ before the variable is changed.
      const char* old = std::getenv(name.c_str());
      saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
      if (value) setenv(name.c_str(), value->c_str(), 1);
      else unsetenv(name.c_str());
    }
  }
  // Puts back the old values, and unsets again what was unset before. Map keys are unique, so each
  // name was saved once and the order of restoring doesn't matter. The environment belongs to the
  // whole process, so scopes should nest and not overlap across threads.
  ~EnvScope() {
    for (const auto& [name, value] : saved_) {
      if (value) setenv(name.c_str(), value->c_str(), 1);
      else unsetenv(name.c_str());
    }
  }

 private:
  // Old values by name. nullopt means the variable was not set, which differs from being set to an
  // empty string.
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Parses words as if typed after `kestro`. The scope lives until the function returns, so the
// variables are in place while the command is built and read, and are restored before the caller
// sees the result.
std::expected<Args, ParseError> parse(std::vector<std::string> words,
                                      std::map<std::string, std::optional<std::string>> env = {}) {
  EnvScope scope(std::move(env));
  // The parser expects the program name as its first word, as in argv. The rows leave it out.
  words.insert(words.begin(), "kestro");
  return try_parse_args(words);
}

// Gives a printable text for either outcome. error() must not be called on a result that holds a
// value, hence the fixed word for a successful parse.
std::string plain_error(const std::expected<Args, ParseError>& got) {
  return got ? std::string("<parsed>") : strip_styles(got.error().text());
}

// Returns a reference into the variant, valid as long as the parsed Args. A wrong alternative
// throws, which GoogleTest reports as a failure of the running test, so the checks can use the
// result without testing a pointer.
template <typename T, typename V>
const T& get_as(const V& variant) {
  const T* p = std::get_if<T>(&variant);
  if (!p) throw std::runtime_error("another variant");
  return *p;
}

// Help and version also come back through the error side of the result, so this table covers them
// together with real mistakes. What tells them apart is the kind and the exit code.
TEST(CliOutcome, HelpVersionAndErrors) {
  // A bare `kestro` or `auth` prints help for the missing subcommand. Once something is given, the
  // same omission becomes MissingSubcommand: `-v` does that, and so does a value from
  // KESTRO_CONFIG_FILE. A bad value in a variable is reported even when no words are given.
  struct Case {
    std::vector<std::string> words;
    std::map<std::string, std::optional<std::string>> env;
    ErrorKind kind;
    // Pieces that must appear in the text and, in `lacks`, pieces that must not. Both are searched
    // with the styles stripped, so an escape between two words can't hide a match.
    std::vector<std::string> contains;
    std::vector<std::string> lacks;
  } cases[] = {
      {{"-V"}, {}, ErrorKind::DisplayVersion, {}, {}},
      {{"--version"}, {}, ErrorKind::DisplayVersion, {}, {}},
      {{}, {}, ErrorKind::DisplayHelpOnMissingArgumentOrSubcommand,
       {"A package manager for SysML v2 and KerML\n", "Usage: kestro", "Commands:", "kestro v0.2.1"},
       {"Documentation:"}},
      {{}, {{"KESTRO_CONFIG_FILE", "x.toml"}}, ErrorKind::MissingSubcommand, {"needs a subcommand"}, {"Commands:"}},
      {{}, {{"KESTRO_NO_CONFIG", "true"}}, ErrorKind::MissingSubcommand, {}, {}},
      {{}, {{"KESTRO_NO_CONFIG", "1"}}, ErrorKind::InvalidValue, {"KESTRO_NO_CONFIG"}, {}},
      {{"-h"}, {}, ErrorKind::DisplayHelp, {"Documentation:\n<https://", "Global options:", "-V, --version"}, {}},
      {{"help", "add"}, {}, ErrorKind::DisplayHelp, {"Usage: kestro add"}, {"Developed by:"}},
      {{"add", "--help"}, {}, ErrorKind::DisplayHelp, {"Deprecation notice"}, {"Developed by:"}},
      {{"help", "nope"}, {}, ErrorKind::InvalidSubcommand, {"nope"}, {}},
      {{"sync", "-V"}, {}, ErrorKind::UnknownArgument, {"`-V`", "Usage: kestro sync"}, {}},
      {{"-v", "-q", "sync"}, {}, ErrorKind::ArgumentConflict, {"--verbose", "--quiet"}, {}},
      {{"-v", "sync", "-q"}, {}, ErrorKind::ArgumentConflict, {}, {}},
      {{"-v"}, {}, ErrorKind::MissingSubcommand, {}, {}},
      {{"sync"}, {{"KESTRO_NO_CONFIG", "1"}}, ErrorKind::InvalidValue, {"possible values: true, false"}, {}},
      {{"auth"}, {}, ErrorKind::DisplayHelpOnMissingArgumentOrSubcommand,
       {"Manage stored credentials", "Usage: kestro auth", "login"}, {"Developed by:"}},
      {{"index"}, {}, ErrorKind::DisplayHelpOnMissingArgumentOrSubcommand, {"Usage: kestro index"}, {}},
      {{"auth", "-v"}, {}, ErrorKind::MissingSubcommand, {}, {}},
      {{"auth", "status", "extra"}, {}, ErrorKind::TooManyValues, {"extra"}, {}},
      {{"frobnicate"}, {}, ErrorKind::InvalidSubcommand, {"frobnicate"}, {}},
      {{"print-root", "x"}, {}, ErrorKind::TooManyValues, {}, {}},
      {{"init"}, {}, ErrorKind::MissingRequiredArgument, {"--publisher <PUBLISHER>"}, {}},
      {{"init", "--publisher", "p", "--no-semver"}, {}, ErrorKind::MissingRequiredArgument, {"--version <VERSION>"}, {}},
      {{"publish"}, {}, ErrorKind::MissingRequiredArgument, {"--index <URL>"}, {}},
      {{"publish", "--index", "ftp://x/"}, {}, ErrorKind::ValueValidation, {"--index <URL>"}, {}},
      {{"add"}, {}, ErrorKind::MissingRequiredArgument, {"<IRI|--path <PATH>>"}, {}},
      {{"add", "pkg:kestro/acme/widgets", "-p", "x"}, {}, ErrorKind::ArgumentConflict, {}, {}},
      {{"add", "a:b", "--from-path", "x", "--as-editable", "y"}, {}, ErrorKind::ArgumentConflict, {}, {}},
      {{"build", "-c", "Stored"}, {}, ErrorKind::InvalidValue, {"possible values: stored, deflated"}, {}},
      {{"clone", "-p", "x"}, {}, ErrorKind::UnknownArgument, {}, {}},
      {{"clone", "loc", "--iri", "a:b"}, {}, ErrorKind::ArgumentConflict, {}, {}},
      {{"env", "install", "foo/bar"}, {}, ErrorKind::ValueValidation, {}, {}},
      {{"env", "uninstall"}, {}, ErrorKind::MissingRequiredArgument, {"<IRI>"}, {}},
      {{"env", "sources", "a:b", "not a req"}, {}, ErrorKind::ValueValidation, {}, {}},
      {{"env", "list", "x"}, {}, ErrorKind::TooManyValues, {}, {}},
      {{"index", "yank", "x"}, {}, ErrorKind::MissingRequiredArgument, {"--version <VERSION>"}, {}},
      {{"index", "remove", "x"}, {}, ErrorKind::MissingRequiredArgument, {"--version <VERSION>|--project"}, {}},
      {{"index", "remove", "x", "--version", "1", "--project"}, {}, ErrorKind::ArgumentConflict, {}, {}},
      {{"experimental"}, {}, ErrorKind::DisplayHelpOnMissingArgumentOrSubcommand, {"Usage: kestro experimental"}, {}},
      {{"experimental", "add"}, {}, ErrorKind::MissingRequiredArgument, {"<--dir <DIR>|--kpar-path <KPAR_PATH>>"}, {}},
      {{"experimental", "add", "--no-lock"}, {}, ErrorKind::MissingRequiredArgument, {"--dir"}, {}},
      {{"experimental", "remove", "pub"}, {}, ErrorKind::MissingRequiredArgument, {"<NAME>"}, {}},
      {{"sources", "--deps", "all"}, {}, ErrorKind::InvalidValue, {"none, deps, deps-std, std"}, {}},
      {{"info", "-p", "a", "-a", "b"}, {}, ErrorKind::ArgumentConflict, {"--path <PATH>", "--auto-location"}, {}},
      {{"info", "--iri", "not an iri"}, {}, ErrorKind::ValueValidation, {}, {}},
      {{"sync", "--no-prune=yes"}, {}, ErrorKind::UnexpectedValue, {}, {}},
      {{"sync", "--no-prune", "--no-prune"}, {}, ErrorKind::RepeatedArgument, {}, {}},
      {{"init", "--name"}, {}, ErrorKind::MissingValue, {"--name <NAME>"}, {}},
      {{"include", std::string("\xff")}, {}, ErrorKind::InvalidUtf8, {}, {}},
  };
  for (const auto& c : cases) {
    std::string label;
    for (const auto& w : c.words) label += w + " ";
    auto got = parse(c.words, c.env);
    // Stops the whole test at the first row that parses, because the lines below call error(),
    // which needs a failed result.
    ASSERT_FALSE(got) << label;
    EXPECT_EQ(got.error().kind(), c.kind) << label << "\n" << got.error().text();
    // Help that was asked for exits with 0. Help shown because a subcommand is missing has a kind
    // of its own and exits with 2, so a script that runs bare `kestro` sees a failure.
    bool success = c.kind == ErrorKind::DisplayHelp || c.kind == ErrorKind::DisplayVersion;
    EXPECT_EQ(got.error().exit_code(), success ? 0 : 2) << label;
    EXPECT_EQ(got.error().is_success(), success) << label;
    std::string text = strip_styles(got.error().text());
    for (const auto& piece : c.contains) EXPECT_NE(text.find(piece), std::string::npos) << label << "\n" << text;
    for (const auto& piece : c.lacks) EXPECT_EQ(text.find(piece), std::string::npos) << label << "\n" << text;
  }
  // Compared without stripping, which also shows that the version line carries no styles.
  EXPECT_EQ(parse({"-V"}).error().text(), "kestro 0.2.1\n");
  EXPECT_EQ(parse({"--version"}).error().text(), "kestro 0.2.1\n");
  // The top-level long help ends with the footer of its template.
  std::string help = strip_styles(parse({"--help"}).error().text());
  // Checks the exact tail with its blank line, where the table above could only look for pieces.
  EXPECT_TRUE(help.ends_with("\n\nkestro v0.2.1\nDeveloped by: Quellgard <kestro@quellgard.dev>\n")) << help;
  EXPECT_TRUE(help.starts_with("A package manager for SysML v2 and KerML\n\nDocumentation:\n")) << help;
  // At the top level the short and the long flag give the same page.
  EXPECT_EQ(help, strip_styles(parse({"-h"}).error().text()));
  EXPECT_NE(parse({"--help"}).error().text().find("\x1b["), std::string::npos) << "the help is styled";
}

// Calls the parse entry directly, since the parse helper would put its own program name in front.
// The usage line must show `kestro`, not the path it was started by.
TEST(CliOutcome, ProgramPathShowsItsLastComponent) {
  EnvScope scope({});
  std::vector<std::string> words = {"/usr/local/bin/kestro", "sync", "--bogus"};
  auto got = try_parse_args(words);
  ASSERT_FALSE(got);
  std::string text = strip_styles(got.error().text());
  EXPECT_NE(text.find("Usage: kestro sync"), std::string::npos) << text;
  EXPECT_EQ(text.find("/usr/local"), std::string::npos) << text;
}

TEST(CliRecords, CommandsAndOptions) {
  struct Case {
    std::vector<std::string> words;
    std::map<std::string, std::optional<std::string>> env;
    // Returns void because GoogleTest's ASSERT macros need that. A failed ASSERT inside a check
    // leaves just that check, and the loop goes on with the next row.
    std::function<void(const Args&)> check;
  } cases[] = {
      {{"build"}, {}, [](const Args& a) {
         auto& b = get_as<CliCommand::Build>(a.command.command);
         // Deflated is the default when `-c` is absent. The next row picks Stored and shows that
         // options may stand on both sides of the path.
         EXPECT_EQ(b.compression, KparCompression::Deflated);
         EXPECT_FALSE(b.path);
         EXPECT_FALSE(b.allow_path_usage || b.keep_index);
       }},
      {{"build", "-c", "stored", "out.kpar", "-a"}, {}, [](const Args& a) {
         auto& b = get_as<CliCommand::Build>(a.command.command);
         EXPECT_EQ(b.compression, KparCompression::Stored);
         EXPECT_EQ(b.path, "out.kpar");
         EXPECT_TRUE(b.allow_path_usage);
       }},
      {{"sync", "--index", "a,b", "--index", "c"}, {}, [](const Args& a) {
         auto& s = get_as<CliCommand::Sync>(a.command.command);
         // Commas split a value and repeated options append in order: "a,b" followed by "c" gives
         // three entries.
         EXPECT_EQ(s.resolution.index, (std::vector<std::string>{"a", "b", "c"}));
         EXPECT_FALSE(s.no_prune);
       }},
      {{"sync"}, {{"KESTRO_INDEX", "a,b"}}, [](const Args& a) {
         auto& s = get_as<CliCommand::Sync>(a.command.command);
         // The variable's value is split at commas in the same way as the option's.
         EXPECT_EQ(s.resolution.index, (std::vector<std::string>{"a", "b"}));
       }},
      {{"sync", "--index", "c", "--no-prune"}, {{"KESTRO_INDEX", "a,b"}}, [](const Args& a) {
         auto& s = get_as<CliCommand::Sync>(a.command.command);
         // A value on the command line replaces the variable's list and is not added to it: "a,b"
         // from KESTRO_INDEX is gone and just "c" remains.
         EXPECT_EQ(s.resolution.index, (std::vector<std::string>{"c"}));
         EXPECT_TRUE(s.no_prune);
       }},
      {{"lock", "--default-index", "x", "y", "--include-std"}, {}, [](const Args& a) {
         auto& l = get_as<CliCommand::Lock>(a.command.command);
         // One occurrence of the option takes several words, so both "x" and "y" become values
         // without a comma.
         EXPECT_EQ(l.resolution.default_index, (std::vector<std::string>{"x", "y"}));
         EXPECT_TRUE(l.resolution.include_std);
       }},
      {{"add", "acme/widgets"}, {}, [](const Args& a) {
         auto& r = get_as<CliCommand::Add>(a.command.command);
         ASSERT_TRUE(r.locator.iri);
         // The shorthand of two names joined by a slash is expanded to a `pkg:kestro/` IRI before
         // it reaches the record.
         EXPECT_EQ(r.locator.iri->as_str(), "pkg:kestro/acme/widgets");
         EXPECT_FALSE(r.locator.path);
         ASSERT_TRUE(r.source);
         // Without a source option the record still holds a source, equal to a default-built one.
         // Code that reads it can't take its presence as a sign that the user chose a source.
         EXPECT_EQ(*r.source, ProjectSourceOptions{});
       }},
      {{"add", "https://example.com/p", "^1.2", "--no-lock", "--as-remote-git", "https://example.com/p.git"}, {},
       [](const Args& a) {
         auto& r = get_as<CliCommand::Add>(a.command.command);
         EXPECT_EQ(r.locator.iri->as_str(), "https://example.com/p");
         EXPECT_EQ(r.version_constraint, "^1.2");
         EXPECT_TRUE(r.no_lock);
         // `--no-lock` leaves no_sync false in the record, so a reader of the record that wants
         // one to imply the other has to work that out itself.
         EXPECT_FALSE(r.no_sync);
         EXPECT_EQ(r.source->as_remote_git->as_str(), "https://example.com/p.git");
       }},
      {{"add", "x:y/z", "--index", "i1", "i2"}, {}, [](const Args& a) {
         // Words after `--index` are indexes, not the version constraint;
         // `x:y/z` is an IRI before it is shorthand.
         auto& r = get_as<CliCommand::Add>(a.command.command);
         EXPECT_EQ(r.locator.iri->as_str(), "x:y/z");
         EXPECT_EQ(r.resolution.index, (std::vector<std::string>{"i1", "i2"}));
         EXPECT_FALSE(r.version_constraint);
       }},
      {{"rm", "acme/widgets"}, {}, [](const Args& a) {
         auto& r = get_as<CliCommand::Remove>(a.command.command);
         // `rm` yields the same record as `remove`, and the shorthand is expanded here as it is
         // for `add`, so both commands arrive at the same IRI.
         EXPECT_EQ(r.locator.iri->as_str(), "pkg:kestro/acme/widgets");
       }},
      {{"remove", "-p", "../lib"}, {}, [](const Args& a) {
         auto& r = get_as<CliCommand::Remove>(a.command.command);
         EXPECT_EQ(r.locator.path, "../lib");
         EXPECT_FALSE(r.locator.iri);
       }},
      {{"info", "--url", "https://example.com/x", "--no-normalize"}, {}, [](const Args& a) {
         auto& r = get_as<CliCommand::Info>(a.command.command);
         // `--url` is another spelling of `--iri` and fills the same member. Likewise
         // `--no-normalize` sets no_normalise, while the next row shows that `--iri` alone leaves
         // it false.
         EXPECT_EQ(r.iri->as_str(), "https://example.com/x");
         EXPECT_TRUE(r.no_normalise);
         EXPECT_FALSE(r.command);
       }},
      {{"info", "--iri", "https://example.com/x"}, {}, [](const Args& a) {
         auto& r = get_as<CliCommand::Info>(a.command.command);
         EXPECT_EQ(r.iri->as_str(), "https://example.com/x");
         EXPECT_FALSE(r.no_normalise);
       }},
      {{"info", "name", "--include-std"}, {}, [](const Args& a) {
         auto& r = get_as<CliCommand::Info>(a.command.command);
         // The option stands after the field name `name`, yet it lands in the resolution options
         // of the outer Info record.
         EXPECT_TRUE(r.resolution.include_std);
         ASSERT_TRUE(r.command);
         // A field named without an edit option leaves `set` empty, which is later read as a
         // request to show the field.
         EXPECT_FALSE(get_as<InfoCommand::Name>(r.command->command).set);
       }},
      {{"publish", "--index", "https://example.com/index/", "--trusted-publishing", "false"}, {}, [](const Args& a) {
         auto& r = get_as<CliCommand::Publish>(a.command.command);
         // "false" is accepted as another word for `never`. The match is exact: the refusal table
         // below has "False" turned down.
         EXPECT_EQ(r.trusted_publishing, TrustedPublishingMode::Never);
       }},
      {{"publish", "--index=https://example.com/index/"}, {}, [](const Args& a) {
         auto& r = get_as<CliCommand::Publish>(a.command.command);
         EXPECT_EQ(r.trusted_publishing, TrustedPublishingMode::Auto);
       }},
      {{"init", "dir", "--publisher", "Acme", "--version", "1.0.0", "--no-semver", "--licence", "MIT"}, {},
       [](const Args& a) {
         auto& r = get_as<CliCommand::Init>(a.command.command);
         EXPECT_EQ(r.path, "dir");
         EXPECT_EQ(r.publisher, "Acme");
         EXPECT_EQ(r.version, "1.0.0");
         // --no-semver needs --version beside it; the outcome table refuses it alone. The
         // `--licence` spelling ends up in `license`.
         EXPECT_TRUE(r.no_semver);
         EXPECT_EQ(r.license, "MIT");
       }},
      {{"new", "--name", "x", "--help"}, {}, [](const Args& a) {
         auto& r = get_as<CliCommand::New>(a.command.command);
         // Once a first word follows `new`, the rest is kept raw, even `--help`. That lets the
         // command answer with its own message instead of an option error or a help page.
         EXPECT_EQ(r.args, (std::vector<std::string>{"--name", "x", "--help"}));
       }},
      {{"include", "a.sysml", "--compute-checksum", "b.sysml", "c.kerml"}, {}, [](const Args& a) {
         auto& r = get_as<CliCommand::Include>(a.command.command);
         // Paths before and after the flag are gathered into one list in the order typed, and the
         // flag takes none of them as its value.
         EXPECT_EQ(r.paths, (std::vector<std::string>{"a.sysml", "b.sysml", "c.kerml"}));
         EXPECT_TRUE(r.compute_checksum);
       }},
      {{"include"}, {}, [](const Args& a) {
         // An empty list of paths parses without error, so the command itself has to deal with
         // having nothing to include.
         EXPECT_TRUE(get_as<CliCommand::Include>(a.command.command).paths.empty());
       }},
      {{"clone", "-V", "1.2.3", "-t", "dest", "--uri", "https://example.com/p"}, {}, [](const Args& a) {
         auto& r = get_as<CliCommand::Clone>(a.command.command);
         // Within `clone`, `-V` takes the project's version. At the top level the same letter
         // prints the program's version.
         EXPECT_EQ(r.version, "1.2.3");
         EXPECT_EQ(r.target, "dest");
         EXPECT_EQ(r.locator.iri->as_str(), "https://example.com/p");
       }},
      {{"clone", "somedir"}, {}, [](const Args& a) {
         auto& r = get_as<CliCommand::Clone>(a.command.command);
         // A bare word isn't sorted into IRI or path while parsing. It is kept as typed, and iri
         // and path stay empty, so deciding between them is left for later.
         EXPECT_EQ(r.locator.auto_location, "somedir");
         EXPECT_FALSE(r.locator.iri || r.locator.path);
       }},
      {{"env"}, {}, [](const Args& a) {
         // `env` is complete without a subcommand, unlike `auth` and `index`, which print help and
         // fail. Readers must therefore test `command` before using it.
         EXPECT_FALSE(get_as<CliCommand::Env>(a.command.command).command);
       }},
      {{"env", "install", "pkg:kestro/a/b", "1.0", "--path", "p", "--no-deps", "--allow-multiple"}, {},
       [](const Args& a) {
         auto& e = get_as<CliCommand::Env>(a.command.command);
         auto& i = get_as<EnvCommand::Install>(e.command->command);
         EXPECT_EQ(i.version, "1.0");
         EXPECT_EQ(i.path, "p");
         // The two true members come from the two flags given; the first member belongs to a flag
         // that is absent. The initialiser goes by position, so reordering the members of
         // InstallOptions would change what this row checks.
         EXPECT_EQ(i.install, (InstallOptions{false, true, true}));
       }},
      {{"env", "sources", "pkg:kestro/a/b", "1.2"}, {}, [](const Args& a) {
         auto& e = get_as<CliCommand::Env>(a.command.command);
         auto& s = get_as<EnvCommand::Sources>(e.command->command);
         // "1.2" is read as a version requirement here, and the outcome table shows "not a req"
         // refused. `env install` above keeps its version as the text "1.0".
         ASSERT_TRUE(s.version);
         // Deps is the default when `--deps` is absent.
         EXPECT_EQ(s.sources.deps, DependencySources::Deps);
       }},
      {{"sources", "--deps", "none", "--only-deps"}, {}, [](const Args& a) {
         auto& s = get_as<CliCommand::Sources>(a.command.command);
         EXPECT_EQ(s.sources, (SourcesOptions{DependencySources::None, true}));
       }},
      {{"auth", "login", "https://example.com/i/", "--token-stdin"}, {}, [](const Args& a) {
         auto& r = get_as<CliCommand::Auth>(a.command.command);
         EXPECT_EQ(get_as<AuthCommand::Login>(r.command.command),
                   (AuthCommand::Login{"https://example.com/i/", true}));
       }},
      {{"index", "remove", "x", "--project"}, {}, [](const Args& a) {
         auto& r = get_as<CliCommand::Index>(a.command.command);
         auto& rm = get_as<IndexCommand::Remove>(r.command.command);
         EXPECT_TRUE(rm.target.project);
         EXPECT_FALSE(rm.target.version);
       }},
      {{"index", "add", "--kpar-path", "k.kpar", "not an iri"}, {}, [](const Args& a) {
         auto& r = get_as<CliCommand::Index>(a.command.command);
         // `index add` takes this text as it is and does not check that it is an IRI, whereas
         // `info --iri` refuses the same words while parsing.
         EXPECT_EQ(get_as<IndexCommand::Add>(r.command.command).iri, "not an iri");
       }},
      {{"experimental", "add", "--kpar-path", "a.kpar", "--no-lock"}, {}, [](const Args& a) {
         auto& r = get_as<CliCommand::Experimental>(a.command.command);
         auto& add = get_as<ExperimentalCommand::Add>(r.command.command);
         // One of `--dir` and `--kpar-path` must be given; the outcome table shows that
         // `--no-lock` on its own does not meet that demand.
         EXPECT_EQ(add.locator.kpar_path, "a.kpar");
         EXPECT_TRUE(add.no_lock);
         EXPECT_FALSE(add.no_sync);
       }},
      {{"print-root", "--quiet"}, {{"KESTRO_CONFIG_FILE", "env.toml"}}, [](const Args& a) {
         EXPECT_TRUE(std::holds_alternative<CliCommand::PrintRoot>(a.command.command));
         // A global option may follow the subcommand and still reaches the global record, as `-v`
         // does in the next row.
         EXPECT_TRUE(a.global.quiet);
         EXPECT_EQ(a.global.config_file, "env.toml");
       }},
      {{"--config-file", "cli.toml", "sync", "-v"}, {{"KESTRO_CONFIG_FILE", "env.toml"}, {"KESTRO_NO_CONFIG", "true"}},
       [](const Args& a) {
         // The command line wins over KESTRO_CONFIG_FILE. KESTRO_NO_CONFIG is a separate option,
         // so its "true" still applies, and the two can be set together without a conflict.
         EXPECT_EQ(a.global.config_file, "cli.toml");
         EXPECT_TRUE(a.global.verbose);
         EXPECT_TRUE(a.global.no_config);
         EXPECT_FALSE(a.global.help);
         EXPECT_FALSE(a.version);
       }},
  };
  for (const auto& c : cases) {
    std::string label;
    for (const auto& w : c.words) label += w + " ";
    auto got = parse(c.words, c.env);
    // Prints the parse error in plain text on failure, and stops the test because the check below
    // dereferences the result.
    ASSERT_TRUE(got) << label << "\n" << plain_error(got);
    c.check(*got);
  }
}

// Values that have the right place but the wrong content. The limits are tested one past the end:
// 4294967296 is 2^32, just above the largest 32-bit value, and 18446744073709551616 is 2^64, just
// above the largest 64-bit one. In the second `--index` row the option conflicts even though no
// value follows it.
TEST(CliRecords, ValueRefusals) {
  struct Case {
    std::vector<std::string> words;
    std::string contains;
  } cases[] = {
      {{"add", "./some/dir"}, "\nhint: if you wanted to use a path, use `--path` instead"},
      {{"add", "acme/Widgets"}, "can be normalized to `pkg:kestro/acme/widgets`"},
      {{"add", "a/b/c"}, "hint:"},
      {{"sync", "--index", "a", "--no-index"}, "cannot be used together with"},
      {{"sync", "--index", "--no-index"}, "cannot be used together with"},
      {{"publish", "--index", "https://example.com/", "--trusted-publishing", "False"}, "auto, always, never"},
      {{"info", "metamodel", "--set", "sysml", "--release-custom", "4294967296"}, "is not in 0..=4294967295"},
      {{"info", "topic", "--remove", "-1"}, "--remove <REMOVE>"},
      {{"info", "topic", "--remove", "two"}, "--remove <REMOVE>"},
      {{"info", "topic", "--remove", "18446744073709551616"}, "exceeds"},
  };
  for (const auto& c : cases) {
    std::string label;
    for (const auto& w : c.words) label += w + " ";
    auto got = parse(c.words);
    // Reading the error of a parsed result is undefined, so a row that parses ends the test here.
    ASSERT_FALSE(got) << label;
    EXPECT_EQ(got.error().exit_code(), 2) << label;
    std::string text = strip_styles(got.error().text());
    EXPECT_NE(text.find(c.contains), std::string::npos) << label << "\n" << text;
  }
  // The usage-IRI hint is styled apart from the message.
  std::string styled = parse({"add", "./some/dir"}).error().text();
  // The loop looked at stripped text, where this difference can't be seen, so the styled text is
  // read again.
  EXPECT_NE(styled.find("\x1b[1m\x1b[32mhint:\x1b[0m"), std::string::npos) << styled;
  // A value from the variable counts as given, so it conflicts as well.
  EXPECT_FALSE(parse({"sync", "--no-index"}, {{"KESTRO_INDEX", "a"}}));
  // The same words parse once the variable is out of the way. The parse helper unsets
  // KESTRO_INDEX, so this holds even if the machine has it set.
  EXPECT_TRUE(parse({"sync", "--no-index"}));
}

// Options that make no sense for a field are still known to the parser, so that it can refuse them
// with advice on what to use instead. The messages for `includes-derived` and `includes-implied`
// name the field with an underscore and without the "s", while the suggested command keeps the
// spelling the user types.
TEST(CliRefusals, EveryRefusalNamesItsOptionWithItsMessage) {
  struct Case {
    const char* sub;
    const char* option;  // as the error names it
    const char* message;
  } cases[] = {
      {"name", "--clear", "`name` cannot be unset"},
      {"name", "--add <ADD>", "`name` is not a list, consider using `kestro info name --set`?"},
      {"name", "--remove <REMOVE>", "`name` is not a list, and cannot be unset"},
      {"publisher", "--clear", "`publisher` cannot be unset"},
      {"publisher", "--add <ADD>", "`publisher` is not a list, consider using `kestro info publisher --set`?"},
      {"publisher", "--remove <REMOVE>", "`publisher` is not a list, and cannot be unset"},
      {"description", "--add <ADD>", "`description` is not a list, consider using `kestro info description --set`?"},
      {"description", "--remove <REMOVE>",
       "`description` is not a list, consider using `kestro info description --clear`?"},
      {"version", "--clear", "`version` cannot be unset"},
      {"version", "--add <ADD>", "`version` is not a list, consider using `kestro info version --set`?"},
      {"version", "--remove <REMOVE>", "`version` is not a list, and cannot be unset"},
      {"license", "--add <ADD>", "`license` is not a list, consider using `kestro info license --set`?"},
      {"license", "--remove <REMOVE>", "`license` is not a list, consider using `kestro info license --clear`?"},
      {"website", "--add <ADD>", "`website` is not a list, consider using `kestro info website --set`?"},
      {"website", "--remove <REMOVE>", "`website` is not a list, consider using `kestro info website --clear`?"},
      {"usage", "--set <SET>", "`usage` cannot be set directly, please use `kestro add` and `kestro remove`"},
      {"usage", "--clear", "`usage` cannot be cleared directly, please use `kestro remove`"},
      {"usage", "--add <ADD>", "`usage` cannot be added to directly, please use `kestro add`"},
      {"usage", "--remove <REMOVE>", "`usage` cannot be removed from directly, please use `kestro remove`"},
      {"index", "--set <SET>", "`index` cannot be set directly, please use `kestro include` and `kestro exclude`"},
      {"index", "--clear", "`index` cannot be cleared directly, please use `kestro exclude`"},
      {"index", "--add <ADD>",
       "`index` cannot be added to directly, please use `kestro include` and `kestro exclude`"},
      {"index", "--remove <REMOVE>", "`index` cannot be removed from directly, please use `kestro exclude`"},
      {"created", "--set <SET>", "`created` cannot be set directly, it is automatically updated"},
      {"created", "--clear", "`created` cannot be cleared, it is automatically updated"},
      {"created", "--add <ADD>", "`created` cannot be added to, it is automatically updated"},
      {"created", "--remove <REMOVE>", "`created` cannot be removed from, it is automatically updated"},
      {"metamodel", "--add <ADD>", "`metamodel` is not a list, consider using `kestro info metamodel --set`?"},
      {"metamodel", "--remove <REMOVE>",
       "`metamodel` is not a list, consider using `kestro info metamodel --clear`?"},
      {"includes-derived", "--add <ADD>",
       "`include_derived` is not a list, consider using `kestro info includes-derived --set`?"},
      {"includes-derived", "--remove <REMOVE>",
       "`include_derived` is not a list, consider using `kestro info includes-derived --clear`?"},
      {"includes-implied", "--add <ADD>",
       "`include_implied` is not a list, consider using `kestro info includes-implied --set`?"},
      {"includes-implied", "--remove <REMOVE>",
       "`include_implied` is not a list, consider using `kestro info includes-implied --clear`?"},
      {"checksum", "--set <SET>",
       "`checksum` cannot be set directly, please use `kestro include` and `kestro exclude`"},
      {"checksum", "--clear", "`checksum` cannot be cleared directly, please use `kestro exclude`"},
      {"checksum", "--add <ADD>", "`checksum` cannot be added to directly, please use `kestro include`"},
      {"checksum", "--remove <REMOVE>", "`checksum` cannot be removed from directly, please use `kestro exclude`"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> words = {"info", c.sub};
    std::string option = c.option;
    // Splits the name from its placeholder. "--add <ADD>" gives the word `--add` and needs a
    // value, so "x" is added. "--clear" has no blank: find returns npos, substr then keeps the
    // whole text, and no value is added.
    auto space = option.find(' ');
    words.push_back(option.substr(0, space));
    if (space != std::string::npos) words.push_back("x");
    auto got = parse(words);
    ASSERT_FALSE(got) << c.sub << " " << c.option;
    EXPECT_EQ(got.error().kind(), ErrorKind::UnknownArgument) << c.sub << " " << c.option;
    std::string text = strip_styles(got.error().text());
    // The error must begin with exactly this text, so both the option's name and its tip are
    // pinned. What follows the tip is left open.
    EXPECT_TRUE(text.starts_with(std::string("error: ") + c.option + " is not accepted here\n\n  tip: " + c.message +
                                 "\n"))
        << text;
    // Refusals are hidden from the field's help.
    std::string help = strip_styles(parse({"info", c.sub, "--help"}).error().text());
    // The blank after the name makes the match stop at the end of the option's word. Searching for
    // `--set` alone would also hit an option such as `--set-custom`.
    EXPECT_EQ(help.find(option.substr(0, space) + " "), std::string::npos) << help;
  }
  // A refusal fails while the words are read, before the constraints.
  auto got = parse({"info", "name", "--set", "Foo", "--clear"});
  // The words also hold `--set` next to `--clear`, which for a field like `description` is refused
  // as a conflict. The kind below shows that the refusal of `--clear` is what gets reported.
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind(), ErrorKind::UnknownArgument);
  EXPECT_NE(strip_styles(got.error().text()).find("`name` cannot be unset"), std::string::npos);
}

// Runs the path from words to edit: parse, take the Info record, turn its field command into an
// InfoFieldEdit. The words must name a field, since the optional command is dereferenced
// unchecked. A parse failure is thrown with its text, so GoogleTest shows why.
InfoFieldEdit edit_of(std::vector<std::string> words, bool* numbered = nullptr) {
  words.insert(words.begin(), "info");
  auto got = parse(words);
  if (!got) throw std::runtime_error(plain_error(got));
  auto& info = std::get<CliCommand::Info>(got->command.command);
  // Has to come before the return line, which moves the field command away. `numbered` is a matter
  // of display and is not part of the edit, so it is fetched by a call of its own.
  if (numbered) *numbered = info_field_numbered(*info.command);
  return info_field_edit(std::move(*info.command));
}

TEST(CliInfoEdits, RecordsBecomeEdits) {
  using E = InfoFieldEdit;
  using FV = FieldValue;
  struct Case {
    std::vector<std::string> words;
    InfoFieldEdit edit;
    bool numbered;
  } cases[] = {
      {{"name", "--set", "Foo"}, E{E::Set{FV{FV::Name{"Foo"}}}}, false},
      {{"name"}, E{E::Get{InfoField::Name}}, false},
      {{"version", "--set", "1.2.3", "--no-semver"}, E{E::Set{FV{FV::Version{"1.2.3"}}}}, false},
      {{"licence", "--clear"}, E{E::Clear{ClearableField::License}}, false},
      {{"description", "--clear"}, E{E::Clear{ClearableField::Description}}, false},
      {{"maintainer", "--add", "a"}, E{E::Add{ListField::Maintainer, {"a"}}}, false},
      {{"maintainer", "--set", "Bob"}, E{E::Set{FV{FV::Maintainer{{"Bob"}}}}}, false},
      {{"maintainer", "--numbered"}, E{E::Get{InfoField::Maintainer}}, true},
      {{"topic", "--remove", "2"}, E{E::Remove{ListField::Topic, 2}}, false},
      {{"topic", "--remove", "0"}, E{E::Remove{ListField::Topic, 0}}, false},
      {{"usage", "--numbered"}, E{E::Get{InfoField::Usage}}, true},
      {{"created"}, E{E::Get{MetaField::Created}}, false},
      {{"checksum", "--numbered"}, E{E::Get{MetaField::Checksum}}, true},
      {{"website", "--set", "example.com"}, E{E::Set{FV{FV::Website{"https://example.com"}}}}, false},
      {{"website", "--set", "example.com:8080"}, E{E::Set{FV{FV::Website{"example.com:8080"}}}}, false},
      {{"metamodel", "--set", "sysml"},
       E{E::Set{FV{FV::Metamodel{"https://www.omg.org/spec/SysML/20250201"}}}}, false},
      {{"metamodel", "--set", "kerml", "--release-custom", "1"},
       E{E::Set{FV{FV::Metamodel{"https://www.omg.org/spec/KerML/1"}}}}, false},
      {{"metamodel", "--set", "kerml", "--release-custom", "4294967295"},
       E{E::Set{FV{FV::Metamodel{"https://www.omg.org/spec/KerML/4294967295"}}}}, false},
      {{"metamodel", "--set-custom", "x"}, E{E::Set{FV{FV::Metamodel{"x"}}}}, false},
      {{"metamodel", "--clear"}, E{E::Clear{ClearableField::Metamodel}}, false},
      {{"metamodel"}, E{E::Get{MetaField::Metamodel}}, false},
      {{"includes-implied", "--set", "false"}, E{E::Set{FV{FV::IncludesImplied{false}}}}, false},
      {{"includes-derived", "--set", "true"}, E{E::Set{FV{FV::IncludesDerived{true}}}}, false},
  };
  for (const auto& c : cases) {
    std::string label;
    for (const auto& w : c.words) label += w + " ";
    // Starts as the opposite of what is expected, so the check below also fails if edit_of never
    // writes it.
    bool numbered = !c.numbered;
    EXPECT_EQ(edit_of(c.words, &numbered), c.edit) << label;
    EXPECT_EQ(numbered, c.numbered) << label;
  }
  // Checks the length apart from the text. The part up to and including "SysML/" has 31 characters
  // and the eight digits of the release bring it to 39; with "KerML/" and the release "1" it is
  // 32.
  auto sysml = std::get<FV::Metamodel>(
      std::get<E::Set>(edit_of({"metamodel", "--set", "sysml"}).edit).value.value);
  EXPECT_EQ(sysml.value.size(), 39u);
  auto kerml = std::get<FV::Metamodel>(
      std::get<E::Set>(edit_of({"metamodel", "--set", "kerml", "--release-custom", "1"}).edit).value.value);
  EXPECT_EQ(kerml.value.size(), 32u);
  // A record the parser never yields is an internal fault.
  EXPECT_THROW(list_field_edit(ListField::Topic, "a", true, std::nullopt, std::nullopt), InternalError);
  // Holds a text to set and the clear flag at once. The parser refuses that pair for
  // `description`, as the next test shows, so the record has to be built by hand. The conversion
  // throws and does not pick one of the two.
  EXPECT_THROW(info_field_edit(InfoCommand{InfoCommand::Description{"x", true}}), InternalError);
}

TEST(CliInfoEdits, FieldConstraints) {
  for (std::vector<std::string> words : std::vector<std::vector<std::string>>{
           {"info", "description", "--set", "a", "--clear"},
           {"info", "maintainer", "--add", "a", "--numbered"},
           {"info", "version", "--no-semver"},
           {"info", "license", "--no-spdx"},
           {"info", "metamodel", "--release-custom", "1"},
           {"info", "metamodel", "--release", "20250201"},
           {"info", "metamodel", "--set", "sysml", "--release", "20250201", "--release-custom", "1"},
           {"info", "metamodel", "--set", "sysml", "--set-custom", "x"},
           {"info", "metamodel", "--clear", "--set-custom", "x"},
           {"info", "includes-derived", "--set", "yes"},
           {"info", "includes-derived", "--set"},
           {"info", "created", "--numbered"},
       }) {
    std::string label;
    for (const auto& w : words) label += w + " ";
    auto got = parse(words);
    ASSERT_FALSE(got) << label;
    // Checks the exit code and not the kind, because the rows fail for different reasons:
    // conflicts, missing partners, bad values and an unknown option.
    EXPECT_EQ(got.error().exit_code(), 2) << label;
  }
}

TEST(CliHelp, ShownAndHiddenNames) {
  // Returns the plain help page for a path of subcommands; an empty path gives the top-level page.
  // `--help` comes last, so it applies to the deepest command named.
  auto help = [](std::vector<std::string> words) {
    words.push_back("--help");
    auto got = parse(words);
    EXPECT_FALSE(got);
    EXPECT_EQ(got.error().kind(), ErrorKind::DisplayHelp);
    return strip_styles(got.error().text());
  };
  std::string top = help({});
  // The line break and two blanks tie the search to a row in the list of commands, so the word
  // "new" in running text doesn't count. `new` and `rm` still parse, as the records above show;
  // they are just not listed.
  EXPECT_EQ(top.find("\n  new "), std::string::npos) << top;
  EXPECT_EQ(top.find("\n  rm "), std::string::npos) << top;
  EXPECT_EQ(top.find("aliases: rm"), std::string::npos) << top;
  EXPECT_NE(top.find("\n  print-root "), std::string::npos) << top;
  std::string init = help({"init"});
  // The second spelling works for `init` but is kept out of its page. The page of `info` does list
  // it, as checked further down.
  EXPECT_EQ(init.find("licence"), std::string::npos) << init;
  EXPECT_NE(init.find("--license <LICENSE>"), std::string::npos) << init;
  std::string publish = help({"publish"});
  // "false" is accepted for `--trusted-publishing` but not advertised. The next line makes sure
  // that the listed word `never` appears with its description.
  EXPECT_EQ(publish.find("false"), std::string::npos) << publish;
  EXPECT_NE(publish.find("- never: Disable trusted publishing"), std::string::npos) << publish;
  std::string info = help({"info"});
  for (const char* shown : {"licence", "--uri", "--url", "--no-normalize", "Resolution options:"})
    EXPECT_NE(info.find(shown), std::string::npos) << shown << "\n" << info;
  std::string add = help({"add"});
  EXPECT_NE(add.find("Deprecation notice: using this flag makes the project not portable"), std::string::npos) << add;
  EXPECT_NE(add.find("[env: KESTRO_INDEX]"), std::string::npos) << add;
  // Takes in the top level, direct subcommands and nested ones, with and without positional
  // arguments, to show that global options are passed down to each of them.
  for (std::vector<std::string> path : std::vector<std::vector<std::string>>{
           {}, {"init"}, {"add"}, {"env", "install"}, {"info", "metamodel"}, {"auth", "login"}, {"experimental", "add"},
           {"index", "remove"}, {"print-root"}}) {
    std::string text = help(path);
    EXPECT_NE(text.find("Global options:\n"), std::string::npos) << text;
    EXPECT_NE(text.find("-h, --help"), std::string::npos) << text;
  }
  // Options from further up the tree come last.
  std::string metamodel = help({"info", "metamodel"});
  // A missing heading makes find return npos, the largest value. Without "Resolution options:"
  // this fails at once; a missing "Global options:" would slip through here, but the loop above
  // has already required it for this page.
  EXPECT_LT(metamodel.find("Resolution options:"), metamodel.find("Global options:")) << metamodel;
  std::string install = help({"env", "install"});
  EXPECT_NE(install.find("Usage: kestro env install [OPTIONS] <IRI> [VERSION]"), std::string::npos) << install;
  // With `--help` as the first word after `new`, the page is shown. It is kept as a raw argument
  // only once another word comes before it.
  EXPECT_NE(help({"new"}).find("Usage: kestro new [OPTIONS] [ARGS]..."), std::string::npos);
}

// The host entry gives either a text to show or, when the words parse, the chain of subcommands.
// `new x --help` takes the second way, since its `--help` is a plain argument; the host can then
// ask for the page by that chain.
TEST(CliHelp, LongHelpForTheHost) {
  EnvScope scope({});
  // Folds both outcomes into one string, with "<matches>" standing for a chain, so the checks
  // below can compare text alone.
  auto text = [](std::vector<std::string> words) {
    words.insert(words.begin(), "kestro");
    auto got = render_long_help(words);
    return std::holds_alternative<std::string>(got) ? std::get<std::string>(got) : std::string("<matches>");
  };
  std::vector<std::vector<std::string>> lists = {
      {"add", "--help"}, {"--help"}, {"frob", "--help"}, {"new", "--help"}, {"env", "install", "--help"},
      {"-V"},          {"info", "metamodel", "--help"}, {"sync", "--bogus"}, {"new", "x", "--help"}};
  // Help, version and error texts all come without escapes here, unlike the styled text of the
  // parse entry.
  for (const auto& words : lists) EXPECT_EQ(text(words).find('\x1b'), std::string::npos);
  EXPECT_EQ(text({"-V"}), "kestro 0.2.1\n");
  EXPECT_NE(text({"frob", "--help"}).find("`frob`"), std::string::npos);
  EXPECT_EQ(text({"new", "x", "--help"}), "<matches>");
  auto chain = render_long_help(std::vector<std::string>{"kestro", "new", "x", "--help"});
  // The chain holds subcommand names alone: neither the program name nor the argument "x" is in
  // it.
  EXPECT_EQ(std::get<std::vector<std::string>>(chain), std::vector<std::string>{"new"});

  std::vector<std::string> none;
  // An empty chain stands for the program itself and gives the top-level page with its footer.
  std::string top = host_long_help("kestro", none);
  EXPECT_TRUE(top.ends_with("kestro v0.2.1\nDeveloped by: Quellgard <kestro@quellgard.dev>\n")) << top;
  // The "x" names no subcommand of `new`, yet the page of `new` is still returned, so a surplus
  // word at the end does no harm.
  std::vector<std::string> new_x = {"new", "x"};
  std::string new_help = host_long_help("kestro", new_x);
  EXPECT_NE(new_help.find("Usage: kestro new"), std::string::npos) << new_help;
  std::vector<std::string> env_install = {"env", "install"};
  // The path is cut to its last part in the usage line, as it is when parsing.
  EXPECT_NE(host_long_help("/opt/bin/kestro", env_install).find("Usage: kestro env install"), std::string::npos);
}

TEST(CliReaders, GuardTexts) {
  // Must stand before the command is built, as that is when the variables are read.
  EnvScope scope({});
  // Kept in a variable because the matches below are given its address, so it has to outlive them.
  Command command = build_cli_command();
  // A parse result without a subcommand, handed to the reader directly.
  ArgMatches empty(&command);
  auto no_sub = CliCommand::from_arg_matches(empty);
  ASSERT_FALSE(no_sub);
  EXPECT_EQ(no_sub.error().kind(), ErrorKind::MissingSubcommand);
  // The reader's text is bare: no "error:" in front and no usage line. Those are added when it is
  // formatted, as checked at the end of this test.
  EXPECT_EQ(no_sub.error().text(), "a subcommand is required but one was not provided");
  // `init` matches that lack `publisher`.
  std::vector<std::string> words = {"kestro", "init", "--publisher", "p"};
  auto parsed = parse_args(command, words);
  ASSERT_TRUE(parsed);
  // The parser itself insists on `--publisher`, so a normal command line never gets to the
  // reader's own guard. Taking the value out of a good result is what brings it there.
  parsed->subcommand()->matches->remove_one<std::string>("publisher");
  auto init = CliCommand::from_arg_matches(*parsed);
  ASSERT_FALSE(init);
  EXPECT_EQ(init.error().kind(), ErrorKind::MissingRequiredArgument);
  // Names the argument by its id, `publisher`, whereas the parser's own error for the same
  // omission shows `--publisher <PUBLISHER>`.
  EXPECT_EQ(init.error().text(), "the following required argument was not provided: publisher");
  // The parse entry formats such a failure against a fresh command.
  ParseError formatted = format_error(command, "kestro", init.error().kind(), init.error().text());
  // The usage line is that of the top-level command and not of `init`, because the error is
  // formatted against the root command passed in.
  EXPECT_TRUE(strip_styles(formatted.text()).starts_with(
      "error: the following required argument was not provided: publisher\n\nUsage: kestro [OPTIONS] <COMMAND>"))
      << formatted.text();
  // `help` is a word the parser understands, but it has no record of its own, so has_subcommand
  // must say no. A caller that uses it to look up a field would otherwise get a name it can't turn
  // into a command.
  EXPECT_FALSE(InfoCommand::has_subcommand("help"));
  EXPECT_TRUE(InfoCommand::has_subcommand("includes-implied"));
  EXPECT_FALSE(EnvCommand::has_subcommand("help"));
}

}  // namespace
}  // namespace kestro::cli::cli_parse_test
