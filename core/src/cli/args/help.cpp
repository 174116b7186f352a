// Help pages, usage lines and the layout of error messages. Help texts are
// printed as declared, line by line, without wrapping; columns are aligned
// over the whole page.
#include "kestro/cli/args/help.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace kestro::cli {
namespace detail {

namespace {

// Gives the placeholder for an argument's value, such as `<URI>` for `Arity::One` with the value
// name `URI`, and falls back to the id when no value name is declared. A flag gives an empty
// string, which callers test before they add a separating space.
std::string value_part(const Arg& arg) {
  std::string name = arg.value_name.empty() ? arg.id : arg.value_name;
  switch (arg.arity) {
    case Arity::Flag:
      return {};
    case Arity::One:
      return "<" + name + ">";
    case Arity::ZeroOrMore:
      return "[<" + name + ">...]";
    default:
      return "<" + name + ">...";
  }
}

// A text piece for a help page: the plain form for measuring, the styled
// form for printing.
struct Piece {
  // Only this form is measured. `styled` may hold extra characters from `HelpStyles::paint`, which
  // would throw off the column width.
  std::string plain;
  std::string styled;
  // Both forms get the same text here, so they differ in styling alone. Text added to one form
  // only would break the alignment in `render_sections`.
  void add(const Style& style, std::string_view text) {
    plain += text;
    styled += HelpStyles::paint(style, text);
  }
  void add_plain(std::string_view text) {
    plain += text;
    styled += text;
  }
};

// Builds the left column of a help entry. A positional is bracketed by whether it is required:
// `<FILE>` when it is, `[FILE]` when not, with `...` after it when it repeats. A flag with short
// name `h` and long name `help` becomes `-h, --help`.
Piece option_spec(const Arg& arg, const HelpStyles& st) {
  Piece p;
  if (arg.positional()) {
    std::string name = arg.value_name.empty() ? arg.id : arg.value_name;
    bool many = arg.arity == Arity::OneOrMore || arg.arity == Arity::Trailing;
    p.add(st.placeholder, arg.required ? "<" + name + ">" : "[" + name + "]");
    if (many) p.add_plain("...");
    return p;
  }
  if (arg.short_name) {
    p.add(st.literal, std::string("-") + arg.short_name);
    p.add_plain(arg.long_name.empty() ? "" : ", ");
  } else {
    // Four spaces are as wide as `-h, `, so long names line up whether or not a short name comes
    // first.
    p.add_plain("    ");
  }
  if (!arg.long_name.empty()) p.add(st.literal, "--" + arg.long_name);
  if (auto v = value_part(arg); !v.empty()) {
    p.add_plain(" ");
    p.add(st.placeholder, v);
  }
  return p;
}

// Splits at each newline and keeps empty lines: `a\n\nb` gives `a`, an empty line and `b`. Empty
// text still gives one empty line, which is why callers check for empty text before they call.
std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    auto nl = text.find('\n', start);
    out.emplace_back(text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start));
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return out;
}

