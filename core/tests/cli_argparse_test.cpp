// The argument parser on a small declared command of its own: word forms,
// arities, sources of values, constraints and the help layout.
#include <gtest/gtest.h>

#include "kestro/cli/args/argparse.hpp"

namespace kestro::cli::cli_argparse_test {
namespace {

// Fills just the five fields these tests vary and leaves the rest of Arg at its defaults. An
// argument with an empty long name and a zero short name, such as `first` or `rest`, has no dashed
// form and is filled by position.
Arg make(std::string id, std::string long_name, char short_name, Arity arity, std::string value_name = {}) {
  Arg a;
  a.id = std::move(id);
  a.long_name = std::move(long_name);
  a.short_name = short_name;
  a.arity = arity;
  a.value_name = std::move(value_name);
  return a;
}

// tool [-x] [-y] [-c VALUE] [--list [L...]] [--env-opt E] [--mode M] <FIRST> [REST]...
//      sub [ARGS]... (trailing)
Command tool() {
  Command c("tool");
  // The order of the `arg` calls matters: Constraints reaches into `c.args` by index, so `x` has
  // to stay at 0 and `y` at 1.
  c.arg(make("x", "ex", 'x', Arity::Flag));
  c.arg(make("y", "why", 'y', Arity::Flag));
  c.arg(make("c", "count", 'c', Arity::One, "N"));
  Arg list = make("list", "list", 0, Arity::ZeroOrMore, "L");
  // With the comma as delimiter one word can carry several values: `--list=a,b` gives `a` and `b`.
  list.delimiter = ',';
  c.arg(std::move(list));
  Arg env = make("env_opt", "env-opt", 0, Arity::One, "E");
  env.env = "TOOL_E";
  // The variable's value is planted in the argument itself. No test here sets TOOL_E in the
  // process, yet `env_opt` has a value in every parse that does not pass `--env-opt`.
  env.env_value = "from-env";
  c.arg(std::move(env));
  Arg mode = make("mode", "mode", 0, Arity::One, "M");
  // The order is part of the result, since a match is read back as the position in this list:
  // `fast` is 0, `slow` 1, `secret` 2. `quick` is another spelling of `fast` and gives 0 too; the
  // last flag keeps `secret` out of the offered values.
  mode.possible_values = {{"fast", "", {"quick"}, false}, {"slow", "", {}, false}, {"secret", "", {}, true}};
  mode.default_value = "slow";
  c.arg(std::move(mode));
  Arg first = make("first", "", 0, Arity::One, "FIRST");
  first.required = true;
  c.arg(std::move(first));
  c.arg(make("rest", "", 0, Arity::OneOrMore, "REST"));
  return c;
}

// Puts the program name in front, because parse_args expects it as the first word. The words are
// taken by value, so the insertion does not touch the caller's list.
std::expected<ArgMatches, ParseError> run(Command& c, std::vector<std::string> words) {
  words.insert(words.begin(), "tool");
  return parse_args(c, words);
}

TEST(ArgParser, WordForms) {
  Command c = tool();
  // `-xy` sets two flags and `-c7` carries its value attached. `one` fills `first`. The second
  // `--list` adds to the first and goes on taking words, `c` and `d`, until `--` ends it; what
  // follows is positional even with a leading dash, so `-not-an-option` lands in `rest`.
  auto m = run(c, {"-xy", "-c7", "one", "--list=a,b", "--list", "c", "d", "--", "-not-an-option"});
  ASSERT_TRUE(m) << m.error().text();
  EXPECT_EQ(m->remove_one<bool>("x"), true);
  EXPECT_EQ(m->remove_one<bool>("y"), true);
  EXPECT_EQ(m->remove_one<std::string>("c"), "7");
  EXPECT_EQ(m->remove_one<std::string>("first"), "one");
  EXPECT_EQ(m->remove_many<std::string>("list"), (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(m->remove_many<std::string>("rest"), std::vector<std::string>{"-not-an-option"});
  // Taken out: gone.
  EXPECT_FALSE(m->contains("first"));
  EXPECT_EQ(m->remove_one<std::string>("first"), std::nullopt);

  // The short and the long form name the same argument, so the second one is a repeat. `6x` is not
  // the reason: `c` takes any text.
  auto eq = run(c, {"-c=5", "--count=6x", "p"});
  ASSERT_FALSE(eq);
  EXPECT_EQ(eq.error().kind(), ErrorKind::RepeatedArgument);
  // A word with a leading dash can still be a value: `-5` is taken by `-c`, while Constraints
  // expects `-c --ex` to fail because `--ex` is a declared option.
  auto neg = run(c, {"-c", "-5", "p"});
  ASSERT_TRUE(neg) << neg.error().text();
  EXPECT_EQ(neg->remove_one<std::string>("c"), "-5");
}

TEST(ArgParser, SourcesOfValues) {
  Command c = tool();
  auto m = run(c, {"p"});
  ASSERT_TRUE(m);
  EXPECT_EQ(m->source("env_opt"), ValueSource::Environment);
  EXPECT_EQ(m->remove_one<std::string>("env_opt"), "from-env");
  EXPECT_EQ(m->source("mode"), ValueSource::Default);
  EXPECT_EQ(m->remove_one<std::size_t>("mode"), 1u);
  // A flag that was not given still yields false, whereas a valued argument with no source, like
  // `c` below, is absent.
  EXPECT_EQ(m->remove_one<bool>("x"), false);
  EXPECT_FALSE(m->contains("c"));

  // Words on the command line win over both the variable and the default.
  auto given = run(c, {"p", "--env-opt", "cli", "--mode", "quick"});
  ASSERT_TRUE(given);
  EXPECT_EQ(given->source("env_opt"), ValueSource::CommandLine);
  EXPECT_EQ(given->remove_one<std::string>("env_opt"), "cli");
  EXPECT_EQ(given->remove_one<std::size_t>("mode"), 0u);
  // A hidden value is accepted but not offered.
  auto hidden = run(c, {"p", "--mode", "secret"});
  ASSERT_TRUE(hidden);
  // Values are compared with case, so `Fast` does not match `fast`.
  auto bad = run(c, {"p", "--mode", "Fast"});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), ErrorKind::InvalidValue);
  std::string text = strip_styles(bad.error().text());
  // The newline right after `slow` shows that neither `secret` nor the alias `quick` is listed.
  EXPECT_NE(text.find("possible values: fast, slow\n"), std::string::npos) << text;
}

TEST(ArgParser, Constraints) {
  Command c = tool();
  c.args[0].conflicts_ids = {"y"};
  c.args[1].requires_ids = {"c"};
  // `env_opt` has its planted value in every case below, so giving `--list` at all puts two
  // members of the group together.
  c.group(ArgGroup{"pair", {"list", "env_opt"}, false, false});
  // Each row is built to break one rule. The conflict row also passes `-c 1`, so that what `-y`
  // requires is met and the conflict alone remains. A value attached to a flag is reported
  // differently by form: `-x=1` as an unknown argument, `--ex=1` as an unexpected value.
  struct Case {
    std::vector<std::string> words;
    ErrorKind kind;
  } cases[] = {
      {{}, ErrorKind::MissingRequiredArgument},
      {{"p", "-x", "-y", "-c", "1"}, ErrorKind::ArgumentConflict},
      {{"p", "-y"}, ErrorKind::MissingRequiredArgument},
      // The variable's value counts as given for the group.
      {{"p", "--list", "a"}, ErrorKind::ArgumentConflict},
      {{"p", "--bogus"}, ErrorKind::UnknownArgument},
      {{"p", "-z"}, ErrorKind::UnknownArgument},
      {{"p", "-x=1"}, ErrorKind::UnknownArgument},
      {{"p", "--ex=1"}, ErrorKind::UnexpectedValue},
      {{"p", "-c"}, ErrorKind::MissingValue},
      {{"p", "-c", "--ex"}, ErrorKind::MissingValue},
  };
  for (const auto& k : cases) {
    std::string label;
    for (const auto& w : k.words) label += w + " ";
    auto got = run(c, k.words);
    ASSERT_FALSE(got) << label;
    EXPECT_EQ(got.error().kind(), k.kind) << label << "\n" << got.error().text();
    EXPECT_EQ(got.error().exit_code(), 2);
  }
  // The counterpart to the failing rows: `-y` passes once `-c` is there, and `env_opt` alone in
  // the group is no conflict.
  EXPECT_TRUE(run(c, {"p", "-y", "-c", "1"}));
}

TEST(ArgParser, SubcommandsGlobalsAndTrailing) {
  Command root("tool");
  Arg verbose = make("verbose", "verbose", 'v', Arity::Flag);
  verbose.global = true;
  verbose.heading = "Shared";
  root.arg(std::move(verbose));
  Command sub("sub");
  sub.about = "Runs\nthings";
  sub.hidden_aliases = {"s"};
  Arg rest = make("args", "", 0, Arity::Trailing, "ARGS");
  sub.arg(std::move(rest));
  root.subcommand(std::move(sub));
  root.subcommand_required = true;

  std::vector<std::string> words = {"tool", "s", "-v", "--x", "-v"};
  auto m = parse_args(root, words);
  ASSERT_TRUE(m) << m.error().text();
  // The global given in the subcommand holds at the root; once the catch-all
  // has started every later word is its value.
  EXPECT_EQ(m->remove_one<bool>("verbose"), true);
  ASSERT_TRUE(m->subcommand());
  EXPECT_EQ(m->subcommand()->name, "sub");
  EXPECT_EQ(m->subcommand()->matches->remove_many<std::string>("args"), (std::vector<std::string>{"--x", "-v"}));

  // The longest entry is `-v, --verbose`: two blanks of indent, 13 characters and two blanks of
  // gap put the descriptions at column 17. The second line of `about` is indented to the same
  // column.
  std::string help = strip_styles(render_help(root, "tool", {}, true));
  // One column for the whole page, set by its longest entry.
  EXPECT_NE(help.find("Commands:\n  sub            Runs\n                 things\n  help           "), std::string::npos)
      << help;
  EXPECT_NE(help.find("Shared:\n  -v, --verbose"), std::string::npos) << help;
  EXPECT_EQ(help.find("  s "), std::string::npos) << help;
  // The path lists the subcommands below the root. The global argument shows up on this page too,
  // under its own heading.
  std::vector<std::string> path = {"sub"};
  std::string sub_help = strip_styles(render_help(root, "tool", path, false));
  EXPECT_NE(sub_help.find("Usage: tool sub [OPTIONS] [ARGS]..."), std::string::npos) << sub_help;
  EXPECT_NE(sub_help.find("Shared:\n  -v, --verbose"), std::string::npos) << sub_help;

  std::vector<std::string> missing = {"tool", "-v"};
  auto none = parse_args(root, missing);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind(), ErrorKind::MissingSubcommand);
  // A request for help comes back on the error side, with the whole page as its text. It is
  // compared with its styles kept.
  std::vector<std::string> help_words = {"tool", "help", "sub"};
  auto shown = parse_args(root, help_words);
  ASSERT_FALSE(shown);
  EXPECT_EQ(shown.error().kind(), ErrorKind::DisplayHelp);
  EXPECT_EQ(shown.error().text(), render_help(root, "tool", path, true));
}

TEST(ArgParser, NumberParsers) {
  HelpStyles st;
  auto u64 = u64_parser();
  auto u32 = u32_range_parser(0, 4294967295u);
  // The parsed value is held in a std::any, and any_cast throws unless the type is exactly the
  // stored one. A leading plus is accepted; the number is the largest 64-bit value, and the list
  // below has the one just above it.
  EXPECT_EQ(std::any_cast<std::uint64_t>(u64(st, "+18446744073709551615")->value), 18446744073709551615u);
  for (const char* bad : {"", "+", "-1", "1 ", "0x1", "18446744073709551616"}) EXPECT_FALSE(u64(st, bad)) << bad;
  EXPECT_EQ(std::any_cast<std::uint32_t>(u32(st, "4294967295")->value), 4294967295u);
  auto over = u32(st, "4294967296");
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message, "4294967296 is not in 0..=4294967295");
  EXPECT_TRUE(bool_value_parser()(st, "false"));
  EXPECT_FALSE(bool_value_parser()(st, "False"));
}

