#include "kestro/lock/name_collision.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <variant>
#include <vector>

#include "kestro/lock/lock.hpp"
#include "kestro/lock/lock_convert.hpp"
#include "kestro/project/stdlib.hpp"
#include "kestro/utils/text.hpp"
#include "kestro/utils/toml_write.hpp"
#include "kestro/utils/url.hpp"

namespace kestro::lock {

using project::Source;
using OneLibrary = NameCollisionVariants::OneLibrary;

std::string project_table_text(const Project& project) {
  auto table = lock_project_to_toml(project);
  return table ? *table : table.error().message() + "\n";
}

std::string debug_project(const Project& project) {
  auto source = [](const Source& s) {
    auto text = lock_source_to_toml(s);
    return text ? *text : text.error().message();
  };
  return fmt::format(
      "Project {{ publisher: {}, name: {}, version: {}, exports: {}, identifiers: {}, usages: {}, sources: {} }}",
      debug_option(project.publisher), debug_quote(project.name), debug_quote(project.version),
      debug_list(project.exports), debug_list(project.identifiers), debug_list(project.usages),
      debug_list(project.sources, source));
}

namespace {

// The identifiers of both entries, each once, in their order.
std::vector<std::string> both_identifiers(const OneLibrary& v) {
  std::vector<std::string> all;
  for (const auto* entry : {&v.pr1, &v.pr2})
    for (const std::string& id : entry->identifiers)
      if (std::ranges::find(all, id) == all.end()) all.push_back(id);
  return all;
}

bool lists(const std::vector<std::string>& texts, const std::string& text) {
  return std::ranges::find(texts, text) != texts.end();
}

// The `[[project]]` entry of `kestro.toml` that takes the project known as
// `identifier` from `sources`, in the layout `kestro add` writes; a URL is
// shown without user information.
std::string project_entry_text(const std::string& identifier, const std::vector<Source>& sources) {
  std::vector<std::string> raw;
  raw.reserve(sources.size());
  for (const Source& source : sources) {
    model::OverrideSource place = lock_source_to_override(source);
    using Kind = model::OverrideSource::Kind;
    if (place.kind != Kind::Editable && place.kind != Kind::LocalSrc && place.kind != Kind::LocalKpar)
      place.text = url::redact_url_userinfo(place.text);
    raw.push_back(toml::write_inline(model::override_source_to_toml(place)));
  }
  std::string list;
  toml::append_multiline_array(list, raw);
  return "[[project]]\nidentifiers = " + toml::write_toml_multiline_array(std::vector{identifier}) + "\nsources = " +
         list + "\n";
}

}  // namespace

bool NameCollisionError::one_library(const Project& a, const Project& b) {
  return a.publisher == b.publisher && a.name == b.name && a.version == b.version && a.exports == b.exports &&
         std::ranges::none_of(a.identifiers, [&](const std::string& id) {
           return std::ranges::find(b.identifiers, id) != b.identifiers.end();
         });
}

std::string NameCollisionError::text_of(const Between& v) {
  return fmt::format("symbol name `{}` is exported more than once in lockfile:\nproject 1:\n{}\nproject 2:\n{}",
                     v.symbol, project_table_text(v.pr1), project_table_text(v.pr2));
}

// One library reached under several identifiers is one project to the
// user, locked as several, which a lock cannot hold: the text names the
// identifiers and the way to one of them, and leaves the entries to the
// debug log.
std::string NameCollisionError::text_of(const OneLibrary& v) {
  const std::vector<std::string> identifiers = both_identifiers(v);
  std::vector<std::string> builtin;
  for (const project::StandardLibraryEntry& entry : project::standard_library_entries())
    builtin.push_back(entry.location);
  std::string out = fmt::format(
      "symbol name `{}` is exported more than once in lockfile: the library `{}` {} is reached under {} identifiers, "
      "and a lock holds a project under one\n",
      v.symbol, v.pr1.name, v.pr1.version, identifiers.size());
  for (const std::string& id : identifiers)
    out += fmt::format("  `{}`{}{}\n", id, lists(builtin, id) ? " (the built-in standard library's identifier)" : "",
                       lists(v.own, id) ? ", named by this project" : "");
  if (v.brought.size() > 1)
    return out +
           "the projects that bring it name it differently in their own usages, so they cannot be locked together "
           "unless one of them is rebuilt to name it as the other does\n";
  std::string replaced;
  for (const std::string& id : v.own)
    if (v.brought.empty() || id != v.brought.front()) replaced += (replaced.empty() ? "`" : ", `") + id + "`";
  if (v.brought.empty() || replaced.empty()) return out + "to lock it once, name it by one of them in this project\n";
  const std::string& keep = v.brought.front();
  out += fmt::format("to lock it once, name it `{}` in this project too, in place of {}", keep, replaced);
  const std::vector<Source>& sources = lists(v.pr1.identifiers, keep) ? v.pr1.sources : v.pr2.sources;
  // A copy an index serves under that identifier is found again by it: the
  // project's usage is all there is to change.
  const bool from_index = std::ranges::all_of(
      sources, [](const Source& source) { return std::holds_alternative<project::IndexKparSource>(source); });
  if (sources.empty()) return out + "\n";
  if (from_index) return out + "; the index it came from serves it under that identifier\n";
  return out + ", and take it from one place with this [[project]] entry in `kestro.toml`:\n\n" +
         project_entry_text(keep, sources);
}

std::string NameCollisionError::debug_of(const Between& v) {
  return fmt::format("NameCollisionError {{ symbol: {}, pr1: {}, pr2: {} }}", debug_quote(v.symbol),
                     debug_project(v.pr1), debug_project(v.pr2));
}
std::string NameCollisionError::debug_of(const OneLibrary& v) {
  return fmt::format("OneLibrary {{ symbol: {}, pr1: {}, pr2: {} }}", debug_quote(v.symbol), debug_project(v.pr1),
                     debug_project(v.pr2));
}

std::string SelfNameCollisionError::text_of(const Within& v) {
  return fmt::format("symbol name `{}` is exported more than once by the same project:\n{}", v.symbol,
                     project_table_text(v.project));
}
std::string SelfNameCollisionError::debug_of(const Within& v) {
  return fmt::format("SelfNameCollisionError {{ symbol: {}, project: {} }}", debug_quote(v.symbol),
                     debug_project(v.project));
}

}  // namespace kestro::lock

// The error sums of name_collision.hpp, compiled here once.
template class kestro::ErrorSum<kestro::lock::NameCollisionError, kestro::lock::NameCollisionVariants>;
template class kestro::ErrorSum<kestro::lock::SelfNameCollisionError, kestro::lock::SelfNameCollisionVariants>;