// The help lines of an argument: its text, then the notes in brackets, then
// (in long form) each possible value with its help.
std::vector<std::string> arg_help_lines(const Arg& arg, const HelpStyles& st, bool long_form) {
  std::string text = long_form && !arg.long_help.empty() ? arg.long_help : arg.help;
  std::vector<std::string> lines = text.empty() ? std::vector<std::string>{} : lines_of(text);
  std::vector<std::string> notes;
  if (!arg.env.empty()) notes.push_back(fmt::format("env: {}", arg.env));
  // A flag takes no value, so its default is left out of the notes.
  if (arg.default_value && arg.arity != Arity::Flag) notes.push_back(fmt::format("default: {}", *arg.default_value));
  std::vector<std::string> shown_aliases;
  for (const auto& a : arg.visible_aliases) shown_aliases.push_back("--" + a);
  if (!shown_aliases.empty()) notes.push_back(fmt::format("aliases: {}", fmt::join(shown_aliases, ", ")));
  // A single value with a help text is enough to turn the long form into a list. Otherwise the
  // names fit in one bracketed note.
  bool value_list = !arg.possible_values.empty() && std::any_of(arg.possible_values.begin(), arg.possible_values.end(),
                                                                [](const PossibleValue& v) { return !v.help.empty(); });
  // The note and the list exclude each other, so the long form does not show the same names twice.
  if (!arg.possible_values.empty() && !(long_form && value_list)) {
    std::vector<std::string> names;
    for (const auto& v : arg.possible_values)
      if (!v.hidden) names.push_back(v.name);
    notes.push_back(fmt::format("possible values: {}", fmt::join(names, ", ")));
  }
  if (!notes.empty()) {
    std::string joined;
    for (const auto& n : notes) joined += (joined.empty() ? "" : " ") + HelpStyles::paint(st.context, "[" + n + "]");
    // Notes continue the last help line. With no help text they form the first line themselves,
    // since `back()` on an empty vector is undefined.
    if (lines.empty()) lines.push_back(joined);
    else lines.back() += " " + joined;
  }
  if (long_form && value_list) {
    lines.push_back("Possible values:");
    for (const auto& v : arg.possible_values) {
      if (v.hidden) continue;
      std::string line = "- " + HelpStyles::paint(st.literal, v.name);
      if (!v.help.empty()) line += ": " + v.help;
      lines.push_back(std::move(line));
    }
  }
  return lines;
}

// One row of the page: `spec` in the left column, and `help` with one string for each line of the
// right column.
struct Entry {
  Piece spec;
  std::vector<std::string> help;
};

// A headed block of rows. It may stay empty, in which case `render_sections` prints neither
// heading nor gap.
struct Section {
  std::string heading;
  std::vector<Entry> entries;
};

std::string render_sections(const std::vector<Section>& sections, const HelpStyles& st) {
  // The widest spec of all sections is found before anything is printed, because the first row
  // already needs the final width.
  std::size_t width = 0;
  for (const auto& s : sections)
    for (const auto& e : s.entries) width = std::max(width, e.spec.plain.size());
  std::string out;
  for (const auto& s : sections) {
    if (s.entries.empty()) continue;
    if (!out.empty()) out += "\n\n";
    out += HelpStyles::paint(st.header, s.heading + ":");
    for (const auto& e : s.entries) {
      out += "\n  ";
      out += e.spec.styled;
      for (std::size_t i = 0; i < e.help.size(); ++i) {
        // The help column starts at `width + 4`: two spaces of indent, the spec, then the padding.
        // With a width of 12 and a spec of 5 characters the padding is 9, and 2 + 5 + 9 = 16.
        // Later lines are indented by the same 16, and empty ones get no indent, so they leave no
        // trailing blanks.
        if (i == 0) out += std::string(width - e.spec.plain.size() + 2, ' ');
        else if (e.help[i].empty()) out += "\n";
        else out += "\n" + std::string(width + 4, ' ');
        out += e.help[i];
      }
    }
  }
  return out;
}