TEST(ArgParser, StripStyles) {
  EXPECT_EQ(strip_styles("\x1b[1m\x1b[32mhint:\x1b[0m x"), "hint: x");
  EXPECT_EQ(strip_styles("a\x1b[38;5;9mb\x1b"), "ab");
  EXPECT_EQ(strip_styles("plain"), "plain");
  // Every sequence goes whole, in its seven-bit and its C1 form alike.
  const std::pair<std::string, std::string> cases[] = {
      {"a\xc2\x9b" "31mb", "ab"},
      {"a\x1b]0;title\x07" "b", "ab"},
      {"a\x1b]0;title\x1b\\b", "ab"},
      {"a\xc2\x9d" "0;title\xc2\x9c" "b", "ab"},
      {"a\xc2\x85" "b\x1b(Bc", "abBc"},
      {"a\x1bPq\x07" "b", "ab"},
      {"\xc3\xa9\xc2\xa0", "\xc3\xa9\xc2\xa0"},
  };
  // C1 controls are the two bytes C2 80 to C2 9F in UTF-8. The last row keeps C2 A0, a no-break
  // space, which shares the lead byte but lies outside that range. The literals are split because
  // a hex escape swallows every hex digit that follows it.
  for (const auto& [text, plain] : cases) EXPECT_EQ(strip_styles(text), plain) << text;
}

}  // namespace
}  // namespace kestro::cli::cli_argparse_test
