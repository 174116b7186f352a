/*
 * Paints help text, finds arguments and subcommands, and completes a declared command tree before
 * use. finalize() walks from the root down: a command takes over missing styles and the global
 * arguments of its ancestors, gets the groups its arguments name, and may gain a help subcommand
 * if it has children. The walk runs once per tree, so the declarations must be complete before it
 * starts.
 */
#include "kestro/cli/args/command_decl.hpp"

#include <algorithm>

namespace kestro::cli {

std::string HelpStyles::paint(const Style& style, std::string_view text) {
  if (style.is_plain()) return std::string(text);
  std::string out = style.render();
  out += text;
  out += style.render_reset();
  return out;
}

const Arg* Command::find_arg(std::string_view id) const {
  for (const auto& a : args)
    if (a.id == id) return &a;
  return nullptr;
}

const Command* Command::find_subcommand(std::string_view word) const {
  for (const auto& c : subcommands) {
    // The first command matching by name or alias wins, so an earlier alias hides a later command
    // of the same name.
    if (c.name == word) return &c;
    for (const auto& a : c.visible_aliases)
      if (a == word) return &c;
    for (const auto& a : c.hidden_aliases)
      if (a == word) return &c;
  }
  return nullptr;
}

namespace {

void finalize_into(Command& command, const std::vector<const Arg*>& inherited,
                   const std::shared_ptr<const HelpStyles>& styles) {
  if (!command.styles) command.styles = styles;
  // An argument declared here with the same id wins over the inherited one.
  for (const Arg* g : inherited)
    if (!command.find_arg(g->id)) command.args.push_back(*g);
  // Groups named by arguments but not declared: at most one member, none
  // required.
  for (const auto& a : command.args) {
    for (const auto& gid : a.groups) {
      auto it = std::find_if(command.groups.begin(), command.groups.end(),
                             [&](const ArgGroup& g) { return g.id == gid; });
      if (it == command.groups.end()) {
        command.groups.push_back(ArgGroup{gid, {a.id}, false, false});
      } else if (std::find(it->members.begin(), it->members.end(), a.id) == it->members.end()) {
        it->members.push_back(a.id);
      }
    }
  }
  if (!command.subcommands.empty() && command.help_subcommand && !command.find_subcommand("help")) {
    Command help("help");
    help.about = "Print this message or the help of the given subcommand(s)";
    help.help_subcommand = false;
    Arg names;
    names.id = "subcommand";
    names.value_name = "COMMAND";
    names.arity = Arity::OneOrMore;
    help.arg(std::move(names));
    command.subcommand(std::move(help));
  }
  // The command's own globals (declared before the inherited copies were
  // appended) come first, so that help lists what comes from further up
  // last.
  std::vector<const Arg*> globals;
  // Inherited copies still have global set, so they travel on to deeper levels.
  for (const auto& a : command.args)
    if (a.global) globals.push_back(&a);
  // Copies below point into this command's args, which no longer change.
  std::vector<Arg> own_globals;
  for (const Arg* g : globals) own_globals.push_back(*g);
  std::vector<const Arg*> pass;
  // own_globals stays alive and unresized through the recursion, which keeps these pointers valid.
  for (const auto& g : own_globals) pass.push_back(&g);
  for (auto& sub : command.subcommands) finalize_into(sub, pass, command.styles);
}

}  // namespace

void Command::finalize() {
  // A second call stops here, so arguments added after the first are not passed down.
  if (finalized_) return;
  if (!styles) styles = std::make_shared<const HelpStyles>();
  finalize_into(*this, {}, styles);
  finalized_ = true;
}

}  // namespace kestro::cli
