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
// `identifier` from `sources`, its two keys on one line; a URL is shown
// without user information.
std::string project_entry_text(const std::string& identifier, const std::vector<Source>& sources) {
  std::string list;
  for (const Source& source : sources) {
    model::OverrideSource place = lock_source_to_override(source);
    using Kind = model::OverrideSource::Kind;
    if (place.kind != Kind::Editable && place.kind != Kind::LocalSrc && place.kind != Kind::LocalKpar)
      place.text = url::redact_url_userinfo(place.text);
    list += (list.empty() ? "" : ", ") + toml::write_inline(model::override_source_to_toml(place));
  }
  return "identifiers = [" + toml::write_string(identifier) + "], sources = [" + list + "]";
}

}  // namespace

bool NameCollisionError::one_library(const Project& a, const Project& b) {
  return a.publisher == b.publisher && a.name == b.name && a.version == b.version && a.exports == b.exports &&
         std::ranges::none_of(a.identifiers, [&](const std::string& id) {
           return std::ranges::find(b.identifiers, id) != b.identifiers.end();
         });
}

namespace {

std::string both_tables_text(const std::string& symbol, const Project& pr1, const Project& pr2) {
  return fmt::format("symbol name `{}` is exported more than once in lockfile:\nproject 1:\n{}\nproject 2:\n{}", symbol,
                     project_table_text(pr1), project_table_text(pr2));
}

// The way to lock one library reached under several identifiers, one
// line a hint: the identifiers (marking those of the built-in
// standard-library table and those the project names), then how to name it
// by one of them. The entries' names stand in the tables the text shows.
std::vector<std::string> one_library_advice(const OneLibrary& v) {
  const std::vector<std::string> identifiers = both_identifiers(v);
  std::vector<std::string> builtin;
  for (const project::StandardLibraryEntry& entry : project::standard_library_entries())
    builtin.push_back(entry.location);
  std::string named;
  for (const std::string& id : identifiers) {
    std::string marks;
    if (lists(builtin, id)) marks = "the built-in standard library's identifier";
    if (lists(v.own, id)) marks += marks.empty() ? "named by this project" : ", named by this project";
    named += fmt::format("{}`{}`{}", named.empty() ? "" : ", ", id, marks.empty() ? marks : " (" + marks + ")");
  }
  std::vector<std::string> advice{
      fmt::format("the two entries are one library reached under {} identifiers, and a lock holds a project under "
                  "one: {}",
                  identifiers.size(), named)};
  if (v.brought.size() > 1) {
    advice.emplace_back(
        "the projects that bring it name it differently in their own usages, so they cannot be locked together "
        "unless one of them is rebuilt to name it as the other does");
    return advice;
  }
  std::string replaced;
  for (const std::string& id : v.own)
    if (v.brought.empty() || id != v.brought.front()) replaced += (replaced.empty() ? "`" : ", `") + id + "`";
  if (v.brought.empty() || replaced.empty()) {
    advice.emplace_back("to lock it once, name it by one of them in this project");
    return advice;
  }
  const std::string& keep = v.brought.front();
  std::string way = fmt::format("to lock it once, name it `{}` in this project too, in place of {}", keep, replaced);
  const std::vector<Source>& sources = lists(v.pr1.identifiers, keep) ? v.pr1.sources : v.pr2.sources;
  // A copy an index serves under that identifier is found again by it: the
  // project's usage is all there is to change.
  const bool from_index = std::ranges::all_of(
      sources, [](const Source& source) { return std::holds_alternative<project::IndexKparSource>(source); });
  if (from_index && !sources.empty()) {
    way += "; the index it came from serves it under that identifier";
  } else if (!sources.empty()) {
    way += ", and take it from one place with a [[project]] entry in `kestro.toml`: " + project_entry_text(keep, sources);
  }
  advice.push_back(std::move(way));
  return advice;
}

}  // namespace

std::string NameCollisionError::text_of(const Between& v) { return both_tables_text(v.symbol, v.pr1, v.pr2); }

// One library reached under several identifiers is one project to the
// user, locked as several, which a lock cannot hold: the text shows both
// entries, as for any two projects, and a hint the way to one identifier.
HintedText NameCollisionError::text_of(const OneLibrary& v) {
  return HintedText(both_tables_text(v.symbol, v.pr1, v.pr2), one_library_advice(v));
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