// Sorts what is visible into commands, positionals, options and headed options, and prints the
// sections in that order. Hidden entries are dropped here, so they don't widen the columns either.
std::string all_args(const Command& c, const HelpStyles& st, bool long_form) {
  std::vector<Section> sections;
  Section commands{"Commands", {}};
  for (const auto& sub : c.subcommands) {
    if (sub.hidden) continue;
    Entry e;
    e.spec.add(st.literal, sub.name);
    e.help = sub.about.empty() ? std::vector<std::string>{} : lines_of(sub.about);
    if (!sub.visible_aliases.empty()) {
      std::string note = HelpStyles::paint(st.context, fmt::format("[aliases: {}]", fmt::join(sub.visible_aliases, ", ")));
      if (e.help.empty()) e.help.push_back(note);
      else e.help.back() += " " + note;
    }
    commands.entries.push_back(std::move(e));
  }
  sections.push_back(std::move(commands));
  Section positionals{"Arguments", {}};
  Section options{"Options", {}};
  std::vector<Section> headed;
  for (const auto& a : c.args) {
    if (a.hidden) continue;
    Entry e{option_spec(a, st), arg_help_lines(a, st, long_form)};
    if (a.positional()) {
      positionals.entries.push_back(std::move(e));
    } else if (a.heading.empty()) {
      options.entries.push_back(std::move(e));
    } else {
      // A linear search keeps headings in the order in which the arguments first use them, which a
      // sorted map would lose.
      auto it = std::find_if(headed.begin(), headed.end(), [&](const Section& s) { return s.heading == a.heading; });
      if (it == headed.end()) {
        headed.push_back(Section{a.heading, {}});
        // `push_back` may move the vector's storage, so the iterator is taken anew before it is
        // used.
        it = headed.end() - 1;
      }
      it->entries.push_back(std::move(e));
    }
  }
  sections.push_back(std::move(positionals));
  sections.push_back(std::move(options));
  for (auto& s : headed) sections.push_back(std::move(s));
  return render_sections(sections, st);
}

// The search goes on behind the inserted value, so a value that contains its own key is not
// expanded again and the loop ends. `key` must not be empty.
void replace_all(std::string& text, std::string_view key, std::string_view value) {
  for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
    text.replace(at, key.size(), value);
}

// Follows the names down the tree and stops at the first unknown one, so the result is the deepest
// command found and never null. It points into `root`, which must outlive it.
const Command* walk(const Command& root, std::span<const std::string> path) {
  const Command* at = &root;
  for (const auto& name : path) {
    const Command* next = at->find_subcommand(name);
    if (!next) break;
    at = next;
  }
  return at;
}

}  // namespace

// The short form of an argument for running text, such as `--set <URI>`. Unlike `option_spec`, it
// shows one name only, the long one when there is one, and puts a positional in angle brackets
// even when it is optional.
std::string arg_display(const Arg& arg) {
  if (arg.positional()) {
    std::string name = arg.value_name.empty() ? arg.id : arg.value_name;
    bool many = arg.arity == Arity::OneOrMore || arg.arity == Arity::Trailing;
    return "<" + name + ">" + (many ? "..." : "");
  }
  std::string out = arg.long_name.empty() ? std::string("-") + arg.short_name : "--" + arg.long_name;
  if (auto v = value_part(arg); !v.empty()) out += " " + v;
  return out;
}

std::string usage_text(const Command& c, std::string_view path, const HelpStyles& st) {
  std::string out = HelpStyles::paint(st.literal, path);
  bool options = std::any_of(c.args.begin(), c.args.end(), [](const Arg& a) { return !a.hidden && !a.positional(); });
  if (options) out += " " + HelpStyles::paint(st.placeholder, "[OPTIONS]");
  // Ids already shown inside a required group. The two loops over the arguments skip them, so an
  // argument does not appear twice in the usage line.
  std::vector<std::string> in_groups;
  std::vector<std::string> parts;
  for (const auto& g : c.groups) {
    if (!g.required) continue;
    std::string alt;
    for (const auto& id : g.members) {
      const Arg* a = c.find_arg(id);
      if (!a) continue;
      if (!alt.empty()) alt += "|";
      // A positional goes in without its own brackets because the group adds them: members `FILE`
      // and `--all` give `<FILE|--all>`.
      alt += a->positional() ? (a->value_name.empty() ? a->id : a->value_name) : arg_display(*a);
      in_groups.push_back(id);
    }
    parts.push_back("<" + alt + ">");
  }
  for (const auto& a : c.args) {
    if (a.hidden || !a.required || a.positional()) continue;
    if (std::find(in_groups.begin(), in_groups.end(), a.id) != in_groups.end()) continue;
    parts.push_back(arg_display(a));
  }
  for (const auto& a : c.args) {
    if (a.hidden || !a.positional()) continue;
    if (std::find(in_groups.begin(), in_groups.end(), a.id) != in_groups.end()) continue;
    std::string name = a.value_name.empty() ? a.id : a.value_name;
    bool many = a.arity == Arity::OneOrMore || a.arity == Arity::Trailing;
    parts.push_back((a.required ? "<" + name + ">" : "[" + name + "]") + (many ? "..." : ""));
  }
  if (!c.subcommands.empty()) parts.push_back(c.subcommand_required ? "<COMMAND>" : "[COMMAND]");
  for (const auto& p : parts) out += " " + HelpStyles::paint(st.placeholder, p);
  return out;
}

