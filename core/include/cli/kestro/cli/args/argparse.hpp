// A table-driven command-line parser. A command is declared as data: its
// arguments (long and short names, aliases, value name, arity, value
// parser, environment fallback, default, constraints, heading, help texts),
// its argument groups and its subcommands. Parsing a list of words yields
// the matches (values by argument id, the chosen subcommand with its own
// matches) or a ParseError whose rendered text is the help, the version or
// an error message with the command's usage.
//
// Order of work for one command: words are read left to right, each value
// going through its parser at once (so a failing value stops the parse
// before any constraint is looked at); then environment values and
// defaults fill absent arguments; then groups, requirements and conflicts
// are checked. Global arguments are copied into every subcommand when the
// command is finalised, and a global given at any depth is visible at every
// level of the chosen path.
//
// The parser knows nothing of the program it serves: names, texts and value
// conversions all come from the declarations.
#pragma once

#include <any>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kestro/cli/args/command_decl.hpp"
#include "kestro/cli/args/help.hpp"

namespace kestro::cli {

// The end of a parse that is no success: a help or version text, or an
// error. `text` is rendered, styled.
class ParseError {
 public:
  ParseError(ErrorKind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

  ErrorKind kind() const { return kind_; }
  const std::string& text() const { return text_; }
  // Help and version requests go to standard output and end with 0;
  // everything else goes to standard error and ends with 2.
  bool is_success() const { return kind_ == ErrorKind::DisplayHelp || kind_ == ErrorKind::DisplayVersion; }
  int exit_code() const { return is_success() ? 0 : 2; }

 private:
  ErrorKind kind_;
  std::string text_;
};

enum class ValueSource { CommandLine, Environment, Default };

struct MatchedArg {
  std::vector<std::any> values;
  ValueSource source = ValueSource::Default;
  bool present = false;
};

class ArgMatches {
 public:
  ArgMatches() = default;
  explicit ArgMatches(const Command* command);

  const Command* command() const { return command_; }
  // Whether the argument has a value (from any source).
  bool contains(std::string_view id) const;
  std::optional<ValueSource> source(std::string_view id) const;

  // Takes the first value out; nullopt when absent. A value of another type
  // than T is a programming error of the declarations.
  template <typename T>
  std::optional<T> remove_one(std::string_view id) {
    MatchedArg* m = find(id);
    if (!m || !m->present || m->values.empty()) return std::nullopt;
    std::any value = std::move(m->values.front());
    m->values.clear();
    m->present = false;
    return std::any_cast<T>(std::move(value));
  }
  template <typename T>
  std::vector<T> remove_many(std::string_view id) {
    std::vector<T> out;
    MatchedArg* m = find(id);
    if (!m || !m->present) return out;
    out.reserve(m->values.size());
    for (auto& v : m->values) out.push_back(std::any_cast<T>(std::move(v)));
    m->values.clear();
    m->present = false;
    return out;
  }

  // The chosen subcommand's name (never an alias) and matches.
  struct Sub {
    std::string name;
    std::unique_ptr<ArgMatches> matches;
  };
  const std::optional<Sub>& subcommand() const { return sub_; }
  std::optional<Sub> remove_subcommand() {
    auto out = std::move(sub_);
    sub_.reset();
    return out;
  }

 private:
  friend class Parser;
  MatchedArg* find(std::string_view id);
  const MatchedArg* find(std::string_view id) const;

  const Command* command_ = nullptr;
  std::vector<MatchedArg> args_;  // by index into command_->args
  std::optional<Sub> sub_;
};

// Parses the words after the program name. `program` is the first word: its
// last path component, when valid UTF-8, names the command in usage lines.
// The command is finalised first.
std::expected<ArgMatches, ParseError> parse_args(Command& command, std::span<const std::string> words);

// A failure found after parsing (while reading the matches): the error
// label, the message, then the root's usage.
ParseError format_error(const Command& root, std::string_view shown_name, ErrorKind kind, std::string_view message);

// The last path component of a program word, when it is valid UTF-8.
std::optional<std::string> program_display_name(std::string_view program);

// Value parsers the parser provides.
// "true" or "false".
ValueParser bool_value_parser();
// A decimal number from `low` to `high`, as std::uint32_t.
ValueParser u32_range_parser(std::uint32_t low, std::uint32_t high);
// A decimal number of at most 64 bits, an optional leading "+".
ValueParser u64_parser();
// Wraps a conversion from UTF-8 text: its error's text becomes the message.
template <typename F>
ValueParser from_text(F convert) {
  return [convert](const HelpStyles&, std::string_view raw) -> std::expected<AnyValue, ValueError> {
    auto got = convert(raw);
    if (!got) return std::unexpected(ValueError{ErrorKind::ValueValidation, got.error().message(), {}});
    return AnyValue::of(std::move(*got));
  };
}

}  // namespace kestro::cli
