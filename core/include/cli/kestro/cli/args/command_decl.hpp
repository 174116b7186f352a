// The declarations a command line is made of: its commands, their
// arguments and argument groups, the value parsers that convert words, and
// the styles of help and error text. Declaring a command is building these
// records; the parser and the help renderer read them.
#pragma once

#include <any>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestro/utils/styles.hpp"

namespace kestro::cli {

// The styles of the parts of help and error output.
struct HelpStyles {
  Style header;       // section headings
  Style error;        // the error label
  Style usage;        // the usage heading
  Style literal;      // command, option and flag names
  Style placeholder;  // value names
  Style valid;        // suggestions, tip labels
  Style invalid;      // offending values
  Style context;      // bracketed notes: defaults, values, variables

  // Text between the style's start and reset sequences.
  static std::string paint(const Style& style, std::string_view text);
};

// Every escape sequence removed (the styles' own helper).
using kestro::strip_styles;

enum class ErrorKind {
  InvalidValue,            // not one of the possible values
  UnknownArgument,         // an argument the command does not accept
  InvalidSubcommand,       // a subcommand name the command does not have
  ValueValidation,         // a value parser refused the value
  TooManyValues,           // a word no positional argument takes
  MissingValue,            // an option without its value
  UnexpectedValue,         // a value given to a flag
  ArgumentConflict,        // two arguments that exclude each other
  MissingRequiredArgument,
  MissingSubcommand,
  InvalidUtf8,
  RepeatedArgument,        // a single-valued argument given twice
  DisplayHelp,
  DisplayHelpOnMissingArgumentOrSubcommand,
  DisplayVersion,
};

// A value parser's refusal. ValueValidation is rendered as an invalid value
// with `message`; UnknownArgument as an argument that is not accepted, with
// the tips under it.
struct ValueError {
  ErrorKind kind = ErrorKind::ValueValidation;
  std::string message;
  std::vector<std::string> tips;
};

// A parsed value of any type, wrapped so that std::expected does not try
// to build one from itself.
class AnyValue {
 public:
  template <typename T>
  static AnyValue of(T v) {
    AnyValue out;
    out.value = std::move(v);
    return out;
  }
  std::any value;

 private:
  AnyValue() = default;
};

// Converts one raw word (bytes as given) to a value.
using ValueParser = std::function<std::expected<AnyValue, ValueError>(const HelpStyles&, std::string_view raw)>;

struct PossibleValue {
  std::string name;
  std::string help;
  std::vector<std::string> aliases;
  bool hidden = false;
};

enum class Arity {
  Flag,      // no value; true when given
  One,       // one value per occurrence
  ZeroOrMore,  // every following word up to the next option; repeatable
  OneOrMore,   // positional taking all remaining positional words
  Trailing,    // positional catch-all: once it starts, every later word
};

struct Arg {
  std::string id;
  std::string long_name;  // without "--"; empty for a positional
  char short_name = 0;    // 0 for none
  std::vector<std::string> visible_aliases;  // long names shown in help
  std::vector<std::string> hidden_aliases;
  std::string value_name;
  Arity arity = Arity::One;
  // Zero-or-more and one-or-more values are split at this byte, when set.
  char delimiter = 0;
  bool utf8 = true;  // the raw word must be valid UTF-8 before its parser runs
  ValueParser parser;  // none: the value is the text
  std::vector<PossibleValue> possible_values;  // the parser, when set, gets the matched name
  // A flag that has a parser runs it on this text when given.
  std::optional<std::string> missing_value;
  std::string env;  // variable name shown in help
  std::optional<std::string> env_value;  // read when the command was built
  std::optional<std::string> default_value;
  bool required = false;
  bool global = false;
  bool hidden = false;
  bool is_help = false;
  bool is_version = false;
  std::vector<std::string> groups;
  std::vector<std::string> requires_ids;
  std::vector<std::string> conflicts_ids;
  std::string heading;  // empty: the default options heading
  std::string help;
  std::string long_help;

  bool positional() const { return long_name.empty() && short_name == 0; }
};

struct ArgGroup {
  std::string id;
  std::vector<std::string> members;
  bool required = false;
  bool multiple = true;
};

struct Command {
  std::string name;
  std::string version;
  std::string about;
  std::string long_about;
  std::string author;
  std::optional<std::string> help_template;  // root only
  std::vector<std::string> visible_aliases;
  std::vector<std::string> hidden_aliases;
  bool hidden = false;
  bool subcommand_required = false;
  bool help_when_empty = false;  // no words at all: the help, as an error
  bool help_subcommand = true;   // a `help` subcommand where there are subcommands
  std::vector<Arg> args;
  std::vector<ArgGroup> groups;
  std::vector<Command> subcommands;
  std::shared_ptr<const HelpStyles> styles;  // set on the root, shared down

  Command() = default;
  explicit Command(std::string n) : name(std::move(n)) {}

  Command& arg(Arg a) {
    args.push_back(std::move(a));
    return *this;
  }
  Command& group(ArgGroup g) {
    groups.push_back(std::move(g));
    return *this;
  }
  Command& subcommand(Command c) {
    subcommands.push_back(std::move(c));
    return *this;
  }
  const Arg* find_arg(std::string_view id) const;
  const Command* find_subcommand(std::string_view word) const;  // by name or alias

  // Copies globals and styles down, creates the groups that arguments name,
  // adds the `help` subcommands. Idempotent; parse and render call it.
  void finalize();

 private:
  bool finalized_ = false;
};

}  // namespace kestro::cli