// Tips become indented paragraphs between the message and the usage line. A null `command` leaves
// out both the usage line and the hint to `--help`.
std::string render_error(const HelpStyles& st, std::string_view message, const std::vector<std::string>& tips,
                         const Command* command, std::string_view path) {
  std::string out = HelpStyles::paint(st.error, "error:") + " " + std::string(message);
  for (const auto& tip : tips) out += "\n\n  " + HelpStyles::paint(st.valid, "tip:") + " " + tip;
  if (command) {
    out += "\n\n" + HelpStyles::paint(st.usage, "Usage:") + " " + usage_text(*command, path, st);
    out += "\n\nRun " + HelpStyles::paint(st.literal, fmt::format("{} --help", path)) + " for more information.";
  }
  out += "\n";
  return out;
}

std::string render_help_page(const Command& root, std::string_view shown_name, std::span<const std::string> path,
                             bool long_form) {
  // Styles come from the root even for a subcommand's page, so `root.styles` must be set before
  // this call.
  const HelpStyles& st = *root.styles;
  const Command& c = *walk(root, path);
  std::string usage_path(shown_name);
  // Walks the path a second time to collect the commands' own names, not the words in `path`. It
  // stops at the same place as `walk`, so the usage line and the page describe the same command.
  const Command* at = &root;
  for (const auto& name : path) {
    at = at->find_subcommand(name);
    if (!at) break;
    usage_path += " " + at->name;
  }
  bool is_root = &c == &root;
  // A custom template applies to the root page alone; subcommand pages use the built-in layout.
  std::string tmpl = is_root && root.help_template ? *root.help_template
                                                   : "{before-help}{about-with-newline}\n{usage-heading} {usage}\n\n{all-args}{after-help}";
  std::string about = long_form && !c.long_about.empty() ? c.long_about : c.about;
  std::string out = tmpl;
  // Keys are replaced one after another over the whole page, so the order counts: text put in
  // early is searched again for the keys that follow.
  replace_all(out, "{before-help}", "");
  replace_all(out, "{after-help}", "");
  replace_all(out, "{about-with-newline}", about.empty() ? "" : about + "\n");
  replace_all(out, "{usage-heading}", HelpStyles::paint(st.usage, "Usage:"));
  replace_all(out, "{usage}", usage_text(c, usage_path, st));
  replace_all(out, "{all-args}", all_args(c, st, long_form));
  replace_all(out, "{name}", c.name);
  replace_all(out, "{version}", c.version);
  replace_all(out, "{author-with-newline}", c.author.empty() ? "" : c.author + "\n");
  while (!out.empty() && out.back() == '\n') out.pop_back();
  // The loop above strips trailing newlines, so the page ends in exactly one, even when the
  // argument sections are empty.
  out += "\n";
  return out;
}

}  // namespace detail

std::string render_help(Command& root, std::string_view shown_name, std::span<const std::string> path,
                        bool long_form) {
  // The tree is finalized before it is read, which is why `root` is not const.
  root.finalize();
  return detail::render_help_page(root, shown_name, path, long_form);
}

}  // namespace kestro::cli
